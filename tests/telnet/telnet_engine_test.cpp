/*
 * Feeds literal server bytes to the telnet parser and compares two results: the text for the
 * screen and the bytes to send back. One TelnetNegotiation carries option state and half-received
 * commands from call to call, so a reply depends on what the same session saw before. Sessions
 * mostly begin after the opening offer, because an answer to our own offer must not be answered
 * again. Window reports, escaping of typed input and local echo are checked as plain functions of
 * their arguments.
 */
#include "telnet/telnet_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

// Lets bytes such as 0 and 255 be written as numbers. Characters are pushed one at a time, so a 0
// in the middle stays in the string, where a plain C string literal would end at it.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

struct Parsed {
  std::string output, reply;
};

// All chunks go through the same n, which must remember a command cut in two. The same p is handed
// to each call, so telnet_parse has to append to both strings and not start them anew.
Parsed parse_all(TelnetNegotiation& n, const std::vector<std::string>& chunks) {
  Parsed p;
  for (const auto& c : chunks) telnet_parse(n, c, p.output, p.reply);
  return p;
}

// A session as it stands after its opening offer.
TelnetNegotiation offered(std::uint16_t cols = 80, std::uint16_t rows = 24) {
  TelnetNegotiation n;
  n.cols = cols;
  n.rows = rows;
  // The offer's bytes are dropped; the call matters for the do_sent and will_sent marks it leaves
  // in n.
  telnet_opening_offer(n);
  return n;
}

// IAC SB NAWS, then width and height as two bytes each, high byte first (0 80 and 0 24), then IAC
// SE.
const std::string kNaws80x24 = bytes({255, 250, 31, 0, 80, 0, 24, 255, 240});

TEST(TelnetEngine, TheOpeningOfferIsExactAndMarksItsOptions) {
  TelnetNegotiation n;
  // Reads as DO 3 (suppress go-ahead), WILL 31 (window size), WILL 24 (terminal type).
  EXPECT_EQ(telnet_opening_offer(n), bytes({0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x1F, 0xFF, 0xFB, 0x18}));
  EXPECT_TRUE(n.do_sent[3]);
  EXPECT_TRUE(n.will_sent[31]);
  EXPECT_TRUE(n.will_sent[24]);
}

// Each case starts from the state after the opening offer; the server's bytes come in one
// chunk, and the same must hold when they arrive split at every offset or byte by byte.
TEST(TelnetEngine, ServerBytesGiveTheirOutputAndAnswers) {
  struct Case {
    const char* name;
    std::string in;
    std::string output;
    std::string reply;
  };
  const std::string ttype_is = bytes({255, 250, 24, 0}) + "XTERM-256COLOR" + bytes({255, 240});
  std::string long_sb = bytes({255, 250, 99});
  // Option 99 has a 600-byte body. Its end must still be found after the body is cut, or "after"
  // would be swallowed with it.
  long_sb += std::string(600, 'x') + bytes({255, 240}) + "after";
  // In the numbers 251 to 254 are WILL, WONT, DO and DONT. For example 253 1 (DO ECHO) gives 252 1
  // (WONT ECHO), and a repeat gives nothing, which keeps two ends from answering each other
  // forever. In the body 24 255 7 1 the pair 255 7 is dropped, which leaves 24 1, a request for
  // the terminal type.
  const std::vector<Case> cases = {
      {"IAC IAC is one 255", "a" + bytes({255, 255}) + "b", "a" + bytes({255}) + "b", ""},
      {"NOP and GA vanish", bytes({255, 241}) + "x" + bytes({255, 249}), "x", ""},
      {"CR NUL is a bare CR", "A\r" + bytes({0}) + "B", "A\rB", ""},
      {"a lone NUL stays", "A" + bytes({0}) + "B", "A" + bytes({0}) + "B", ""},
      {"an escaped 255 leaves the CR pending", "\r" + bytes({255, 255, 0}), "\r" + bytes({255}), ""},
      {"WILL ECHO is agreed once", bytes({255, 251, 1, 255, 251, 1}), "", bytes({255, 253, 1})},
      {"WILL ECHO then WONT ECHO", bytes({255, 251, 1, 255, 252, 1, 255, 252, 1}), "",
       bytes({255, 253, 1, 255, 254, 1})},
      {"DO ECHO is refused once", bytes({255, 253, 1, 255, 253, 1}), "", bytes({255, 252, 1})},
      {"DO ECHO is refused again after DONT ECHO", bytes({255, 253, 1, 255, 254, 1, 255, 253, 1}), "",
       bytes({255, 252, 1, 255, 252, 1})},
      {"WILL LINEMODE is refused once", bytes({255, 251, 34, 255, 251, 34}), "", bytes({255, 254, 34})},
      {"WILL LINEMODE is refused again after WONT LINEMODE",
       bytes({255, 251, 34, 255, 252, 34, 255, 251, 34}), "", bytes({255, 254, 34, 255, 254, 34})},
      {"the usual answers to the offer need no answer", bytes({255, 251, 3, 255, 253, 24}), "", ""},
      {"DO NAWS twice gives one report", bytes({255, 253, 31, 255, 253, 31}), "", kNaws80x24},
      {"DONT NAWS withdraws it once", bytes({255, 254, 31, 255, 254, 31}), "", bytes({255, 252, 31})},
      {"DO BINARY is agreed once", bytes({255, 253, 0, 255, 253, 0}), "", bytes({255, 251, 0})},
      {"WILL BINARY and SGA", bytes({255, 251, 0, 255, 251, 3}), "", bytes({255, 253, 0})},
      {"WONT of what was never asked", bytes({255, 252, 5}), "", ""},
      {"DONT of what was never offered", bytes({255, 254, 5}), "", ""},
      {"TTYPE SEND is answered", bytes({255, 250, 24, 1, 255, 240}), "", ttype_is},
      {"TTYPE with another subcommand is not", bytes({255, 250, 24, 2, 255, 240}), "", ""},
      {"a one-byte TTYPE body is not", bytes({255, 250, 24, 255, 240}), "", ""},
      {"IAC IAC inside a body", bytes({255, 250, 24, 1, 255, 255, 255, 240}), "", ttype_is},
      {"IAC and another byte inside a body is dropped", bytes({255, 250, 24, 255, 7, 1, 255, 240}), "",
       ttype_is},
      {"a long body is cut and the data after it kept", long_sb, "after", ""},
      {"other commands vanish", bytes({255, 244, 255, 246, 255, 240}) + "z", "z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto whole = offered();
    const auto p = parse_all(whole, {c.in});
    EXPECT_EQ(p.output, c.output);
    EXPECT_EQ(p.reply, c.reply);
    // The offsets include 0 and the full size, so an empty chunk before or after the data must
    // change nothing. Each split needs a new session, since the flags of an earlier one would
    // silence the replies.
    for (std::size_t at = 0; at <= c.in.size(); ++at) {
      auto n = offered();
      const auto split = parse_all(n, {c.in.substr(0, at), c.in.substr(at)});
      ASSERT_EQ(split.output, c.output) << "split at " << at;
      ASSERT_EQ(split.reply, c.reply) << "split at " << at;
    }
    auto n = offered();
    std::vector<std::string> single;
    for (char ch : c.in) single.emplace_back(1, ch);
    const auto bytewise = parse_all(n, single);
    EXPECT_EQ(bytewise.output, c.output);
    EXPECT_EQ(bytewise.reply, c.reply);
  }
}

// One session runs through the whole test, so the order of the steps matters: each withdrawal
// undoes the agreement just before it.
TEST(TelnetEngine, FlagsFollowTheServer) {
  auto n = offered();
  parse_all(n, {bytes({255, 251, 1})});
  EXPECT_TRUE(n.remote_echo);
  parse_all(n, {bytes({255, 252, 1})});
  EXPECT_FALSE(n.remote_echo);
  parse_all(n, {bytes({255, 253, 0})});
  EXPECT_TRUE(n.binary_out);
  parse_all(n, {bytes({255, 254, 0})});
  EXPECT_FALSE(n.binary_out);
  parse_all(n, {bytes({255, 253, 31})});
  EXPECT_TRUE(n.naws);
  parse_all(n, {bytes({255, 254, 31})});
  EXPECT_FALSE(n.naws);
  // Withdrawn, then asked again: agreed anew, with the report.
  EXPECT_EQ(parse_all(n, {bytes({255, 253, 31})}).reply, bytes({255, 251, 31}) + kNaws80x24);
}

TEST(TelnetEngine, WithoutTheOfferTheUsualRequestsAreAgreed) {
  // With no marks from an offer, the same requests that stay unanswered elsewhere now get an
  // explicit WILL or DO. The size is not set here either, so the expected report relies on 80 by
  // 24 being the default.
  TelnetNegotiation n;
  EXPECT_EQ(parse_all(n, {bytes({255, 253, 24, 255, 251, 3, 255, 253, 31})}).reply,
            bytes({255, 251, 24, 255, 253, 3, 255, 251, 31}) + kNaws80x24);
}

TEST(TelnetEngine, WindowSizeReports) {
  EXPECT_EQ(telnet_naws(80, 24), kNaws80x24);
  EXPECT_EQ(telnet_naws(255, 255), bytes({255, 250, 31, 0, 255, 255, 0, 255, 255, 255, 240}));
  EXPECT_EQ(telnet_naws(0xFFFF, 256), bytes({255, 250, 31, 255, 255, 255, 255, 1, 0, 255, 240}));
}

TEST(TelnetEngine, TypedInputOnTheWire) {
  struct Case {
    bool binary;
    std::string typed, wire;
  };
  // Enter gets a line feed only outside binary mode, while 255 is doubled in both modes.
  const std::vector<Case> cases = {
      {false, "ab\r", "ab\r\n"},
      {true, "ab\r", "ab\r"},
      {false, "\n", "\n"},
      {false, bytes({255}), bytes({255, 255})},
      {true, "x" + bytes({255, 13}), "x" + bytes({255, 255, 13})},
      {false, "\t" + bytes({0}), "\t" + bytes({0})},
  };
  for (const auto& c : cases) EXPECT_EQ(telnet_escape_output(c.binary, c.typed), c.wire) << c.typed;
}

TEST(TelnetEngine, LocalEcho) {
  struct Case {
    std::string typed, shown;
  };
  // Backspace and 127 both rub out a character: step back, overwrite with a space, step back. Of
  // an arrow key's sequence only the escape byte is dropped, so "[A" shows; the two-byte letter
  // must come through whole.
  const std::vector<Case> cases = {
      {"ls\r", "ls\r\n"}, {"\b", "\b \b"}, {bytes({127}), "\b \b"}, {"\t", ""}, {"\n", ""},
      {"\x1b[A", "[A"},   {"ї", "ї"},
  };
  for (const auto& c : cases) EXPECT_EQ(telnet_local_echo(c.typed), c.shown) << c.typed;
}

}  // namespace
}  // namespace zarn
