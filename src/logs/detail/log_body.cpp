#include "logs/detail/log_body.hpp"

#include <algorithm>
#include <cstring>

namespace zarn {
namespace {

constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;

// What a line keeps: the printable ASCII bytes and every byte from 0x80 on, as they came. TAB
// is kept too, but by its own rule.
bool printable(unsigned char b) { return b >= 0x20 && b != 0x7F; }

// Whether any byte of the word is below 0x20 or is 0x7F.
bool has_control(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  const std::uint64_t del = w ^ (ones * 0x7F);
  return (below_space | ((del - ones) & ~del & highs)) != 0;
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The private modes of the alternate screen.
bool alternate_screen(std::string_view params) {
  for (std::size_t at = 0; at <= params.size();) {
    std::size_t semi = params.find(';', at);
    if (semi == std::string_view::npos) semi = params.size();
    const auto piece = params.substr(at, semi - at);
    if (piece == "1049" || piece == "1047" || piece == "47") return true;
    at = semi + 1;
  }
  return false;
}

}  // namespace

LogBody::LogBody() { line_.reserve(kLineLimit); }

void LogBody::feed(std::span<const unsigned char> chunk, const LogStamp& now, std::string& out) {
  const unsigned char* p = chunk.data();
  const std::size_t n = chunk.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    switch (escape_) {
      case Escape::normal:
        if (!cr_pending_ && !full_screen_ && printable(b)) {
          // Text comes in runs; a run goes into the line at once, up to the line limit.
          const std::size_t room = kLineLimit - line_.size();
          const std::size_t stop = i + std::min(room, n - i);
          std::size_t j = i;
          // Eight bytes at a time while none is a control byte (below 0x20) or DEL.
          for (std::uint64_t w; j + 8 <= stop && (std::memcpy(&w, p + j, 8), !has_control(w));) j += 8;
          while (j < stop && printable(p[j])) ++j;
          if (!has_line_time_) {
            line_time_ = now;
            has_line_time_ = true;
          }
          line_.append(reinterpret_cast<const char*>(p + i), j - i);
          i = j;
          if (line_.size() >= kLineLimit) log_line_emit(now, out);
          continue;
        }
        normal_byte(b, now, out);
        break;
      case Escape::after_esc:
        switch (b) {
          case '[':
            csi_len_ = 0;
            escape_ = Escape::csi;
            break;
          case 'P':
          case 'X':
          case ']':
          case '^':
          case '_':
            escape_ = Escape::string;
            break;
          case '(':
          case ')':
          case '*':
          case '+':
            escape_ = Escape::charset;
            break;
          default:
            escape_ = Escape::normal;
        }
        break;
      case Escape::csi:
        if (b >= 0x40 && b <= 0x7E) {
          escape_ = Escape::normal;
          csi_end(b, now, out);
        } else if (csi_len_ < kCsiLimit) {
          csi_[csi_len_++] = static_cast<char>(b);
        }
        break;
      case Escape::string:
        if (b == kBel) escape_ = Escape::normal;
        if (b == kEsc) escape_ = Escape::string_after_esc;
        break;
      case Escape::string_after_esc:
        escape_ = b == '\\' ? Escape::normal : Escape::string;
        break;
      case Escape::charset:
        escape_ = Escape::normal;
        break;
    }
    ++i;
  }
}

void LogBody::normal_byte(unsigned char b, const LogStamp& now, std::string& out) {
  if (cr_pending_) {
    // A second CR leaves the cursor where the first put it: "\r\r\n" (a CRLF line through a
    // terminal that turns LF into CRLF) still ends the line shown.
    if (b == '\r') return;
    cr_pending_ = false;
    if (b == '\n') {
      log_line_emit(now, out);
      return;
    }
    discard_line();  // back at the start of the line: what follows overwrites it
  }
  switch (b) {
    case kBackspace:
      if (!line_.empty()) {
        // One character: a whole UTF-8 sequence, else a single byte.
        const std::size_t size = line_.size();
        std::size_t at = size - 1;
        while (at > 0 && size - at < 4 && continuation(static_cast<unsigned char>(line_[at]))) --at;
        std::size_t len = size - at;
        if (sequence_length(static_cast<unsigned char>(line_[at])) != len) len = 1;
        line_.resize(size - len);
      }
      break;
    case '\t':
      append(&b, 1, now);
      break;
    case '\n':
      log_line_emit(now, out);
      break;
    case '\r':
      cr_pending_ = true;
      break;
    case kEsc:
      escape_ = Escape::after_esc;
      break;
    default:
      if (printable(b) && !full_screen_) append(&b, 1, now);
  }
  if (line_.size() >= kLineLimit) log_line_emit(now, out);
}

void LogBody::append(const unsigned char* bytes, std::size_t n, const LogStamp& now) {
  if (!has_line_time_) {
    line_time_ = now;
    has_line_time_ = true;
  }
  line_.append(reinterpret_cast<const char*>(bytes), n);
}

void LogBody::discard_line() {
  line_.clear();
  has_line_time_ = false;
}

void LogBody::log_line_emit(const LogStamp& now, std::string& out) {
  const bool blank = std::all_of(line_.begin(), line_.end(), [](char c) { return c == ' ' || c == '\t'; });
  if (!blank) {
    const LogStamp& at = has_line_time_ ? line_time_ : now;
    out += '[';
    out.append(at.data(), at.size());
    out += "] ";
    out += line_;
    out += '\n';
    blank_run_ = 0;
  } else {
    if (blank_run_ == 0) out += '\n';
    if (blank_run_ < 255) ++blank_run_;
  }
  discard_line();
}

void LogBody::csi_end(unsigned char final, const LogStamp& now, std::string& out) {
  if (csi_len_ == 0 || csi_[0] != '?' || (final != 'h' && final != 'l')) return;
  if (!alternate_screen(std::string_view(csi_.data() + 1, csi_len_ - 1))) return;
  if (final == 'l') {
    full_screen_ = false;
    discard_line();
    return;
  }
  if (full_screen_) return;
  if (!line_.empty()) log_line_emit(now, out);
  discard_line();
  line_.assign(kFullScreenNotice);
  log_line_emit(now, out);
  full_screen_ = true;
}

void LogBody::end_pending(const LogStamp& now, std::string& out) {
  if (!line_.empty()) log_line_emit(now, out);
}

}  // namespace zarn
