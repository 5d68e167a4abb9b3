// Small text helpers of the item engine's messages and ids.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarn::engine_detail {

// The pattern with its first "{}" replaced by `value`.
inline std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The pattern with its first "{}" replaced by `first` and the next one after it by `second`;
// braces inside `first` stay as they are.
inline std::string fill(std::string_view pattern, std::string_view first, std::string_view second) {
  std::string out(pattern);
  auto at = out.find("{}");
  if (at == std::string::npos) return out;
  out.replace(at, 2, first);
  if (auto next = out.find("{}", at + first.size()); next != std::string::npos) out.replace(next, 2, second);
  return out;
}

// Two lower-case hex digits per byte.
inline std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace zarn::engine_detail
