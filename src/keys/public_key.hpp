// An OpenSSH public key as its text line and its wire blob carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// An OpenSSH public key: the algorithm name and the key blob. Comments never count.
struct PublicKey {
  std::string algorithm;
  std::vector<unsigned char> blob;

  // "<algorithm> <base64 blob> [comment]"; the blob must name the same algorithm.
  static std::optional<PublicKey> parse(std::string_view line);
  // "<algorithm> <base64 blob>", without a comment.
  std::string openssh_line() const;
  // "SHA256:" and the unpadded Base64 of the blob's SHA-256, as `ssh-keygen -l` prints it.
  std::string fingerprint() const;

  bool operator==(const PublicKey&) const = default;
};

}  // namespace zarn
