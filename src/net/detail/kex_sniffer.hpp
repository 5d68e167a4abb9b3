// What the pump reads of the plaintext key exchange as it passes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace zarn {

// Reads one side's KEXINIT of the first, still unencrypted key exchange as it passes, for
// the names of what both sides agreed on. Never a source of keys: the peer writes these bytes.
class KexSniffer {
 public:
  void feed(std::span<const unsigned char> bytes);
  bool done() const { return done_; }
  const std::optional<std::vector<unsigned char>>& server_kexinit() const { return kexinit_; }
  // The KEXINIT of whichever side was fed (the pump also feeds it the client's bytes).
  const std::optional<std::vector<unsigned char>>& kexinit() const { return kexinit_; }

 private:
  void parse();
  std::vector<unsigned char> buffer_;
  std::size_t seen_ = 0;
  bool banner_done_ = false;
  bool done_ = false;
  std::optional<std::vector<unsigned char>> kexinit_;
};

}  // namespace zarn
