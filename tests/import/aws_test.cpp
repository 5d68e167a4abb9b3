// The AWS EC2 import's pure parts: the request signature against AWS's published vectors, the
// canonical query, the typed regions, the XML walk and the three reply readers, and the
// mapping of one instance. The signed requests themselves are checked by a stand-in that
// verifies every signature on its own (aws_peer_test).
#include <gtest/gtest.h>

#include "import/cloud/aws_ec2_reply.hpp"
#include "import/cloud/aws_sigv4.hpp"
#include "import/cloud/aws_xml.hpp"

namespace zarn {
namespace {

using Texts = std::vector<std::string>;

// Contains a slash and a plus, so the vectors also fail if the secret is escaped before the key is
// derived.
constexpr std::string_view kExampleSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// The canonical request, the signature and the header lines are compared separately, so a failure
// shows which stage went wrong: building the text, deriving and applying the key, or assembling
// the headers.
TEST(SigV4, PublishedVectors) {
  // AWS's Signature Version 4 test suite, "get-vanilla".
  const SigV4Signed s = sigv4_sign_get({.host = "example.amazonaws.com",
                                        .canonical_query = "",
                                        .timestamp = "20150830T123600Z",
                                        .region = "us-east-1",
                                        .service = "service",
                                        .key_id = "AKIDEXAMPLE",
                                        .secret = kExampleSecret});
  // The empty line after the path is the empty query. The last line is the SHA-256 of an empty
  // payload, since a GET carries no body.
  EXPECT_EQ(s.canonical_request,
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(s.signature, "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  // Host is signed but not among the returned headers, so the HTTP client must send exactly the
  // host that was given to the signer. The scope date 20150830 is the front of the timestamp.
  EXPECT_EQ(
      s.headers,
      (Texts{
          "x-amz-date: 20150830T123600Z",
          "authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
          "SignedHeaders=host;x-amz-date, "
          "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"}));
  // The published key derivation example (20150830, us-east-1, iam).
  EXPECT_EQ(hex_lower(sigv4_signing_key(kExampleSecret, "20150830", "us-east-1", "iam")),
            "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
}

TEST(SigV4, SessionTokenIsSignedOnlyWhenGiven) {
  // The session token is left unset here, and the same request is signed again once it is set, so
  // any difference comes from the token alone.
  SigV4Request r{.host = "h",
                 .canonical_query = "",
                 .timestamp = "20250102T030405Z",
                 .region = "eu-west-1",
                 .service = "ec2",
                 .key_id = "AK",
                 .secret = "s"};
  EXPECT_EQ(sigv4_sign_get(r).signed_headers, "host;x-amz-date");
  EXPECT_EQ(sigv4_sign_get(r).headers.size(), 2u);
  r.session_token = "tok";
  const SigV4Signed with = sigv4_sign_get(r);
  EXPECT_EQ(with.signed_headers, "host;x-amz-date;x-amz-security-token");
  // The token line sits between the date and the authorization, which makes it index 1 of three.
  EXPECT_EQ(with.headers[1], "x-amz-security-token: tok");
  // In the canonical text there is no space after the colon, while the header that is sent has
  // one. The blank line closes the header block before the signed names.
  EXPECT_NE(with.canonical_request.find("\nx-amz-security-token:tok\n\n"), std::string::npos);
}

TEST(SigV4, TimestampAndHex) {
  EXPECT_EQ(sigv4_timestamp(1735787045), "20250102T030405Z");
  // The length is passed because the text starts with a zero byte and would otherwise be read as
  // empty. The bytes a0 and ff check that values above 0x7f still give two digits each where char
  // is signed.
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(SigV4, CanonicalQuerySortsEncodedBytes) {
  QueryParams images{{"Action", "DescribeImages"}};
  // Eleven ids are the fewest that put both 10 and 11 between 1 and 2 in byte order.
  for (int n = 1; n <= 11; ++n)
    images.emplace_back("ImageId." + std::to_string(n), "ami-" + std::to_string(n));
  images.emplace_back("Version", "2016-11-15");
  const std::string q = sigv4_canonical_query(images);
  // Keys must be compared on their own, not as joined "key=value" text: '=' is a higher byte than
  // '0', so joined text would put ImageId.10 before ImageId.1 and the signature would not match.
  EXPECT_TRUE(
      q.starts_with("Action=DescribeImages&ImageId.1=ami-1&ImageId.10=ami-10&ImageId.11=ami-11&"
                    "ImageId.2=ami-2&"))
      << q;
  EXPECT_TRUE(q.ends_with("&ImageId.9=ami-9&Version=2016-11-15")) << q;
  // Equal keys are ordered by value, so "w" precedes "x%20y". A space becomes %20 and not a plus.
  EXPECT_EQ(sigv4_canonical_query({{"NextToken", "a/b+c="}, {"Action", "x y"}, {"Action", "w"}}),
            "Action=w&Action=x%20y&NextToken=a%2Fb%2Bc%3D");
}

TEST(AwsRegions, ParseAndRefuse) {
  // Upper case is lowered and the spaces around a name disappear.
  EXPECT_EQ(aws_regions_parse(" EU-West-1, us-east-2"), (Texts{"eu-west-1", "us-east-2"}));
  // Comma, semicolon, newline and space all separate, and runs of them or a trailing one give no
  // empty entry. Duplicates are kept in the order typed.
  EXPECT_EQ(aws_regions_parse("b;a\nb ,"), (Texts{"b", "a", "b"}));
  // Blank text is a valid empty list and not an error; the import then asks AWS for the regions.
  EXPECT_EQ(aws_regions_parse("  "), Texts{});
  // Only the first bad name is reported, so "x!" is not mentioned. A tab does not separate, so it
  // stays inside the quoted name.
  const std::pair<std::string, std::string> refused[] = {
      {"us-east-1, eu_west_1, x!", "Невідомий регіон: «eu_west_1»"},
      {std::string(33, 'a'), "Невідомий регіон: «" + std::string(33, 'a') + "»"},
      {"ec2.evil.example/", "Невідомий регіон: «ec2.evil.example/»"},
      {"us-east-1\tx", "Невідомий регіон: «us-east-1\tx»"},
  };
  for (const auto& [text, why] : refused) {
    SCOPED_TRACE(text);
    const auto r = aws_regions_parse(text);
    // error() may only be read when there is no value, hence the fatal assertion.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), why);
  }
  // The other side of the length limit: 32 characters pass and 33 are refused. Only the form is
  // checked, not whether such a region exists.
  EXPECT_TRUE(aws_regions_parse(std::string(32, 'z')));
}

// Each call as "path=text", or "path+" for an opening call.
Texts walk(std::string_view body) {
  // Turns the callbacks into comparable text, so a table row can pin their order as well as their
  // content.
  Texts out;
  aws_xml_walk(body, [&](const AwsXmlPath& path, const std::string* text) {
    std::string p;
    for (const std::string& e : path) p += (p.empty() ? "" : "/") + e;
    // A null pointer marks the opening of an element; otherwise the pointer leads to the text
    // handed on when the element closes.
    out.push_back(text ? p + "=" + *text : p + "+");
  });
  return out;
}

TEST(AwsXmlWalk, Table) {
  struct Row {
    const char* what;
    std::string_view body;
    // The complete expected sequence: one call too many fails a row just as a missing one does.
    Texts calls;
  };
  // Text is collected per element and handed on, trimmed, at its end tag. A child that opens and
  // closes discards what its parent had collected, so "x", a child and "z" give "z". A
  // self-closing child does not, so "x" and "y" join to "xy". Unknown entities and invalid
  // character numbers vanish. A wrong end tag or a cut ends the walk, with earlier calls standing.
  const Row rows[] = {
      {"nested text, declaration, comment",
       "<?xml version=\"1.0\"?><!-- c --><a> x <b>y</b></a>",
       {"a+", "a/b+", "a/b=y"}},
      {"text after a child replaces what came before", "<a>x<b>y</b>z</a>", {"a+", "a/b+", "a/b=y", "a=z"}},
      {"a self-closing element is skipped", "<a>x<b/>y<c k='/>'/></a>", {"a+", "a=xy"}},
      {"an empty element is opened", "<a><b></b></a>", {"a+", "a/b+"}},
      {"prefixes dropped", "<ec2:a xmlns:ec2='u'><ec2:b>1</ec2:b></ec2:a>", {"a+", "a/b+", "a/b=1"}},
      {"references", "<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&nbsp;|&#xD800;&#0;</a>", {"a+", "a=<>&\"'AB|"}},
      {"cdata taken raw", "<a> <![CDATA[&lt;x]]> </a>", {"a+", "a=&lt;x"}},
      {"whitespace only is not handed on", "<a> \n\t </a>", {"a+"}},
      {"a mismatched end tag stops the walk",
       "<a><b>1</b><c>2</d><e>3</e></a>",
       {"a+", "a/b+", "a/b=1", "a/c+"}},
      {"a cut-off reply keeps what closed before the cut",
       "<a><b>1</b><c><d>dn</d><e>we",
       {"a+", "a/b+", "a/b=1", "a/c+", "a/c/d+", "a/c/d=dn", "a/c/e+"}},
      {"a same-named element nested in an open one", "<i><i>1</i>", {"i+", "i/i+", "i/i=1"}},
      {"an unfinished start tag", "<a>1</a><b", {"a+", "a=1"}},
      {"not XML", "{\"servers\":[]}", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Broken input is no error for the walk, so the calls made up to that point are the whole
    // result to compare.
    EXPECT_EQ(walk(row.body), row.calls);
  }
}

// Guards against a walk that recurses per element, which would run out of stack at this depth.
TEST(AwsXmlWalk, DeepNestingDoesNotExhaustTheStack) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  deep += "x";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  std::size_t calls = 0;
  // The callback leaves the path unread; joining it as walk() does would cost up to 200000 names
  // on each call.
  aws_xml_walk(deep, [&](const AwsXmlPath&, const std::string*) { ++calls; });
  // One opening call for each of the 200000 elements and one for the innermost text. The outer
  // elements have no text of their own and add nothing on closing.
  EXPECT_EQ(calls, 200001u);
}

TEST(AwsReplies, ErrorRegionsAndImages) {
  // The empty Code hands on no text, so AuthFailure counts as the first one. Once set, it is not
  // replaced by the later X.
  const AwsErrorReply e = aws_error_read(
      "<Response><Errors><Error><Code></Code><Code>AuthFailure</Code><Message>no</Message><Code>X</Code>"
      "</Error></Errors></Response>");
  EXPECT_EQ(e.code, "AuthFailure");
  EXPECT_EQ(e.message, "no");
  // A name that fails the region rules is dropped without losing its neighbours, and a regionName
  // one level too deep is ignored.
  EXPECT_EQ(aws_region_names_read(
                "<R><regionInfo><item><regionName>eu-west-1</regionName></item>"
                "<item><regionName>Bad.Region</regionName></item>"
                "<item><regionName>us-east-2</regionName><x><regionName>no</regionName></x></item>"
                "</regionInfo></R>"),
            (Texts{"eu-west-1", "us-east-2"}));
  // Only a name directly under the image's item counts, not the one in the device mapping. Where
  // that name is repeated the last one wins, unlike the error code above.
  const auto images = aws_image_names_read(
      "<R><imagesSet><item><imageId>ami-1</imageId><name>debian-12-amd64</name>"
      "<blockDeviceMapping><item><name>nested</name></item></blockDeviceMapping></item>"
      "<item><imageId>ami-2</imageId><name>ubuntu</name><name>later</name></item>"
      "</imagesSet></R>");
  EXPECT_EQ(images, (std::map<std::string, std::string>{{"ami-1", "debian-12-amd64"}, {"ami-2", "later"}}));
}

// Several "item", "name" and address elements recur at other depths, for the security group, the
// network interface and the tags. A reader that matched by element name alone would start extra
// instances or overwrite the address.
constexpr std::string_view kInstancesPage =
    R"(<DescribeInstancesResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">
 <reservationSet><item><reservationId>r-1</reservationId>
  <groupSet><item><groupId>sg-1</groupId></item></groupSet>
  <instancesSet>
   <item>
    <instanceId>i-1</instanceId><imageId>ami-1</imageId>
    <instanceState><code>16</code><name>running</name></instanceState>
    <privateIpAddress>10.0.0.1</privateIpAddress><ipAddress>203.0.113.1</ipAddress>
    <platformDetails>Linux/UNIX</platformDetails>
    <networkInterfaceSet><item><privateIpAddress>10.9.9.9</privateIpAddress>
      <association><ipAddress>198.51.100.9</ipAddress></association></item></networkInterfaceSet>
    <tagSet><item><key>Name</key><value>web</value></item><item><key>env</key><value>prod</value></item>
     <item><key>empty</key><value> </value></item><item><key>kept</key><value>1</value></item></tagSet>
   </item>
   <item><instanceId>i-2</instanceId><platform>windows</platform><platformDetails>Windows</platformDetails>
    <instanceState><name>stopped</name></instanceState><dnsName>h.example</dnsName></item>
  </instancesSet></item></reservationSet>
 <nextToken>a/b+c=</nextToken>
</DescribeInstancesResponse>)";

TEST(AwsReplies, InstancesPage) {
  const Ec2InstancesPage page = aws_instances_page_read(kInstancesPage);
  // The token is returned as it stands in the reply; encoding it is left to the canonical query.
  EXPECT_EQ(page.next_token, "a/b+c=");
  // Of all the item elements in the page, only the two directly inside instancesSet count as
  // instances.
  ASSERT_EQ(page.instances.size(), 2u);
  const Ec2Instance& a = page.instances[0];
  EXPECT_EQ(a.instance_id, "i-1");
  EXPECT_EQ(a.instance_state, "running");
  EXPECT_EQ(a.ip_address, "203.0.113.1");
  EXPECT_EQ(a.private_ip_address, "10.0.0.1");
  EXPECT_EQ(a.image_id, "ami-1");
  // With no platform element the value comes from platformDetails.
  EXPECT_EQ(a.platform, "Linux/UNIX");
  // The blank value hands on nothing: its key is overwritten by the next tag's.
  EXPECT_EQ(a.tags, (std::vector<std::pair<std::string, std::string>>{
                        {"Name", "web"}, {"env", "prod"}, {"kept", "1"}}));
  // Both elements are present here, and platform wins although platformDetails comes after it.
  EXPECT_EQ(page.instances[1].platform, "windows");
  EXPECT_EQ(page.instances[1].dns_name, "h.example");
  // Only a token directly under the root is taken, whatever the root is called; the deeper one
  // comes later and does not overwrite it.
  EXPECT_EQ(aws_instances_page_read("<R><nextToken>deep?</nextToken><x><nextToken>no</nextToken></x></R>")
                .next_token,
            "deep?");
}

// Gives a running instance with only a public address. Tests set the other address fields
// themselves where the choice between them matters.
Ec2Instance instance(std::string id, std::string ip,
                     std::vector<std::pair<std::string, std::string>> tags = {}, std::string image = "",
                     std::string platform = "") {
  Ec2Instance i;
  i.instance_id = std::move(id);
  i.instance_state = "running";
  i.ip_address = std::move(ip);
  i.tags = std::move(tags);
  i.image_id = std::move(image);
  i.platform = std::move(platform);
  return i;
}

TEST(AwsInstanceCandidate, Table) {
  // Names mix upper and lower case because matching must ignore it. "ami-gone", used by one row
  // below, is left out on purpose.
  const std::map<std::string, std::string> images{{"ami-amzn", "amzn2-ami-hvm-2.0"},
                                                  {"ami-deb", "debian-12-amd64-20240101"},
                                                  {"ami-both", "Ubuntu-on-Debian"},
                                                  {"ami-rhel", "RHEL-9.3"},
                                                  {"ami-odd", "my-golden-image"}};
  struct Row {
    const char* what;
    Ec2Instance in;
    std::string name, user, os;
    Texts tags;
  };
  // The image name picks user and system together, and the first matching entry wins:
  // "Ubuntu-on-Debian" gives ubuntu. A Windows platform replaces only the system, so the user
  // stays admin. The first Name tag becomes the name, untrimmed, and no Name tag is repeated among
  // the tags. A value of "true" leaves just the key, and the region is added last.
  const Row rows[] = {
      {"amazon linux", instance("i-1", "1.1.1.1", {}, "ami-amzn"), "i-1", "ec2-user", "linux", {"eu-west-1"}},
      {"debian", instance("i-1", "1.1.1.1", {}, "ami-deb"), "i-1", "admin", "debian", {"eu-west-1"}},
      {"the first row wins",
       instance("i-1", "1.1.1.1", {}, "ami-both"),
       "i-1",
       "ubuntu",
       "ubuntu",
       {"eu-west-1"}},
      {"rhel", instance("i-1", "1.1.1.1", {}, "ami-rhel"), "i-1", "ec2-user", "redhat", {"eu-west-1"}},
      {"no row matches",
       instance("i-1", "1.1.1.1", {}, "ami-odd"),
       "i-1",
       "ec2-user",
       "linux",
       {"eu-west-1"}},
      {"image not named",
       instance("i-1", "1.1.1.1", {}, "ami-gone"),
       "i-1",
       "ec2-user",
       "linux",
       {"eu-west-1"}},
      {"windows keeps the row's user",
       instance("i-1", "1.1.1.1", {}, "ami-deb", "Windows"),
       "i-1",
       "admin",
       "windows",
       {"eu-west-1"}},
      {"name tag; aws: tags dropped, AWS: kept (then lower-cased as every tag)",
       instance("i-1", "1.1.1.1",
                {{"aws:cloudformation:stack-name", "s"},
                 {"Name", " web "},
                 {"AWS:x", "y"},
                 {"Name", "second"},
                 {"role", "true"}}),
       " web ",
       "ec2-user",
       "linux",
       {"aws:x=y", "role", "eu-west-1"}},
      {"blank name tag",
       instance("i-9", "1.1.1.1", {{"Name", "  "}, {"name", "lower"}}),
       "i-9",
       "ec2-user",
       "linux",
       {"name=lower", "eu-west-1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto c = aws_instance_candidate(row.in, "eu-west-1", images);
    // Stops before the dereferences below, since an instance may yield no candidate at all.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->source, "aws");
    EXPECT_EQ(c->name, row.name);
    EXPECT_EQ(c->username, row.user);
    EXPECT_EQ(c->os, row.os);
    EXPECT_EQ(c->tags, row.tags);
    EXPECT_EQ(c->port, 22);
    EXPECT_EQ(c->online, true);
  }
}

TEST(AwsInstanceCandidate, AddressPreferenceAndState) {
  // Addresses are added from least to most preferred, so each step shows the new one winning while
  // the earlier ones are still set: private address, then DNS name, then public address.
  Ec2Instance i = instance("i-1", "");
  i.private_ip_address = "10.0.0.5";
  EXPECT_EQ(aws_instance_candidate(i, "r", {})->hostname, "10.0.0.5");
  i.dns_name = "ec2-1.example";
  EXPECT_EQ(aws_instance_candidate(i, "r", {})->hostname, "ec2-1.example");
  i.ip_address = "203.0.113.5";
  // A stopped instance is still offered, only marked offline.
  i.instance_state = "stopped";
  const auto c = aws_instance_candidate(i, "r", {});
  EXPECT_EQ(c->hostname, "203.0.113.5");
  EXPECT_EQ(c->online, false);
  // With no address of any kind there is nothing to connect to, so no candidate results.
  EXPECT_FALSE(aws_instance_candidate(instance("i-2", ""), "r", {}));
  // Sixteen other tags come first: the region is cut off with the rest.
  std::vector<std::pair<std::string, std::string>> many;
  // Empty values turn each tag into its bare key. There are 17, t0 to t16, one more than fits.
  for (int n = 0; n < 17; ++n) many.emplace_back("t" + std::to_string(n), "");
  const auto full = aws_instance_candidate(instance("i-3", "1.1.1.1", many), "eu-west-1", {});
  ASSERT_EQ(full->tags.size(), 16u);
  // The first sixteen are kept in order, so t15 is last, and t16 goes the same way as the region.
  EXPECT_EQ(full->tags.back(), "t15");
}

}  // namespace
}  // namespace zarn
