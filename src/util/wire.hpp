// SSH wire encoding (RFC 4251), the one codec every reader and writer of SSH data uses (keys,
// certificates, agent messages, key-exchange lists): a strict reader over a byte span that never
// reads past its end, and the matching writers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::wire {

using Bytes = std::span<const unsigned char>;

// Any failed read leaves the reader failed; every later read fails too.
class Reader {
 public:
  explicit Reader(Bytes b) : b_(b) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && at_ == b_.size(); }
  std::size_t at() const { return at_; }
  std::size_t left() const { return ok_ ? b_.size() - at_ : 0; }
  Bytes rest() const { return ok_ ? b_.subspan(at_) : Bytes{}; }

  bool u8(std::uint8_t& v) {
    if (!need(1)) return false;
    v = b_[at_++];
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (!need(4)) return false;
    v = (std::uint32_t{b_[at_]} << 24) | (std::uint32_t{b_[at_ + 1]} << 16) |
        (std::uint32_t{b_[at_ + 2]} << 8) | std::uint32_t{b_[at_ + 3]};
    at_ += 4;
    return true;
  }
  bool u64(std::uint64_t& v) {
    std::uint32_t hi = 0, lo = 0;
    if (!u32(hi) || !u32(lo)) return false;
    v = (std::uint64_t{hi} << 32) | lo;
    return true;
  }
  bool raw(std::size_t n, Bytes& out) {
    if (!need(n)) return false;
    out = b_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool bytes(Bytes& out) {
    std::uint32_t n = 0;
    return u32(n) && raw(n, out);
  }
  // A string without NUL bytes (names, comments, applications).
  bool text(std::string& out) {
    Bytes s;
    if (!bytes(s)) return false;
    if (std::find(s.begin(), s.end(), 0) != s.end()) return fail();
    out.assign(s.begin(), s.end());
    return true;
  }
  // A string as text over the reader's bytes, whatever it holds.
  bool view(std::string_view& out) {
    Bytes s;
    if (!bytes(s)) return false;
    out = std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
    return true;
  }
  // A comma-separated name-list; the empty string is the empty list.
  bool name_list(std::vector<std::string_view>& out) {
    std::string_view list;
    if (!view(list)) return false;
    out.clear();
    while (!list.empty()) {
      const auto comma = list.find(',');
      out.push_back(list.substr(0, comma));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    return true;
  }
  enum class Form { any, shortest };
  // A non-negative mpint (top bit of the first byte clear). `shortest` also refuses a
  // needless leading zero byte, as OpenSSH does for certificates and signatures.
  bool mpint(Bytes& out, Form form = Form::any) {
    if (!bytes(out)) return false;
    if (!out.empty() && (out[0] & 0x80)) return fail();
    if (form == Form::shortest && !out.empty() && out[0] == 0 && (out.size() == 1 || !(out[1] & 0x80)))
      return fail();
    return true;
  }

 private:
  bool need(std::size_t n) {
    if (!ok_ || b_.size() - at_ < n) return fail();
    return true;
  }
  bool fail() {
    ok_ = false;
    return false;
  }

  Bytes b_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

inline void put_u8(std::vector<unsigned char>& out, std::uint8_t v) { out.push_back(v); }
inline void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<unsigned char>(v >> shift));
}
inline void put_u64(std::vector<unsigned char>& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}
inline void put_bytes(std::vector<unsigned char>& out, Bytes b) {
  put_u32(out, static_cast<std::uint32_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}
inline void put_string(std::vector<unsigned char>& out, std::string_view s) {
  put_bytes(out, Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
}
// Unsigned big-endian bytes as an mpint: leading zeros dropped, one zero byte added when the
// top bit is set; zero is the empty mpint.
inline void put_mpint(std::vector<unsigned char>& out, Bytes magnitude) {
  while (!magnitude.empty() && magnitude.front() == 0) magnitude = magnitude.subspan(1);
  const bool pad = !magnitude.empty() && (magnitude.front() & 0x80);
  put_u32(out, static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), magnitude.begin(), magnitude.end());
}

inline Bytes as_bytes(std::string_view s) {
  return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

}  // namespace zarn::wire
