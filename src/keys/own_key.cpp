/*
 * Returns the one key file of a folder as a path, public line and fingerprint, making the key
 * first when nothing has that name yet. A process-wide lock keeps threads apart, and a hard link
 * settles the race with other processes. Both ways end in the same load from disk, so the caller
 * gets what the file holds and not what was just generated.
 */
#include "keys/own_key.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "keys/key_generate.hpp"
#include "platform/known_folders.hpp"
#include "platform/local_files.hpp"
#include "util/text.hpp"

namespace zarn {
namespace fs = std::filesystem;
namespace {

std::mutex& own_key_mutex() {
  static std::mutex m;
  return m;
}

// The limit counts kept characters, not bytes read: "Ann's PC" gives "AnnsPC". A name without a
// single allowed character gives an empty string, which own_key_label turns into "pc".
std::string label_of(std::string_view value) {
  std::string kept;
  for (char c : value) {
    if (kept.size() == 40) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      kept += c;
  }
  return kept;
}

std::expected<OwnKey, std::string> load(const fs::path& path) {
  auto key = key_file_decode(path.string(), std::nullopt);
  if (!key) return std::unexpected("Не вдалося прочитати ключ Zarn: " + key.error().text);
  return own_key_record(path, *key);
}

}  // namespace

std::string own_key_label() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and valid UTF-8 decides. If the filter leaves nothing of it,
    // the label is "pc" and the host name is not tried.
    if (value && is_valid_utf8(value)) return label_of(value).empty() ? "pc" : label_of(value);
  }
  const std::string host = label_of(platform::computer_name());
  return host.empty() ? "pc" : host;
}

OwnKey own_key_record(const fs::path& path, const LoadedKey& key) {
  OwnKey out;
  out.path = replace_invalid_utf8(path.string());
  out.public_key = trim(key.comment.empty() ? key.public_key.openssh_line()
                                            : key.public_key.openssh_line() + " " + key.comment);
  out.fingerprint = key.public_key.fingerprint();
  return out;
}

std::expected<OwnKey, std::string> own_key_load_or_create(const fs::path& keys_dir) {
  std::lock_guard lock(own_key_mutex());
  const fs::path path = keys_dir / "zarn_ed25519";
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as present
  // and ends as a load error, not as a new key.
  if (fs::exists(fs::symlink_status(path, ec))) return load(path);

  auto key = ed25519_key_new("zarn@" + own_key_label());
  if (!key) return std::unexpected(key.error());
  auto text = openssh_key_encode(*key);
  if (!text) return std::unexpected(std::string("the key could not be encoded"));

  if (auto made = platform::local_make_private_dirs(keys_dir.string()); !made)
    return std::unexpected(made.error());
  // Written whole under a name of its own, then linked in: another process that made the key
  // meanwhile keeps its file, and this one loads that.
  const fs::path temp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(temp.c_str());
  if (auto written = key_file_write_new(temp, text->str(), 0600); !written)
    return std::unexpected(written.error());
  const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
  // Saved at once, because the unlink that follows may overwrite errno.
  const int link_error = errno;
  ::unlink(temp.c_str());
  if (!linked && link_error != EEXIST) return std::unexpected(std::string(std::strerror(link_error)));
  if (!linked) return load(path);
  // A .pub that cannot be written changes nothing: the private file says it all.
  const fs::path pub_path = path.string() + ".pub";
  ::unlink(pub_path.c_str());
  (void)key_file_write_new(pub_path, key->public_key.openssh_line() + " " + key->comment + "\n", 0644);
  return load(path);
}

}  // namespace zarn
