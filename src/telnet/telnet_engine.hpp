// The Telnet protocol of one session without any I/O: the option negotiation state, the
// reader's byte parser with its answers, the writer's encoding of typed input, the window-size
// report and the local echo. The session owns one TelnetNegotiation and calls these from its
// own executor only, so nothing here locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

namespace telnet {
inline constexpr unsigned char kSe = 240;
inline constexpr unsigned char kBrk = 243;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kIac = 255;

inline constexpr unsigned char kBinary = 0;
inline constexpr unsigned char kEcho = 1;
inline constexpr unsigned char kSga = 3;
inline constexpr unsigned char kTtype = 24;
inline constexpr unsigned char kNaws = 31;

// What the terminal-type answer names.
inline constexpr std::string_view kTerminalType = "XTERM-256COLOR";
// Subnegotiation bodies longer than this are cut.
inline constexpr std::size_t kSbLimit = 256;
}  // namespace telnet

enum class TelnetParser : std::uint8_t { data, iac, option, sb, sb_iac };

struct TelnetNegotiation {
  TelnetParser parser = TelnetParser::data;
  unsigned char verb = 0;  // the WILL/WONT/DO/DONT waiting for its option byte
  std::string sb;          // body of the subnegotiation being read, at most kSbLimit bytes
  // A DO (resp. WILL) of this option is in force: the client asked for it or agreed to it.
  std::array<bool, 256> do_sent{};
  std::array<bool, 256> will_sent{};
  // The server's WILL (resp. DO) of this option was refused and not withdrawn since: the same
  // request again gets no second refusal.
  std::array<bool, 256> will_refused{};
  std::array<bool, 256> do_refused{};
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  bool remote_echo = false;  // the server said WILL ECHO
  bool naws = false;         // the server said DO NAWS: window-size reports are wanted
  bool binary_out = false;   // the server said DO BINARY: typed CR stays CR
  bool after_cr = false;     // the previous output byte was CR
};

// The first bytes a session writes: IAC DO SGA, IAC WILL NAWS, IAC WILL TTYPE. Marks those
// three as in force, so the usual answers to them are not answered again.
std::string telnet_opening_offer(TelnetNegotiation& n);

// Passes every byte of `chunk` through the parser (its state carries over between chunks):
// terminal output is appended to `output`, answers to the server to `reply`.
void telnet_parse(TelnetNegotiation& n, std::string_view chunk, std::string& output, std::string& reply);

// Typed or pasted bytes as they go on the wire: 255 doubled; CR sent as CR LF unless the
// client's output is binary.
std::string telnet_escape_output(bool binary_out, std::string_view bytes);

// The complete window-size subnegotiation; any size byte that is 255 is doubled.
std::string telnet_naws(std::uint16_t cols, std::uint16_t rows);

// What the tab shows of typed bytes while the server does not echo: BS and DEL erase one cell,
// CR starts a new line, other control bytes show nothing, everything from 32 up stays.
std::string telnet_local_echo(std::string_view typed);

}  // namespace zarn
