// The SSH keys this computer holds, as the key views list them: the program's own key first
// (when its file exists), then the private key files of the user's ".ssh" folder. Also what a
// key file is (for the host dialog's hint) and a free name for a new key.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "keys/cert_info.hpp"
#include "keys/public_key.hpp"

namespace zarn {

struct SshKeyRow {
  std::string path;
  std::string name;
  std::string algorithm;
  std::uint32_t bits = 0;  // RSA only
  std::string fingerprint;
  std::string comment;
  std::string public_key;  // the OpenSSH line, comment included
  bool encrypted = false;
  bool zarn = false;
  std::optional<CertInfo> cert;
};
Json ssh_key_row_json(const SshKeyRow& row);

// Files a key is never looked for in, whatever they hold.
inline constexpr std::string_view kNotKeyFiles[] = {"config", "environment", "known_hosts", "known_hosts.old",
                                                    "authorized_keys"};
// The largest file that is read as a key.
inline constexpr std::uint64_t kKeyFileCap = 65536;

// The user's ".ssh" folder: the home folder joined with ".ssh", or ".ssh" when there is none.
std::filesystem::path user_ssh_dir();
// The program's own key file in the keys folder.
std::filesystem::path own_key_file(const std::filesystem::path& keys_dir);

// The row of the key file at `path`, or nothing when it is not a key that can be shown: no
// regular file, over 64 KiB, not UTF-8, an OpenSSH key that does not decode, or another file
// without a readable public half. An encrypted OpenSSH key is read without its passphrase.
std::optional<SshKeyRow> key_file_inspect(const std::filesystem::path& path, bool own, std::uint64_t now);
// The row of a key: its certificate beside it ("-cert.pub") when that certifies this key.
std::optional<SshKeyRow> ssh_key_row_build(const std::filesystem::path& path, const PublicKey& key,
                                           const std::string& comment, bool encrypted, bool own,
                                           std::uint64_t now);
// The own key (when there), then the keys of `ssh_dir` sorted by lower-cased name. Never fails.
std::vector<SshKeyRow> ssh_dir_key_scan(const std::filesystem::path& ssh_dir,
                                        const std::filesystem::path& own_key, std::uint64_t now);
// The listed key whose path is exactly `path`; "Ключ не знайдено" when none is.
std::expected<SshKeyRow, std::string> key_file_resolve(const std::filesystem::path& keys_dir,
                                                       std::string_view path, std::uint64_t now);

// What a private key file is, from its first 64 KiB: a PuTTY file by its header lines, an
// OpenSSH key without its passphrase. Nothing for any other file.
struct KeyFileInfo {
  std::string algorithm;
  bool fido2 = false;
  bool encrypted = false;
};
std::optional<KeyFileInfo> key_file_info(std::string_view path);

// A free name for a new key in `ssh_dir` ("id_ed25519", "id_ed25519_2", …), a comment
// "user@computer" and the folder.
struct KeyDefaults {
  std::string name;
  std::string comment;
  std::string dir;
};
KeyDefaults ssh_key_defaults(std::string_view kind, const std::filesystem::path& ssh_dir,
                             std::string_view user, std::string_view computer);
// Only ASCII letters, digits, "-", "_" and "." kept, lowered.
std::string sanitize_key_name(std::string_view text);

}  // namespace zarn
