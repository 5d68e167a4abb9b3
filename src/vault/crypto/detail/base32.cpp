/*
 * Converts between bytes and Base32 text by passing bits through a small accumulator: encoding
 * adds 8 and takes 5, decoding adds 5 and takes 8. Bits already used are pushed out of the top of
 * the 32-bit buffer, so it needs no masking between steps. Encoding cannot fail, while decoding is
 * strict and may leave `out` partly filled when it returns false.
 */
#include "vault/crypto/detail/base32.hpp"

namespace zarn::detail {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int digit_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

void base32_append(std::span<const std::uint8_t> bytes, std::string& out) {
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 31]);
    }
  }
  // Left-over bits are padded with zeros on the right: 34 bytes are 272 bits, so 54 full
  // characters and one carrying the last 2 bits.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  buffer = 0;
}

bool base32_decode_exact(std::string_view text, std::span<std::uint8_t> out) {
  // Rounds up to whole characters: 34 bytes need (272 + 4) / 5 = 55. This also keeps `o` within
  // `out`.
  if (text.size() != (out.size() * 8 + 4) / 5) return false;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t o = 0;
  bool ok = true;
  for (const char c : text) {
    const int d = digit_of(c);
    if (d < 0) {
      ok = false;
      break;
    }
    buffer = (buffer << 5) | static_cast<std::uint32_t>(d);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<std::uint8_t>(buffer >> bits);
    }
  }
  // Only one text may stand for a key, so the bits past the last byte must be zero.
  if (ok && (buffer & ((1u << bits) - 1)) != 0) ok = false;
  buffer = 0;
  return ok;
}

}  // namespace zarn::detail
