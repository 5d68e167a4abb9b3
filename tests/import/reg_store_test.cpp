// The registry stores: Wine's user.reg text with every value form it writes, letter case,
// malformed lines, and the UTF-16 text rule all back ends share.
#include "import/reg_store.hpp"

#include <gtest/gtest.h>

#include "import/putty.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using namespace std::literals;

// Writes each unit low byte first, the order the registry stores: U+044F becomes 4F 04.
std::string utf16(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) out += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  return out;
}

// Trailing zero units are dropped while a zero inside an sz string is kept; in a multi_sz it
// separates the strings and becomes a newline. A surrogate without its partner turns into U+FFFD,
// and a leftover odd byte at the end is ignored. Types that hold no text give "".
TEST(RegText, StringTypesFromUtf16) {
  struct Case {
    std::uint32_t type;
    std::string data;
    std::string expected;
  };
  // The sv suffix keeps the zero units in the literals; without it the text would end at the first
  // one.
  const Case cases[] = {
      {reg_type::sz, utf16(u"web\0\0"sv), "web"},
      {reg_type::sz, utf16(u"a\0b"sv), std::string("a\0b", 3)},
      {reg_type::sz, utf16(u"\xD800x"sv), "\xEF\xBF\xBDx"},
      {reg_type::sz, utf16(u"x\xDC00"sv), "x\xEF\xBF\xBD"},
      {reg_type::sz, utf16(u"\xDBFF"sv), "\xEF\xBF\xBD"},
      {reg_type::sz, utf16(u"\xD83D\xDE00"sv), "\xF0\x9F\x98\x80"},
      {reg_type::sz, utf16(u"я"sv) + "z", "я"},
      {reg_type::expand_sz, utf16(u"%HOME%\\k\0"sv), "%HOME%\\k"},
      {reg_type::multi_sz, utf16(u"one\0two\0\0"sv), "one\ntwo"},
      {reg_type::binary, utf16(u"web"sv), ""},
      {reg_type::dword, utf16(u"ab"sv), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(reg_text(RegValue{c.type, c.data}), c.expected);
  }
  // The way there and back: reg_string_value makes the stored form from UTF-8, and a byte that is
  // not valid UTF-8 returns as U+FFFD.
  EXPECT_EQ(reg_text(reg_string_value("one\ntwo", reg_type::multi_sz)), "one\ntwo");
  EXPECT_EQ(reg_text(reg_string_value("b\xFFy")), "b\xEF\xBF\xBDy");
}

// Both byte orders give 22. Type and length must both fit: four bytes of a binary value are no
// number, and neither is the text "22".
TEST(RegDword, OnlyFourBytesOfANumberType) {
  EXPECT_EQ(reg_dword({reg_type::dword, {"\x16\0\0\0", 4}}), 22u);
  EXPECT_EQ(reg_dword({reg_type::dword_big_endian, {"\0\0\0\x16", 4}}), 22u);
  EXPECT_EQ(reg_dword({reg_type::dword, {"\x16\0\0", 3}}), std::nullopt);
  EXPECT_EQ(reg_dword({reg_type::binary, {"\x16\0\0\0", 4}}), std::nullopt);
  EXPECT_EQ(reg_dword(reg_string_value("22")), std::nullopt);
}

// As Wine writes it, plus a second section naming one key in other letter case.
const char kUserReg[] = R"(WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Mobatek\\MobaXterm] 1700000000
#time=1da0c5f2a0b1c2d
"SessionP"="C:\\Users\\ann\\Documents"

[Software\\Mobatek\\MobaXterm\\Bookmarks] 1700000000
#time=1da0c5f2a0b1c2d
@="default"
"SubRep"=""
"ImgNum"=dword:0000002a
"web \"one\""="#109#0%web%22%ann\n"
"cyr"="\x43b\x44f\x0434a"
"octal"="a\0b\033\0"
"lone"="a\xd800z"
"expand"=str(2):"%USERPROFILE%\\.ssh"
"multi"=hex(7):6c,00,69,00,6e,00,65,00,31,00,00,00,6c,00,\
  69,00,6e,00,65,00,32,00,00,00,00,00
"bin"=hex:01,02,ff
"dwhex"=hex(4):16,00,00,00
"big"=hex(5):00,00,00,16
"q"=hex(b):01,00,00,00,00,00,00,00
"bad1"=dword:zz
"bad2"="unterminated
"bad3"=hex:0g
"bad4"=str(2):no quotes
garbage line
"ImgNum"=dword:00000029

[Software\\Mobatek\\MobaXterm\\Bookmarks_1] 1700000001
"x"="1"

[software\\mobatek\\MOBAXTERM\\bookmarks] 1700000002
"imgnum"=dword:00000007
"Late"="yes"

[Software\\Martin Prikryl\\WinSCP 2\\Sessions\\Prod/web%20one] 1700000003
"HostName"="10.0.0.7"
)";

// Gives the sample Windows line endings by putting "\r" in front of each "\n".
std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(WineRegStore, ValueFormsKeysAndCase) {
  for (const std::string& text : {std::string(kUserReg), crlf(kUserReg)}) {
    SCOPED_TRACE(text.find('\r') == std::string::npos ? "LF" : "CRLF");
    const WineRegStore reg = WineRegStore::parse(text);
    // No section is named just "Software". The key exists because longer paths pass through it,
    // and the section spelled "software" joins it instead of adding a second one.
    EXPECT_EQ(reg.subkeys(), (std::vector<std::string>{"Software"}));
    const auto moba = reg.open("Software\\Mobatek\\MobaXterm");
    ASSERT_TRUE(moba);
    EXPECT_EQ(moba->text("SessionP"), "C:\\Users\\ann\\Documents");
    EXPECT_EQ(moba->subkeys(), (std::vector<std::string>{"Bookmarks", "Bookmarks_1"}));

    // Doubled and trailing backslashes are skipped, and letter case does not matter.
    const auto b = reg.open("SOFTWARE\\mobatek\\\\MobaXterm\\Bookmarks\\");
    ASSERT_TRUE(b);
    // Names stay in order of first appearance. The default value, written "@", has the empty name.
    // "imgnum" in the later section replaces the number but keeps the place and spelling of
    // "ImgNum". The malformed lines add no value and do not stop the lines after them.
    EXPECT_EQ(b->value_names(),
              (std::vector<std::string>{"", "SubRep", "ImgNum", "web \"one\"", "cyr", "octal", "lone",
                                        "expand", "multi", "bin", "dwhex", "big", "q", "Late"}));
    EXPECT_EQ(b->text(""), "default");
    EXPECT_EQ(b->text("SubRep"), "");
    EXPECT_EQ(b->dword("imgnum"), 7u);  // the later section's value, by either spelling
    EXPECT_EQ(b->text("ImgNum"), "");
    EXPECT_EQ(b->text("WEB \"ONE\""), "#109#0%web%22%ann\n");
    // An "\x" escape takes at most four hex digits, so "\x0434a" is U+0434 followed by a plain
    // "a".
    EXPECT_EQ(b->text("cyr"),
              "ляд"
              "a");
    // Backslash digits are octal: "\033" is the byte 0x1B. The length of 4 keeps the zero byte in
    // the expected string.
    EXPECT_EQ(b->text("octal"), std::string("a\0b\x1b", 4));
    EXPECT_EQ(b->text("lone"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(b->text("expand"), "%USERPROFILE%\\.ssh");
    // The hex list runs over two lines, joined by the backslash at the end of the first.
    EXPECT_EQ(b->text("multi"), "line1\nline2");
    EXPECT_EQ(b->text("bin"), "");
    EXPECT_EQ(b->dword("bin"), std::nullopt);
    // hex(4) holds its bytes low first and hex(5) high first, so both lists mean 0x16, which is
    // 22.
    EXPECT_EQ(b->dword("dwhex"), 22u);
    EXPECT_EQ(b->dword("big"), 22u);
    // Eight bytes are a 64-bit number, which is not read as a dword even though this one would
    // fit.
    EXPECT_EQ(b->dword("q"), std::nullopt);
    EXPECT_EQ(b->text("Late"), "yes");
    EXPECT_EQ(b->text("missing"), "");
    EXPECT_TRUE(b->subkeys().empty());

    // Keys without a section of their own are there; others are not.
    EXPECT_TRUE(reg.open("Software\\Martin Prikryl"));
    EXPECT_FALSE(reg.open("Software\\Nope"));
    EXPECT_FALSE(b->open("Deeper"));
    const auto winscp = reg.open("Software\\Martin Prikryl\\WinSCP 2\\Sessions");
    ASSERT_TRUE(winscp);
    // Only a backslash separates keys. The "/" belongs to the name, so this is one key and not a
    // folder with a key in it.
    EXPECT_EQ(winscp->subkeys(), (std::vector<std::string>{"Prod/web%20one"}));
    EXPECT_EQ(winscp->open("prod/WEB%20one")->text("HostName"), "10.0.0.7");
  }
}

TEST(WineRegStore, MissingOrOversizedFileIsEmpty) {
  test::TempDir dir;
  const WineRegStore none = WineRegStore::load(dir.path() / "user.reg");
  EXPECT_TRUE(none.subkeys().empty());
  EXPECT_FALSE(none.open("Software"));
  // The file writes the path with doubled backslashes, and each of them is doubled again in the
  // C++ literal.
  test::write_file(dir.path() / "user.reg", "[Software\\\\A] 1\n\"v\"=\"1\"\n");
  EXPECT_EQ(WineRegStore::load(dir.path() / "user.reg").open("Software\\A")->text("v"), "1");
  EXPECT_TRUE(WineRegStore::parse(std::string(kMaxWineRegBytes + 1, '[')).subkeys().empty());
}

// Many keys under one parent, each opened once: a tree lookup, not a scan of all sections
// per key (which would take minutes here).
TEST(WineRegStore, ManyKeys) {
  std::string text;
  // The last digit of i is the value, and a single digit reads the same in hex as in decimal.
  for (int i = 0; i < 50000; ++i)
    text += "[Software\\\\S\\\\k" + std::to_string(i) + "] 1\n\"v\"=dword:" + std::to_string(i % 10) + "\n";
  const WineRegStore reg = WineRegStore::parse(std::move(text));
  const auto parent = reg.open("Software\\S");
  ASSERT_TRUE(parent);
  std::uint64_t sum = 0, count = 0;
  for (const std::string& name : parent->subkeys()) {
    // 100 is larger than any stored value, so a key that cannot be read pushes the sum off.
    sum += parent->open(name)->dword("v").value_or(100);
    ++count;
  }
  EXPECT_EQ(count, 50000u);
  // The digits 0 to 9 add up to 45 and come round 5000 times.
  EXPECT_EQ(sum, 5000u * 45);
}

// PuTTY's sessions in a Wine registry read the same way as in its own files.
TEST(WineRegStore, PuttySessions) {
  const WineRegStore reg = WineRegStore::parse(
      "[Software\\\\SimonTatham\\\\PuTTY\\\\Sessions\\\\Default%20Settings] 1\n\"HostName\"=\"x\"\n"
      "[Software\\\\SimonTatham\\\\PuTTY\\\\Sessions\\\\my%20box] 1\n\"HostName\"=\"admin@10.0.0.5\"\n"
      "\"PortNumber\"=dword:000008ae\n\"Protocol\"=\"ssh\"\n");
  const auto sessions = reg.open("Software\\SimonTatham\\PuTTY\\Sessions");
  ASSERT_TRUE(sessions);
  const auto list = read_putty_sessions(*sessions);
  // The default settings entry is left out, so one of the two keys remains. The port below is
  // dword 000008ae, which is 2222.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "my box");
  EXPECT_EQ(list[0].username, "admin");
  EXPECT_EQ(list[0].hostname, "10.0.0.5");
  EXPECT_EQ(list[0].port, 2222);
}

}  // namespace
}  // namespace zarn
