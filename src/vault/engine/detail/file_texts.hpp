// The texts of host key and certificate files as payloads carry them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keys/certificate.hpp"

namespace zarn {

// The whole key file ("~/…" in the home folder), or none when it cannot be read.
std::optional<std::string> key_file_text(const std::string& path);
// A certificate given as its OpenSSH line (white space around it allowed).
std::optional<Certificate> certificate_text_parse(std::string_view text);
// "<type> <base64>", without a comment.
std::string certificate_text(const Certificate& cert);

}  // namespace zarn
