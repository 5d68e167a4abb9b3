/*
 * Loads key files as text and converts certificates between their OpenSSH line and the parsed
 * form. Failures come back as an empty optional without a reason.
 */
#include "vault/engine/detail/file_texts.hpp"

#include "platform/known_folders.hpp"
#include "platform/small_file.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {
// Private key files are small; anything larger is not one.
constexpr std::size_t kMaxKeyText = 1 << 20;
}  // namespace

std::optional<std::string> key_file_text(const std::string& path) {
  auto text = platform::read_small_file(platform::expand_home(path), kMaxKeyText);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<Certificate> certificate_text_parse(std::string_view text) {
  // Two stages: the line is first read as a public key, then that key as a certificate, so either
  // can reject the text.
  const auto key = PublicKey::parse(trim(text));
  if (!key) return std::nullopt;
  return certificate_parse(*key);
}

std::string certificate_text(const Certificate& cert) {
  // Rebuilt from the type name and blob alone, so a comment on the original line is lost.
  return PublicKey{cert.type_name, cert.blob}.openssh_line();
}

}  // namespace zarn
