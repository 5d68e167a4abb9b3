// Feeds arbitrary server bytes to the telnet parser. The first byte steers the run, the rest
// is what the server sent. Besides not crashing: the result is the same whole and split where
// the steering byte says, a subnegotiation body never passes its cap, every answer is a
// well-formed command, and typed bytes encoded for a binary line parse back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telnet/telnet_engine.hpp"

namespace {

using namespace zarn;

// Answers are IAC verb option triples, window-size reports and the terminal type.
void check_reply(std::string_view r) {
  const std::string ttype =
      std::string("\xff\xfa\x18") + '\0' + std::string(telnet::kTerminalType) + "\xff\xf0";
  while (!r.empty()) {
    if (r.size() < 3 || static_cast<unsigned char>(r[0]) != telnet::kIac) std::abort();
    const auto verb = static_cast<unsigned char>(r[1]);
    if (verb >= telnet::kWill && verb <= telnet::kDont) {
      r.remove_prefix(3);
    } else if (r.starts_with(ttype)) {
      r.remove_prefix(ttype.size());
    } else if (r.starts_with("\xff\xfa\x1f")) {
      // Four size bytes, each 255 doubled, then IAC SE.
      std::size_t at = 3;
      for (int i = 0; i < 4; ++i) {
        if (at >= r.size()) std::abort();
        at += static_cast<unsigned char>(r[at]) == telnet::kIac ? 2 : 1;
      }
      if (r.substr(at, 2) != "\xff\xf0") std::abort();
      r.remove_prefix(at + 2);
    } else {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  TelnetNegotiation whole;
  whole.cols = static_cast<std::uint16_t>(steer * 257);
  whole.rows = steer;
  if (steer & 1) telnet_opening_offer(whole);
  TelnetNegotiation split = whole;

  std::string out_whole, reply_whole;
  telnet_parse(whole, in, out_whole, reply_whole);
  if (whole.sb.size() > telnet::kSbLimit) std::abort();
  check_reply(reply_whole);

  // Cut into pieces of `step` bytes, as reads of any size would hand them over.
  const std::size_t step = 1 + steer % 17;
  std::string out_split, reply_split;
  for (std::size_t at = 0; at < in.size(); at += step)
    telnet_parse(split, in.substr(at, step), out_split, reply_split);
  if (out_split != out_whole || reply_split != reply_whole) std::abort();
  if (split.parser != whole.parser || split.do_sent != whole.do_sent || split.will_sent != whole.will_sent ||
      split.will_refused != whole.will_refused || split.do_refused != whole.do_refused)
    std::abort();

  // Typed bytes over a binary line come out as they went in (a NUL after CR aside, which the
  // wire reserves for a bare CR).
  std::string typed(in);
  std::erase(typed, '\0');
  TelnetNegotiation fresh;
  std::string back, none;
  telnet_parse(fresh, telnet_escape_output(true, typed), back, none);
  if (back != typed || !none.empty()) std::abort();

  // The local echo never passes on a control byte other than BS, CR and LF.
  for (char c : telnet_local_echo(in)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 && b != '\b' && b != '\r' && b != '\n') std::abort();
  }
  return 0;
}
