// New SSH key pairs in the user's ".ssh" folder: Ed25519 or RSA 4096, written as OpenSSH files
// (the private one only the user's own, made new and never over another), optionally sealed
// with a passphrase.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "keys/key_file.hpp"
#include "keys/key_inventory.hpp"

namespace zarn {

inline constexpr const char* kKeyNameRule =
    "Назва файлу — латиниця, цифри, «_», «.» або «-» (напр. id_ed25519_work)";

// The name and comment are trimmed; `kind` is "ed25519" or "rsa". Blocks (RSA takes seconds):
// run it on the blocking pool. The answer is the new key's row, or the user's text.
std::expected<SshKeyRow, std::string> ssh_keygen_blocking(const std::filesystem::path& ssh_dir,
                                                          std::string_view name, std::string_view kind,
                                                          std::string_view comment,
                                                          std::optional<std::string_view> passphrase,
                                                          std::uint64_t now);

// A new Ed25519 pair from 32 bytes of the system's random source, with `comment`.
std::expected<DecodedKey, std::string> ed25519_key_new(std::string comment);

// `bytes` into a new file at `path` with `mode`: never over anything there, every byte flushed
// to the disk before the close. The system's text on failure.
std::expected<void, std::string> key_file_write_new(const std::filesystem::path& path, std::string_view bytes,
                                                    unsigned mode);

}  // namespace zarn
