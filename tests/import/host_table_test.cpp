// Host tables: the decoding of import files, the header names, the table sniff, and the parse
// (delimiter, quoting, re-kinded "host" columns, row rules and failures), as tables of cases.
#include "import/host_table.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::string_literals;

using Result = std::vector<std::string>;  // a table_summary per candidate, or the one failure text

// Failures are compared by their full text, so a change of wording in the parser has to be
// repeated here.
const std::string kEmpty = "Таблиця порожня";
const std::string kNoAddress =
    "Перший рядок має бути заголовком з колонкою адреси (address, hostname або ip) — див. шаблон CSV";
const std::string kNoHosts = "У таблиці не знайдено SSH- чи Telnet-хостів";

// name|user@host:port, then the kind, group, tags and key where there are any.
std::string table_summary(const Candidate& c) {
  // Protocol, group, tags and key appear only when set, so an SSH row ends after its port and a
  // Telnet one reads "t1|@t1:23 telnet". A default that creeps into one of these fields shows up
  // as a mismatch.
  std::string out = c.name + "|" + c.username + "@" + c.hostname + ":" + std::to_string(c.port);
  if (c.kind) out += " " + *c.kind;
  if (c.group) out += " group=" + *c.group;
  for (const std::string& tag : c.tags) out += " #" + tag;
  // The sign after the path tells whether the key file was found: "+" for yes, "-" for no.
  if (c.key_path) out += std::string(" key=") + *c.key_path + (c.key_exists ? "+" : "-");
  return out;
}

Result parse(std::string_view text) {
  const auto got = parse_host_table(text);
  // A failure becomes a one-element list, which lets one table hold both good and failing inputs.
  if (!got) return {got.error()};
  Result out;
  for (const Candidate& c : *got) {
    // Checked here so that each case that yields candidates covers it, although the summary leaves
    // the source out.
    EXPECT_EQ(c.source, "csv");
    out.push_back(table_summary(c));
  }
  return out;
}

std::string utf16_file(std::string_view utf8, bool big_endian = false) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char32_t cp : code_points(utf8)) {
    // Writes one 16-bit unit, low byte first unless big_endian is set, in line with the mark
    // written above.
    auto unit = [&](char32_t u) {
      const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
      out += big_endian ? high : low;
      out += big_endian ? low : high;
    };
    // Code points past U+FFFF need two units. For U+1F6DC the rest after subtracting 0x10000 is
    // 0xF6DC: its upper bits, 0x3D, give 0xD83D and its lower ten, 0x2DC, give 0xDEDC.
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

TEST(DecodeImportText, ByteOrderMarksThenUtf8ThenWindows1252) {
  // The s suffix keeps the zero bytes: without it "\x41\x00\x42\x00" would end after one byte. A
  // mark fixes the encoding, and broken sequences then become U+FFFD. Without a mark, one invalid
  // byte makes the whole text Windows-1252, where the five unassigned bytes, such as 0x81, keep
  // their number as control characters.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBFweb\xFF\xD0\x9A"s, "web\uFFFDК"s},
      {"web\xFF\xD0\x9A"s, "web\u00FF\u00D0\u0161"s},               // the same bytes without the mark
      {"\xEF\xBB\xBF\xE2\x82\x41\xF0\x9F\x98"s, "\uFFFDA\uFFFD"s},  // a cut sequence is one U+FFFD
      {"Київ;\xEF\xBB\xBF"s, "Київ;\uFEFF"s},
      {"caf\xE9 \x80 \x81\x8D\x8F\x90\x9D \x9F\xA0"s, "café € \u0081\u008D\u008F\u0090\u009D Ÿ\u00A0"s},
      {"\xFF\xFE\x41\x00\x00\xD8\x42\x00"s, "A\uFFFDB"s},  // a lone high surrogate
      {"\xFF\xFE\x00\xDC"s, "\uFFFD"s},                    // a lone low surrogate
      {"\xFF\xFE=\xD8\x00\xDE\x43"s, "\U0001F600"s},       // a pair; the odd last byte dropped
      {"\xFF\xFE"s, ""s},
      {"\xFE\xFF\x00\x41\x04\x1A"s, "AК"s},              // big-endian
      {"\xFE\xFF\xD8\x3D\xDE\x00\x00"s, "\U0001F600"s},  // a pair; the odd last byte dropped
      {"\xFE\xFF\xD8\x00\x00\x42"s, "\uFFFDB"s},         // a lone high surrogate
      {"\xFE\xFF"s, ""s},
      {"\x41\x00\x42\x00"s, "A\0B\0"s},  // without a mark: UTF-8 as it stands
      {""s, ""s},
  };
  for (const auto& [in, out] : cases) {
    const std::string got = decode_import_text(in);
    EXPECT_EQ(got, out) << in;
    // Later steps work on UTF-8, so even damaged input has to come out valid.
    EXPECT_TRUE(is_valid_utf8(got)) << in;
  }
}

TEST(HeaderKind, NormalisedNamesInEnglishAndUkrainian) {
  using K = ColumnKind;
  // Case, outer white space, byte order marks and punctuation do not matter, but the whole name
  // has to match: "hosts" and "ip 2" are unknown although "host" and "ip" are known. Invalid UTF-8
  // gives no kind instead of an error.
  const std::pair<std::string, std::optional<K>> cases[] = {
      {"Host name", K::host},     {"IP address", K::host}, {"Hostname / IP", K::host},
      {" АДРЕСА\u3000", K::host}, {"Ім'я", K::name},       {"\uFEFF\uFEFFName", K::name},
      {"[Title]", K::name},       {"Private key", K::key}, {"SSH-key", K::key},
      {"identity_file", K::key},  {"КЛЮЧ", K::key},        {"Користувач", K::user},
      {"login", K::user},         {"Тека", K::group},      {"Groups", K::group},
      {"\"Port\"", K::port},      {"Порт", K::port},       {"Tags", K::tags},
      {"тег", K::tags},           {"Type", K::protocol},   {"Протокол", K::protocol},
      {"comment", std::nullopt},  {"", std::nullopt},      {"hosts", std::nullopt},
      {"ip 2", std::nullopt},     {"\xFF", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(header_kind(in), out) << in;
}

TEST(LooksLikeHostTable, FirstLineNamesAnAddressUnderAnyDelimiter) {
  // Only the first line counts, so an address word in the second line or a header after an empty
  // line gives false. The bar is no delimiter here, which keeps "Host name|port" a single unknown
  // name.
  const std::pair<std::string, bool> cases[] = {
      {"name,address\n", true},      {"Назва;Адреса;Порт", true},       {"x\tIP\r\n", true},
      {"\"hostname\",port\n", true}, {"name,port\nweb,address", false}, {"\nname,address", false},
      {"Host name|port", false},     {"[Bookmarks]\nhost=", false},     {"", false},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(looks_like_host_table(in), out) << in;
}

TEST(ParseHostTable, DelimiterFollowsTheFirstLine) {
  // The delimiter found most often in the first line wins, and ties go to the tab, then ";", then
  // the comma. In the second case "name,x" is thus one unknown header, so the row has no name and
  // its address stands in.
  const std::pair<std::string, Result> cases[] = {
      {"name;address;port\nweb,1;10.0.0.1;2222\n", {"web,1|@10.0.0.1:2222"}},
      {"name,x;address\nweb;10.0.0.2\n", {"10.0.0.2|@10.0.0.2:22"}},  // a tie goes to ";"
      {"name,x\taddress\nweb,1\th\n", {"h|@h:22"}},                   // and one with the tab goes to the tab
      {"\nname,address\nweb,10.0.0.1\n", {kNoAddress}},               // the empty first line chooses the tab
      {"\r\n  \r\nname\taddress\n\t\nweb\th\n", {"web|@h:22"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse(in), out) << in;
}

TEST(ParseHostTable, QuotedCells) {
  // A quote opens a quoted part only while the cell holds nothing but white space, so the one in
  // ab"c stays as text. Inside quotes a doubled quote gives one, and line breaks belong to the
  // cell. Text after the closing quote is appended, which turns "web"x into webx.
  const std::pair<std::string, Result> cases[] = {
      {"name,address\n  \"web, one\",10.0.0.1\n", {"web, one|@10.0.0.1:22"}},
      {"name,address\n\"say \"\"hi\"\"\",10.0.0.1\n", {"say \"hi\"|@10.0.0.1:22"}},
      {"name,address\nab\"c,10.0.0.1\n", {"ab\"c|@10.0.0.1:22"}},
      {"name,address\n\"two\nlines\",10.0.0.1\nthird,10.0.0.3",
       {"two\nlines|@10.0.0.1:22", "third|@10.0.0.3:22"}},
      {"name,address\n\"web\"x,10.0.0.1\n", {"webx|@10.0.0.1:22"}},
      {"name,address\n\" \" \"web\",h\n", {"web|@h:22"}},  // still only white space: quoted again
      {"name,address\nweb,\"10.0.0.1\"", {"web|@10.0.0.1:22"}},
      {"name,address\nweb,\"10.0.0.1\nnext,10.0.0.2\n", {kNoHosts}},  // an open quote takes the rest
      {"\"name\",\"address\"\r\nweb,\"h\"\r\n", {"web|@h:22"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse(in), out) << in;
}

TEST(ParseHostTable, HostColumnsReKinded) {
  // Next to another address column, "host" means the name, as in the first case, unless the table
  // has a real name column, which then wins over it. Alone it remains the address. Where two
  // columns share a kind, the first is used: h1 and n1, not h2 and n2.
  const std::pair<std::string, Result> cases[] = {
      {"host,hostname\nweb,10.0.0.5\n", {"web|@10.0.0.5:22"}},
      {"Host,HostName,User\nweb,10.0.0.5,ann\n", {"web|ann@10.0.0.5:22"}},
      {"host,address,name\nx,10.0.0.5,web\n", {"web|@10.0.0.5:22"}},
      {"host\n10.0.0.5\n", {"10.0.0.5|@10.0.0.5:22"}},
      {"Хост;Адреса\nбаза;10.1.1.1\n", {"база|@10.1.1.1:22"}},
      {"HOST,Host\na,b\n", {"a|@a:22"}},
      {"address,name,ip,name\nh1,n1,h2,n2\n", {"n1|@h1:22"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse(in), out) << in;
}

// A bad address or an unknown protocol drops the row, but a bad port does not: it falls back to
// 22, or to 23 for Telnet.
TEST(ParseHostTable, RowRules) {
  // Ports run from 1 to 65535 and may carry a plus sign. SSH2 and sftp count as SSH. The group
  // separators all become " / ", and a path of empty parts means no group. Tags keep their order,
  // case and duplicates, losing only the empty ones. Cells beyond the header are ignored.
  const std::pair<std::string, Result> cases[] = {
      {"name,address,protocol\na,10.0.0.1 # db,\nb,10.0.0.2,rdp\nc,10.0.0.3, SSH2 \nd,h,sftp\n",
       {"c|@10.0.0.3:22", "d|@h:22"}},
      {"address,port,protocol,user\n"
       "h1,+2222,,\nh2,0,,\nh3,65536,,\nh4,22a,,\nh5,-22,,\nh6,65535,ssh,\n"
       "t1,-22,telnet,\nt2,,Telnet, ann \nt3,2323,TELNET,\n",
       {"h1|@h1:2222", "h2|@h2:22", "h3|@h3:22", "h4|@h4:22", "h5|@h5:22", "h6|@h6:65535", "t1|@t1:23 telnet",
        "t2|ann@t2:23 telnet", "t3|@t3:2323 telnet"}},
      {"address;group\nh1;Prod > Web\nh2;Prod/Web\nh3;Prod\\Web\nh4; Prod | Web \nh5;/ > /\nh6;  \n",
       {"h1|@h1:22 group=Prod / Web", "h2|@h2:22 group=Prod / Web", "h3|@h3:22 group=Prod / Web",
        "h4|@h4:22 group=Prod / Web", "h5|@h5:22", "h6|@h6:22"}},
      {"address,tags\nh,\"nginx; debian | nginx\"\ng,\"Web, ,DB,\"\n",
       {"h|@h:22 #nginx #debian #nginx", "g|@g:22 #Web #DB"}},
      {"name,address\n  Web 1  ,\u00A0h\u00A0\n,g\n", {"Web 1|@h:22", "g|@g:22"}},
      {"name,user,address\nweb\nonly,two\n", {kNoHosts}},  // short rows lack the address cell
      {"name,address\nweb,h,extra,cells\n", {"web|@h:22"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse(in), out) << in;
}

TEST(ParseHostTable, KeyOnlyForSsh) {
  test::TempDir dir;
  const std::string key = (dir.path() / "id_ed25519").string();
  // The file has to exist before parsing, since the parser checks the disk for each key path.
  test::write_file(key, "key");
  const std::string missing = (dir.path() / "missing").string();
  // The paths go in without quotes, so a comma in the temporary directory's name would split the
  // cell.
  const std::string text =
      "address,key,protocol\nh1, " + key + " ,\nh2," + missing + ",ssh\nh3," + key + ",telnet\nh4, ,\n";
  // A missing key file keeps its path and is only marked as absent. The Telnet row loses its key
  // even though the file exists, and a blank cell sets none.
  EXPECT_EQ(parse(text), (Result{"h1|@h1:22 key=" + key + "+", "h2|@h2:22 key=" + missing + "-",
                                 "h3|@h3:23 telnet", "h4|@h4:22"}));
}

TEST(ParseHostTable, NameCutToEightyCharacters) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "ж";
  const auto got = parse_host_table("name,address\n" + long_name + ",h\n");
  ASSERT_TRUE(got);
  // Each "ж" takes two bytes, so 80 characters are 160 bytes. A cut by bytes would leave only 40
  // of them.
  EXPECT_EQ(got->front().name.size(), 160u);
  EXPECT_EQ(code_points(got->front().name).size(), 80u);
}

TEST(ParseHostTable, Failures) {
  // The failures come in stages: no text besides white space, then a header without an address
  // column, then no usable row. Blank lines before the header are skipped, so the fifth case gets
  // as far as the last stage.
  const std::pair<std::string, Result> cases[] = {
      {"", {kEmpty}},
      {"\n  \r\n\t\n", {kEmpty}},
      {"name,port\nweb,22\n", {kNoAddress}},
      {"name,address\n", {kNoHosts}},
      {"\n\nname\taddress\n \t \n", {kNoHosts}},
      {"name,address\n,\nweb,bad host\n", {kNoHosts}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse(in), out) << in;
}

TEST(ParseHostTable, DecodedFiles) {
  // A spreadsheet saved as Unicode text, and one saved in the Western code page.
  const std::pair<std::string, Result> cases[] = {
      {utf16_file("Назва;Адреса;Порт\r\nСервер, БД;10.0.0.9;2200\r\n"), {"Сервер, БД|@10.0.0.9:2200"}},
      {utf16_file("Назва\tАдреса\r\nКомутатор 🛜\t10.0.0.8\r\n", true),
       {"Комутатор 🛜|@10.0.0.8:22"}},
      {"name;address\nJos\xE9 \x80;10.0.0.1\nna\xEFve;h\n", {"José €|@10.0.0.1:22", "naïve|@h:22"}},
      {"\xEF\xBB\xBFname,address\nweb\xC3,10.0.0.1\n", {"web\uFFFD|@10.0.0.1:22"}},
  };
  for (const auto& [in, out] : cases) {
    // Decoding has to come first: the sniff and the parse expect UTF-8 and would find no known
    // header in UTF-16 bytes.
    const std::string text = decode_import_text(in);
    EXPECT_TRUE(looks_like_host_table(text)) << text;
    EXPECT_EQ(parse(text), out) << text;
  }
}

TEST(ParseHostTable, StopsAtTheCandidateCap) {
  std::string text = "address\n";
  // The rows are all alike, so the count also shows that equal hosts are not merged.
  for (std::size_t i = 0; i < kMaxTableCandidates + 3; ++i) text += "h\n";
  const auto got = parse_host_table(text);
  ASSERT_TRUE(got);
  // Rows past the cap are left out and the parse still succeeds, with the full number of
  // candidates rather than a failure.
  EXPECT_EQ(got->size(), kMaxTableCandidates);
}

}  // namespace
}  // namespace zarn
