/*
 * Splits the server's byte stream into terminal output and negotiation answers, and encodes typed
 * bytes for the way back. telnet_parse runs a state machine byte by byte, handing a finished WILL,
 * WONT, DO or DONT to its handler and a finished subnegotiation to subnegotiation_end. These share
 * one TelnetNegotiation, whose flags decide whether a request still needs an answer.
 * telnet_opening_offer belongs before the first parse, so that replies to the offer find its
 * options already marked. The remaining functions convert their arguments and keep no state.
 */
#include "telnet/telnet_engine.hpp"

namespace zarn {
namespace {

using namespace telnet;

constexpr unsigned char kTtypeIs = 0;
constexpr unsigned char kTtypeSend = 1;

void answer(std::string& reply, unsigned char verb, unsigned char option) {
  reply.push_back(static_cast<char>(kIac));
  reply.push_back(static_cast<char>(verb));
  reply.push_back(static_cast<char>(option));
}

// Every request is answered once per change of what was agreed: a server that repeats one
// must not make us write for every copy, or it could fill our queue without ever reading.

// WILL and WONT: whether the server may use an option. Only BINARY, ECHO and SGA are wanted.
void server_will(TelnetNegotiation& n, unsigned char option, std::string& reply) {
  if (option == kEcho) n.remote_echo = true;
  if (option != kBinary && option != kEcho && option != kSga) {
    // A second WILL 24 stops here without a reply; only a WONT 24 in between clears the flag and
    // earns a new DONT.
    if (n.will_refused[option]) return;
    n.will_refused[option] = true;
    return answer(reply, kDont, option);
  }
  // The offer already marked SGA, so the server's WILL SGA is taken as agreement and gets no
  // second DO.
  if (n.do_sent[option]) return;
  n.do_sent[option] = true;
  answer(reply, kDo, option);
}

void server_wont(TelnetNegotiation& n, unsigned char option, std::string& reply) {
  if (option == kEcho) n.remote_echo = false;
  n.will_refused[option] = false;
  // Without a DO in force there is nothing to withdraw, so the WONT needs no answer.
  if (!n.do_sent[option]) return;
  n.do_sent[option] = false;
  answer(reply, kDont, option);
}

// DO and DONT: whether the client is to use an option itself.
void server_do(TelnetNegotiation& n, unsigned char option, std::string& reply) {
  if (option != kBinary && option != kSga && option != kTtype && option != kNaws) {
    if (n.do_refused[option]) return;
    n.do_refused[option] = true;
    return answer(reply, kWont, option);
  }
  // No early return here: after the opening offer a DO NAWS needs no WILL, yet the size below must
  // still go out.
  if (!n.will_sent[option]) {
    n.will_sent[option] = true;
    answer(reply, kWill, option);
  }
  if (option == kBinary) n.binary_out = true;
  // The size goes once when reports start; every resize sends it again after that.
  if (option == kNaws && !n.naws) {
    n.naws = true;
    reply += telnet_naws(n.cols, n.rows);
  }
}

void server_dont(TelnetNegotiation& n, unsigned char option, std::string& reply) {
  n.do_refused[option] = false;
  if (option == kBinary) n.binary_out = false;
  // Clearing this stops reports on resize and lets a later DO NAWS send the current size again.
  if (option == kNaws) n.naws = false;
  if (!n.will_sent[option]) return;
  n.will_sent[option] = false;
  answer(reply, kWont, option);
}

// The body comes without its IAC SB and IAC SE framing: option first, then command. Only a
// terminal-type SEND is answered; shorter or other bodies are ignored.
void subnegotiation_end(const TelnetNegotiation& n, std::string& reply) {
  const auto& sb = n.sb;
  if (sb.size() < 2 || static_cast<unsigned char>(sb[0]) != kTtype ||
      static_cast<unsigned char>(sb[1]) != kTtypeSend)
    return;
  for (unsigned char b : {kIac, kSb, kTtype, kTtypeIs}) reply.push_back(static_cast<char>(b));
  reply += kTerminalType;
  reply.push_back(static_cast<char>(kIac));
  reply.push_back(static_cast<char>(kSe));
}

}  // namespace

std::string telnet_opening_offer(TelnetNegotiation& n) {
  n.do_sent[kSga] = true;
  n.will_sent[kNaws] = true;
  n.will_sent[kTtype] = true;
  std::string offer;
  answer(offer, kDo, kSga);
  answer(offer, kWill, kNaws);
  answer(offer, kWill, kTtype);
  return offer;
}

void telnet_parse(TelnetNegotiation& n, std::string_view chunk, std::string& output, std::string& reply) {
  for (char c : chunk) {
    const auto b = static_cast<unsigned char>(c);
    switch (n.parser) {
      case TelnetParser::data:
        if (b == kIac) {
          n.parser = TelnetParser::iac;
        } else if (b == 0 && n.after_cr) {
          // CR NUL is a bare carriage return on the wire.
          n.after_cr = false;
        } else {
          output.push_back(c);
          // CR LF passes through whole; after CR NUL the flag is already cleared, so a second NUL
          // would be output.
          n.after_cr = b == '\r';
        }
        break;
      case TelnetParser::iac:
        // The four verbs are consecutive, 251 to 254, so a range test covers them.
        if (b >= kWill && b <= kDont) {
          n.verb = b;
          n.parser = TelnetParser::option;
        } else if (b == kSb) {
          n.sb.clear();
          n.parser = TelnetParser::sb;
        } else {
          // A doubled 255 is one data byte; other two-byte commands are dropped.
          if (b == kIac) output.push_back(c);
          n.parser = TelnetParser::data;
        }
        break;
      case TelnetParser::option:
        if (n.verb == kWill)
          server_will(n, b, reply);
        else if (n.verb == kWont)
          server_wont(n, b, reply);
        else if (n.verb == kDo)
          server_do(n, b, reply);
        else
          server_dont(n, b, reply);
        n.parser = TelnetParser::data;
        break;
      case TelnetParser::sb:
        // Bytes beyond the limit are dropped, but reading goes on to IAC SE, so the rest of a long
        // body does not leak into the output.
        if (b == kIac)
          n.parser = TelnetParser::sb_iac;
        else if (n.sb.size() < kSbLimit)
          n.sb.push_back(c);
        break;
      case TelnetParser::sb_iac:
        if (b == kSe) {
          subnegotiation_end(n, reply);
          n.parser = TelnetParser::data;
        } else {
          if (b == kIac && n.sb.size() < kSbLimit) n.sb.push_back(c);
          n.parser = TelnetParser::sb;
        }
        break;
    }
  }
}

std::string telnet_escape_output(bool binary_out, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (char c : bytes) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == kIac)
      out.push_back(c);
    else if (c == '\r' && !binary_out)
      out.push_back('\n');
  }
  return out;
}

// High byte first: 80 by 24 gives 255 250 31 0 80 0 24 255 240, and a width of 255 is sent as 0
// 255 255.
std::string telnet_naws(std::uint16_t cols, std::uint16_t rows) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kNaws)};
  for (std::uint16_t v : {cols, rows})
    for (unsigned char b : {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v & 0xFF)}) {
      out.push_back(static_cast<char>(b));
      if (b == kIac) out.push_back(static_cast<char>(b));
    }
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

// Erasing steps back, overwrites with a space and steps back again. DEL is 127, so it must be
// tested before the printable range; bytes from 128 up pass, which keeps UTF-8 text intact.
std::string telnet_local_echo(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 8 || b == 127)
      out += "\b \b";
    else if (b == '\r')
      out += "\r\n";
    else if (b >= 32)
      out.push_back(c);
  }
  return out;
}

}  // namespace zarn
