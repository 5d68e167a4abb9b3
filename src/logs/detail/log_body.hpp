// A session log's body from raw terminal output: escape sequences dropped, carriage returns
// and backspaces applied, full-screen programs left out, runs of blank lines folded into one,
// and each line stamped with the time it began. No I/O; one pass, no allocation per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

// "hh:mm:ss", local time.
using LogStamp = std::array<char, 8>;

inline constexpr std::string_view kFullScreenNotice =
    "[повноекранна програма (vim, htop, mc…) — її екран не записується]";

class LogBody {
 public:
  static constexpr std::size_t kLineLimit = 4096;
  static constexpr std::size_t kCsiLimit = 64;

  LogBody();

  // Appends to `out` every line this chunk completes: "[hh:mm:ss] text\n", or "\n" for the
  // first of a run of blank lines. A line started in this chunk gets `now`. Lines, escape
  // sequences and the full-screen state go on across chunks. The text bytes are the
  // terminal's: the redaction that follows turns broken UTF-8 into U+FFFD, which comes to the
  // same as doing it per line, since a sequence never spans the ASCII stamp and line end.
  void feed(std::span<const unsigned char> chunk, const LogStamp& now, std::string& out);
  // Ends the unfinished line, when there is one.
  void end_pending(const LogStamp& now, std::string& out);

 private:
  enum class Escape : std::uint8_t { normal, after_esc, csi, string, string_after_esc, charset };

  void normal_byte(unsigned char b, const LogStamp& now, std::string& out);
  void append(const unsigned char* bytes, std::size_t n, const LogStamp& now);
  void discard_line();
  void log_line_emit(const LogStamp& now, std::string& out);
  void csi_end(unsigned char final, const LogStamp& now, std::string& out);

  std::string line_;
  LogStamp line_time_{};
  bool has_line_time_ = false;
  bool cr_pending_ = false;
  bool full_screen_ = false;
  Escape escape_ = Escape::normal;
  std::array<char, kCsiLimit> csi_{};
  std::size_t csi_len_ = 0;
  std::uint8_t blank_run_ = 0;
};

}  // namespace zarn
