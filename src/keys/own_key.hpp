// The program's own Ed25519 key, "zarn_ed25519" in the keys folder of the application data:
// made the first time it is needed, loaded every time after, never replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "keys/key_file.hpp"

namespace zarn {

struct OwnKey {
  std::string path;
  std::string public_key;  // the OpenSSH line, comment included
  std::string fingerprint;
};

// Loads the key at keys_dir/zarn_ed25519 in any format the key reader knows, without a
// passphrase ("Не вдалося прочитати ключ Zarn: …" when it cannot); makes a new unencrypted one
// ("zarn@<label>", 0600 in a 0700 folder, its .pub beside it) when nothing is there. Callers on
// any thread at once get one key: the whole operation holds one lock, and the new file appears
// under its name only whole.
std::expected<OwnKey, std::string> own_key_load_or_create(const std::filesystem::path& keys_dir);

OwnKey own_key_record(const std::filesystem::path& path, const LoadedKey& key);

// COMPUTERNAME, then HOSTNAME, then the system's host name, "pc" when none: only ASCII
// letters, digits, "-" and "_" of it, at most 40.
std::string own_key_label();

}  // namespace zarn
