// The agent protocol readers, the choice of identities for a sign-in, the socket path rule
// and the wording of agent failures, without an agent.
#include "agent/agent_client.hpp"

#include <gtest/gtest.h>
#include <sys/un.h>

#include "agent/agent_peer.hpp"
#include "keys/cert_fixtures.hpp"
#include "keys/certificate.hpp"

namespace zarn {
namespace {

using test::put_bytes;
using test::put_string;
using test::put_u32;
using Bytes = std::vector<unsigned char>;

// The blob is the algorithm name followed by 32 equal bytes as a length-prefixed field. It is no
// real key, whatever the algorithm; `fill` only keeps keys of one algorithm distinct when they are
// compared.
AgentKey plain(const std::string& algorithm, unsigned char fill, const std::string& comment = {}) {
  Bytes blob = test::wire_string(algorithm);
  put_bytes(blob, Bytes(32, fill));
  return {PublicKey{algorithm, blob}, comment};
}

// `type` is the certificate type of OpenSSH, 1 for a user and 2 for a host. `after` and `before`
// bound its validity in seconds, and `fill` sets the bytes of the key inside.
AgentKey certificate(const test::SodiumCa& ca, std::uint32_t type, std::uint64_t after, std::uint64_t before,
                     unsigned char fill) {
  test::CertBlob c;
  c.type = type;
  c.valid_after = after;
  c.valid_before = before;
  c.key_fields = test::wire_string(std::string(32, static_cast<char>(fill)));
  return {c.key(ca), "cert"};
}

// Takes its argument by value, so the well-formed message stays usable for the other cases.
Bytes with_trailing_zero(Bytes b) {
  b.push_back(0);
  return b;
}

TEST(AgentMessages, AnIdentitiesAnswerReadsBackAsItWasWritten) {
  // The comments cover the awkward contents: an empty one, and one with a byte that is not UTF-8
  // and a NUL. The explicit length 3 is needed because a literal read as a C string would end at
  // the NUL. An algorithm nobody knows must come back as well.
  const std::vector<AgentKey> keys{plain("ssh-ed25519", 1, "laptop"),
                                   plain("sk-ssh-ed25519@openssh.com", 2, ""),
                                   plain("x-unknown@example.com", 3, std::string("\xff\x00z", 3))};
  const Bytes answer = agent_identities_answer(keys);
  auto parsed = agent_identities_parse(answer);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, keys);
  // A count of zero is a valid answer with no keys, not a malformed one.
  EXPECT_EQ(agent_identities_parse(agent_identities_answer({})).value(), std::vector<AgentKey>{});
}

TEST(AgentMessages, MalformedIdentityAnswersAreRefused) {
  const Bytes good = agent_identities_answer(std::vector<AgentKey>{plain("ssh-ed25519", 1, "c")});
  // Writes a count with no identities after it: as it stands, with_count(1) promises one that
  // never comes, and too_many below adds its own.
  auto with_count = [](std::uint32_t n) {
    Bytes b{agent_message::identities_answer};
    put_u32(b, n);
    return b;
  };
  // The next two messages are complete in framing, count and comment, so what sets them apart from
  // a good answer is the key name, once empty and once ending in a line feed.
  Bytes empty_name{agent_message::identities_answer};
  put_u32(empty_name, 1);
  put_bytes(empty_name, test::wire_string(""));
  put_string(empty_name, "c");
  Bytes control_name{agent_message::identities_answer};
  put_u32(control_name, 1);
  put_bytes(control_name, test::wire_string("ssh-ed25519\n"));
  put_string(control_name, "c");
  Bytes too_many = with_count(kAgentIdentityLimit + 1);
  // The bound is inclusive, so the loop writes kAgentIdentityLimit + 1 identities, exactly as many
  // as the count says. The refusal thus comes from the limit and not from missing bytes.
  for (std::uint32_t i = 0; i <= kAgentIdentityLimit; ++i) {
    put_bytes(too_many, test::wire_string("k"));
    put_string(too_many, "");
  }

  struct Case {
    const char* name;
    Bytes reply;
    std::string error;
  };
  // The first byte of a reply is its type, and it picks the error: none at all, a refusal and an
  // unknown type each have a text of their own. Everything wrong after a correct type byte shares
  // one text, such as the two bytes where a count takes four.
  const std::vector<Case> cases{
      {"empty", {}, "empty reply"},
      {"failure", {agent_message::failure}, "agent refused the request"},
      {"other type", {99}, "unexpected reply type 99"},
      {"no count", {agent_message::identities_answer, 0, 0}, "malformed identities answer"},
      {"count beyond the bytes", with_count(1), "malformed identities answer"},
      {"cut short", Bytes(good.begin(), good.end() - 1), "malformed identities answer"},
      {"trailing byte", with_trailing_zero(good), "malformed identities answer"},
      {"empty key name", empty_name, "malformed identities answer"},
      {"control in key name", control_name, "malformed identities answer"},
      {"too many identities", too_many, "malformed identities answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = agent_identities_parse(c.reply);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(AgentMessages, SignResponsesAndRequestsAreReadStrictly) {
  Bytes ok{agent_message::sign_response};
  put_bytes(ok, test::wire_string("ssh-ed25519"));
  // The result is the inner signature blob without its outer length.
  EXPECT_EQ(agent_signature_parse(ok).value(), test::wire_string("ssh-ed25519"));
  EXPECT_EQ(agent_signature_parse(Bytes{agent_message::failure}).error(), "agent refused to sign");
  EXPECT_EQ(agent_signature_parse(Bytes{30}).error(), "unexpected reply type 30");
  Bytes trailing = ok;
  trailing.push_back(0);
  EXPECT_EQ(agent_signature_parse(trailing).error(), "malformed sign response");
  // A length of zero is well framed but holds no signature, and is refused like a damaged message.
  Bytes empty{agent_message::sign_response, 0, 0, 0, 0};
  EXPECT_EQ(agent_signature_parse(empty).error(), "malformed sign response");

  // The request is the type byte, the key blob, the data to sign and 32-bit flags. Fields of
  // different length and content would show a reader that swaps them.
  Bytes request{agent_message::sign_request};
  put_bytes(request, {1, 2});
  put_bytes(request, {3});
  put_u32(request, 4);
  auto parsed = agent_sign_request_parse(request);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->key_blob, (Bytes{1, 2}));
  EXPECT_EQ(parsed->data, (Bytes{3}));
  EXPECT_EQ(parsed->flags, 4u);
  // One byte after the flags is enough to refuse a request that was read in full just before.
  request.push_back(0);
  EXPECT_FALSE(agent_sign_request_parse(request));
  EXPECT_FALSE(agent_sign_request_parse(Bytes{agent_message::sign_request, 0, 0}));
}

TEST(AgentOffer, ValidUserCertificatesComeFirstAndAtMostSixAreOffered) {
  const test::SodiumCa ca;
  // A fixed time lets the certificates below sit exactly on the edges of their validity.
  const std::uint64_t now = 1'750'000'000;
  const auto k1 = plain("ssh-ed25519", 1), k2 = plain("ssh-rsa", 2), k3 = plain("ssh-dss", 3);
  const auto valid = certificate(ca, 1, now - 10, now + 10, 4);
  // The period includes its start and excludes its end: starts_now covers [now, now + 1) and is
  // offered, while ends_now covers [now - 10, now) and is not.
  const auto starts_now = certificate(ca, 1, now, now + 1, 5);
  const auto ends_now = certificate(ca, 1, now - 10, now, 6);
  const auto not_yet = certificate(ca, 1, now + 1, now + 10, 7);
  const auto forever = certificate(ca, 1, 0, kCertForever, 8);
  const auto host = certificate(ca, 2, 0, kCertForever, 9);
  const std::string cert_name = "ssh-ed25519-cert-v01@openssh.com";
  // Its blob ends right after the algorithm name. A certificate that cannot be read is left out,
  // not offered as a plain key.
  const AgentKey unreadable{PublicKey{cert_name, test::wire_string(cert_name)}, ""};

  EXPECT_EQ(agent_offer_order({k1, valid, k2}, now), (std::vector<AgentKey>{valid, k1, k2}));
  // Of the six certificates only two pass; they move to the front in the order they came, and the
  // plain keys follow in theirs. The host certificate fails by its type, although its period never
  // ends.
  EXPECT_EQ(agent_offer_order({k1, starts_now, ends_now, not_yet, host, unreadable, k2, forever}, now),
            (std::vector<AgentKey>{starts_now, forever, k1, k2}));
  EXPECT_EQ(agent_offer_order({ends_now, not_yet, host}, now), std::vector<AgentKey>{});

  // Eight plain keys and then a valid certificate make nine. The certificate comes last on
  // purpose: cutting the list to six before sorting would lose it. What remains is the certificate
  // and the first five plain keys.
  std::vector<AgentKey> many;
  for (unsigned char i = 0; i < 8; ++i) many.push_back(plain("ssh-ed25519", i));
  many.push_back(valid);
  auto offered = agent_offer_order(many, now);
  // Fatal on purpose, since the lines below index the first element and step past it.
  ASSERT_EQ(offered.size(), kAgentOfferLimit);
  EXPECT_EQ(offered[0], valid);
  EXPECT_EQ(std::vector<AgentKey>(offered.begin() + 1, offered.end()),
            std::vector<AgentKey>(many.begin(), many.begin() + 5));
  // No filter by algorithm.
  EXPECT_EQ(agent_offer_order({k3}, now), std::vector<AgentKey>{k3});
}

TEST(AgentTexts, FailuresOfTheConversationAreWordedForTheUser) {
  const std::string closed(kAgentClosedText);
  // The closed text is chosen by a part of the error in any letter case, such as "eof", "broken
  // pipe" or "connection closed". Any other error is appended to the fixed Ukrainian wording with
  // its own case kept, and an empty one leaves that wording alone.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"unexpected eof (connection closed by the agent)", closed},
      {"Broken pipe", closed},
      {"Connection CLOSED", closed},
      {"EOF", closed},
      {"connection closed by the agent (reset)", closed},
      {"no reply in time", "SSH-агент не відповідає: no reply in time"},
      {"Agent Refused The Request", "SSH-агент не відповідає: Agent Refused The Request"},
      {"", "SSH-агент не відповідає: "},
  };
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(agent_io_error_text(error), text);
  }
}

TEST(AgentSocketPath, OnlyAnAbsoluteSocketPathCounts) {
  // One less than sun_path holds, which leaves room for the ending NUL.
  const std::string longest(sizeof(sockaddr_un{}.sun_path) - 1, 'a');
  // The last two paths test the length limit: replacing the first letter with "/" keeps the
  // longest length and is accepted, while putting "/" in front makes the path one byte too long.
  // The Windows pipe name is refused because it does not start with "/".
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
      {std::nullopt, std::nullopt},           {"", std::nullopt},
      {"agent.sock", std::nullopt},           {"\\\\.\\pipe\\openssh-ssh-agent", std::nullopt},
      {"/tmp/agent.sock", "/tmp/agent.sock"}, {"/" + longest.substr(1), "/" + longest.substr(1)},
      {"/" + longest, std::nullopt},
  };
  for (const auto& [value, path] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    test::ScopedEnv env("SSH_AUTH_SOCK", value);
    EXPECT_EQ(agent_pipe_path(), path);
  }
}

TEST(AgentOpen, WithoutAnAgentTheNotRunningTextIsGiven) {
  test::TempDir dir;
  // An existing file that is not a socket: the path passes the rule for SSH_AUTH_SOCK, and only
  // connecting to it can fail.
  test::write_file(dir.path() / "plain-file", "x");
  // Two values fail before any connection, unset and relative, and two at the connection, a
  // missing path and a plain file. The user gets the same text for all four.
  for (std::optional<std::string> value :
       {std::optional<std::string>{}, std::optional<std::string>{"relative.sock"},
        std::optional<std::string>{(dir.path() / "missing.sock").string()},
        std::optional<std::string>{(dir.path() / "plain-file").string()}}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    test::ScopedEnv env("SSH_AUTH_SOCK", value);
    auto opened = agent_open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), kAgentNotRunningText);
    // Listing the keys must pass on the text of the failed opening instead of wording it anew.
    auto listed = ssh_agent_keys();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), kAgentNotRunningText);
  }
}

}  // namespace
}  // namespace zarn
