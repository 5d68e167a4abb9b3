/*
 * Picks the KEXINIT payload out of the unencrypted start of an SSH stream that arrives in chunks
 * of any size. Bytes collect in a buffer; lines are dropped through the one starting with "SSH-",
 * then whole packets are taken off the front. A later KEXINIT replaces an earlier one, and
 * NEWKEYS, an impossible length or too much input stops the parsing.
 */
#include "net/detail/kex_sniffer.hpp"

#include <algorithm>
#include <cstdint>

#include "util/wire.hpp"

namespace zarn {
namespace {

constexpr std::size_t kSniffLimit = 512 * 1024;  // more than any honest first key exchange
constexpr std::size_t kMaxPacket = 35000;

}  // namespace

void KexSniffer::feed(std::span<const unsigned char> bytes) {
  if (done_) return;
  seen_ += bytes.size();
  if (seen_ > kSniffLimit) {
    done_ = true;
    buffer_.clear();
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  parse();
}

void KexSniffer::parse() {
  // The identification line, possibly after other lines.
  while (!banner_done_) {
    auto nl = std::find(buffer_.begin(), buffer_.end(), '\n');
    if (nl == buffer_.end()) return;
    const bool ident = buffer_.size() >= 4 && std::equal(buffer_.begin(), buffer_.begin() + 4, "SSH-");
    buffer_.erase(buffer_.begin(), nl + 1);
    banner_done_ = ident;
  }
  while (!done_ && buffer_.size() >= 5) {
    std::uint32_t length = 0;
    wire::Reader(buffer_).u32(length);
    if (length < 2 || length > kMaxPacket) {
      done_ = true;
      break;
    }
    // A partial packet stays buffered until a later feed completes it.
    if (buffer_.size() < 4 + std::size_t(length)) return;
    const unsigned padding = buffer_[4];
    if (padding + 1u > length) {
      done_ = true;
      break;
    }
    // With length 12 and padding 4, the payload is 7 bytes from offset 5, and 16 bytes leave the
    // buffer.
    std::span<const unsigned char> payload(buffer_.data() + 5, length - padding - 1);
    if (!payload.empty()) {
      const unsigned char msg = payload[0];
      if (msg == 20) {
        kexinit_.emplace(payload.begin(), payload.end());
      } else if (msg == 21) {
        done_ = true;  // NEWKEYS: everything after is encrypted
      }
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + length);
  }
  if (done_) buffer_.clear();
}

}  // namespace zarn
