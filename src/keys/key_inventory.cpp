/*
 * Turns key files on disk into rows to list, tells what a given key file is, and proposes a name
 * for a new one. A scan visits the program's own key and the folder, key_file_inspect finds the
 * public key and comment of each file, and ssh_key_row_build adds bits, fingerprint and
 * certificate. Nothing is cached, so key_file_resolve scans afresh on each call. A file that can't
 * be read as a key is left out of the list without an error.
 */
#include "keys/key_inventory.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "keys/key_file.hpp"
#include "platform/known_folders.hpp"
#include "platform/small_file.hpp"
#include "util/text.hpp"
#include "util/wire.hpp"

namespace zarn {
namespace fs = std::filesystem;
namespace {

// A file name may hold any bytes, while a row carries valid UTF-8. key_file_resolve compares paths
// in this replaced form.
std::string path_text(const fs::path& p) { return replace_invalid_utf8(p.string()); }

// stat follows links, so a link to a key file counts as one; `size` is written only on success.
bool regular_file(const fs::path& p, std::uint64_t* size = nullptr) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// The file whole as UTF-8 text, at most the key cap; nothing otherwise.
std::optional<std::string> utf8_file(const fs::path& p) {
  auto text = platform::read_small_file(p, kKeyFileCap);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The size in bits of an ssh-rsa key's modulus; 0 for other keys.
std::uint32_t rsa_bits(const PublicKey& key) {
  if (key.algorithm != "ssh-rsa") return 0;
  wire::Reader r(key.blob);
  std::string name;
  wire::Bytes e, n;
  if (!r.text(name) || !r.bytes(e) || !r.bytes(n)) return 0;
  std::size_t at = 0;
  while (at < n.size() && n[at] == 0) ++at;
  if (at == n.size()) return 0;
  // A modulus with its top bit set has a zero byte in front, skipped above. For 4096 bits n has
  // 513 bytes and `at` is 1: 511 * 8 = 4088, and a top byte of 0x80 or more adds 8.
  std::uint32_t bits = static_cast<std::uint32_t>(n.size() - at - 1) * 8;
  for (unsigned char top = n[at]; top; top >>= 1) ++bits;
  return bits;
}

std::optional<PublicKey> public_half(const fs::path& key_path, std::string* comment) {
  auto text = utf8_file(key_path.string() + ".pub");
  if (!text) return std::nullopt;
  const std::string line = trim(*text);
  auto key = PublicKey::parse(line);
  if (key && comment) {
    // "<algorithm> <base64> <comment…>": the comment is whatever follows the second field.
    const auto first = line.find_first_of(" \t");
    // For "ssh-rsa AAAA me@pc" `first` is 7, `blob_at` 8 and `after` 12, which leaves "me@pc".
    const auto blob_at = line.find_first_not_of(" \t", first);
    const auto after = line.find_first_of(" \t", blob_at);
    *comment = after == std::string::npos ? std::string() : trim(std::string_view(line).substr(after));
  }
  return key;
}

std::string lowered(const std::string& name) {
  gchar* down = g_utf8_strdown(name.c_str(), static_cast<gssize>(name.size()));
  std::string out = down ? down : name;
  g_free(down);
  return out;
}

}  // namespace

Json ssh_key_row_json(const SshKeyRow& row) {
  return Json{{"path", row.path},
              {"name", row.name},
              {"algorithm", row.algorithm},
              {"bits", row.bits},
              {"fingerprint", row.fingerprint},
              {"comment", row.comment},
              {"public_key", row.public_key},
              {"encrypted", row.encrypted},
              {"zarn", row.zarn},
              {"cert", row.cert ? cert_info_json(*row.cert) : Json(nullptr)}};
}

fs::path user_ssh_dir() {
  auto home = platform::user_home_dir();
  return home ? *home / ".ssh" : fs::path(".ssh");
}

fs::path own_key_file(const fs::path& keys_dir) { return keys_dir / "zarn_ed25519"; }

std::optional<SshKeyRow> ssh_key_row_build(const fs::path& path, const PublicKey& key,
                                           const std::string& comment, bool encrypted, bool own,
                                           std::uint64_t now) {
  if (!path.has_filename()) return std::nullopt;
  SshKeyRow row;
  row.path = path_text(path);
  row.name = path_text(path.filename());
  row.algorithm = key.algorithm;
  row.bits = rsa_bits(key);
  row.fingerprint = key.fingerprint();
  // A comment decoded from a private key can hold bytes that aren't UTF-8, even though the file
  // around it is valid text.
  row.comment = utf8_valid_prefix(comment);
  row.public_key = trim(row.comment.empty() ? key.openssh_line() : key.openssh_line() + " " + row.comment);
  row.encrypted = encrypted;
  row.zarn = own;
  const fs::path cert_path = path.string() + "-cert.pub";
  if (regular_file(cert_path)) {
    auto cert = cert_file_read(cert_path.string());
    // A certificate for another key is ignored, and the row is still returned without one.
    if (cert && cert->public_key == key) row.cert = cert_info_build(*cert, cert_path.string(), now);
  }
  return row;
}

std::optional<SshKeyRow> key_file_inspect(const fs::path& path, bool own, std::uint64_t now) {
  std::uint64_t size = 0;
  if (!regular_file(path, &size) || size > kKeyFileCap) return std::nullopt;
  auto text = utf8_file(path);
  if (!text) return std::nullopt;
  const std::string body = trim(*text);
  if (body.starts_with(kOpensshKeyBegin)) {
    auto header = openssh_key_peek(body);
    if (!header) return std::nullopt;
    std::string comment;
    if (!header->encrypted()) {
      // The header alone would give the public key; decoding the whole also yields the comment and
      // keeps out a key damaged further on.
      auto decoded = openssh_key_decode(body, std::nullopt);
      if (!decoded) return std::nullopt;
      comment = decoded->comment;
    }
    // An encrypted key keeps its comment inside the sealed part: the public half tells it.
    if (comment.empty()) public_half(path, &comment);
    return ssh_key_row_build(path, header->public_key, comment, header->encrypted(), own, now);
  }
  // Other formats are not parsed here, so the public key comes from the ".pub" file beside them,
  // and without it there is no row.
  std::string comment;
  auto key = public_half(path, &comment);
  if (!key) return std::nullopt;
  // The word stands in both encrypted PEM forms: "Proc-Type: 4,ENCRYPTED" and "BEGIN ENCRYPTED
  // PRIVATE KEY".
  return ssh_key_row_build(path, *key, comment, text->find("ENCRYPTED") != std::string::npos, own, now);
}

std::vector<SshKeyRow> ssh_dir_key_scan(const fs::path& ssh_dir, const fs::path& own_key, std::uint64_t now) {
  std::vector<SshKeyRow> rows;
  std::error_code ec;
  if (fs::exists(own_key, ec))
    if (auto row = key_file_inspect(own_key, true, now)) rows.push_back(std::move(*row));
  std::vector<SshKeyRow> found;
  // With `ec` nothing throws: a missing folder gives no rows, and an error midway ends the loop
  // with the rows found so far.
  for (fs::directory_iterator it(ssh_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (name.ends_with(".pub") || std::ranges::find(kNotKeyFiles, name) != std::end(kNotKeyFiles)) continue;
    if (auto row = key_file_inspect(it->path(), false, now)) found.push_back(std::move(*row));
  }
  std::vector<std::pair<std::string, std::size_t>> order;
  // Each name is lowered once and paired with its index, so the sort moves small pairs and not
  // whole rows. Names that differ only in case keep the folder's order.
  for (std::size_t i = 0; i < found.size(); ++i) order.emplace_back(lowered(found[i].name), i);
  std::ranges::stable_sort(order, {}, &std::pair<std::string, std::size_t>::first);
  for (const auto& [_, i] : order) rows.push_back(std::move(found[i]));
  return rows;
}

std::expected<SshKeyRow, std::string> key_file_resolve(const fs::path& keys_dir, std::string_view path,
                                                       std::uint64_t now) {
  // Only a path the scan itself lists can match, so a caller can't use this to reach a file
  // elsewhere.
  for (auto& row : ssh_dir_key_scan(user_ssh_dir(), own_key_file(keys_dir), now))
    if (row.path == path) return std::move(row);
  return std::unexpected(std::string("Ключ не знайдено"));
}

std::optional<KeyFileInfo> key_file_info(std::string_view path) {
  std::ifstream in(trim(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kKeyFileCap, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is normal here; only badbit is
  // an error, and gcount gives the true length.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::string text = replace_invalid_utf8(bytes);
  // For text of nothing but whitespace the search gives npos, and min turns that into the full
  // size, so everything is erased.
  text.erase(0, std::min(text.size(), text.find_first_not_of(" \t\r\n\v\f")));
  constexpr std::string_view kPutty = "PuTTY-User-Key-File-";
  if (text.starts_with(kPutty)) {
    // "PuTTY-User-Key-File-3: ssh-ed25519" leaves "3: ssh-ed25519", and the part after the colon
    // is the algorithm.
    std::string_view first = std::string_view(text).substr(kPutty.size());
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    const auto colon = first.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    KeyFileInfo info;
    info.algorithm = trim(first.substr(colon + 1));
    info.fido2 = info.algorithm.starts_with("sk-");
    std::string_view rest = text;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      // The extra 1 is the newline; the last line may lack it, so the step is held to what
      // remains.
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (line.starts_with("Encryption:")) {
        // 11 is the length of "Encryption:". The trim also drops a carriage return, which would
        // otherwise make "none" look encrypted.
        info.encrypted = trim(line.substr(11)) != "none";
        break;
      }
    }
    return info;
  }
  auto header = openssh_key_peek(trim(text));
  if (!header) return std::nullopt;
  return KeyFileInfo{
      header->public_key.algorithm,
      header->public_key.algorithm == kSkEd25519 || header->public_key.algorithm == kSkEcdsaP256,
      header->encrypted()};
}

std::string sanitize_key_name(std::string_view text) {
  std::string out;
  // Other characters are dropped, not replaced: "My PC-1" becomes "mypc-1", and a name wholly in
  // Cyrillic becomes empty.
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')
      out += c;
    else if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

KeyDefaults ssh_key_defaults(std::string_view kind, const fs::path& ssh_dir, std::string_view user,
                             std::string_view computer) {
  const std::string base = kind == "rsa" ? "id_rsa" : "id_ed25519";
  // The same test as in ssh_keygen_blocking: both names must be unused, dangling links included.
  // Nothing is reserved, so the name is checked again when the key is made.
  auto free = [&](const std::string& name) {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(ssh_dir / name, ec)) &&
           !fs::exists(fs::symlink_status(ssh_dir / (name + ".pub"), ec));
  };
  KeyDefaults d;
  for (int n = 1; n <= 99 && d.name.empty(); ++n) {
    const std::string candidate = n == 1 ? base : base + "_" + std::to_string(n);
    if (free(candidate)) d.name = candidate;
  }
  if (d.name.empty()) {
    // Reached when the plain name and "_2" to "_99" are all taken. Without hyphens the UUID has 32
    // characters, so "id_ed25519_" and it make 43, within the 64 that name_allowed accepts.
    std::string id = uuid_v4();
    std::erase(id, '-');
    d.name = base + "_" + id;
  }
  const std::string u = sanitize_key_name(user), c = sanitize_key_name(computer);
  // Without a usable user name the computer is left out too; "User" and "My PC" give "user@mypc".
  d.comment = u.empty() ? "zarn" : c.empty() ? u : u + "@" + c;
  d.dir = path_text(ssh_dir);
  return d;
}

}  // namespace zarn
