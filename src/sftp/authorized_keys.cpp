/*
 * Appends a public key to the account's authorized_keys over SFTP after looking for it there. The
 * install finds the home folder, makes sure of .ssh, reads the whole file and compares its lines
 * by their first two words, so a different trailing comment does not make a key new. A write
 * happens only after the full scan finds no match.
 */
#include "sftp/authorized_keys.hpp"

#include "sftp/sftp_files.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// An authorized_keys file larger than this is not a key list a user keeps.
constexpr std::uint64_t kAuthorizedKeysCap = 16u << 20;

// `at` must be the first byte of a character inside `s`; `length` is set whether or not it is a
// space, so the caller can step over the whole character.
bool unicode_space_at(std::string_view s, std::size_t at, std::size_t* length) {
  // ASCII white space, and the multi-byte spaces trim() knows, by trimming the one character.
  const auto c = static_cast<unsigned char>(s[at]);
  // The lead byte gives the UTF-8 length: 0xC2 shifted right by 5 is 6, so two bytes; 0xE2 shifted
  // by 4 is 0xE, so three.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
  // A sequence cut off by the end of the text must not carry the caller past it.
  n = std::min(n, s.size() - at);
  *length = n;
  return trim(s.substr(at, n)).empty();
}

// Stops once `most` words are found, so the rest of a long line is not split. Runs of spaces give
// no empty words.
std::vector<std::string> words(std::string_view text, std::size_t most) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t at = 0; at < text.size() && out.size() < most;) {
    std::size_t n = 1;
    if (unicode_space_at(text, at, &n)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(at, n));
    }
    at += n;
  }
  if (!current.empty() && out.size() < most) out.push_back(std::move(current));
  return out;
}

}  // namespace

std::string key_line_identity(std::string_view text) {
  const auto w = words(text, 2);
  if (w.empty()) return "";
  return w.size() == 1 ? w[0] : w[0] + " " + w[1];
}

asio::awaitable<std::expected<bool, std::string>> authorized_keys_install(std::shared_ptr<SftpClient> client,
                                                                          std::string public_line) {
  auto home = co_await client->realpath(".");
  if (!home) co_return std::unexpected(home.error().text);
  std::string base = *home;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string folder = base + "/.ssh", file = folder + "/authorized_keys";

  auto folder_there = co_await client->stat(folder);
  if (!folder_there) {
    // Only "no such file" leads to mkdir; another stat failure, such as a denied one, ends the
    // install.
    if (folder_there.error().status != sftp::kNoSuchFile)
      co_return std::unexpected(folder_there.error().text);
    if (auto made = co_await client->mkdir(folder); !made) co_return std::unexpected(made.error().text);
  }
  SftpAttrs private_folder;
  private_folder.permissions = 0700;
  (void)co_await client->setstat(folder, private_folder);

  // Stays empty when the file is missing, which makes the scan below find nothing and the append
  // start without a newline.
  std::string content;
  auto file_there = co_await client->stat(file);
  if (file_there) {
    auto whole = co_await sftp_read_whole(client, file, file_there->size, kAuthorizedKeysCap);
    if (!whole) co_return std::unexpected(whole.error());
    if (whole->too_big) co_return std::unexpected("authorized_keys is larger than 16 MiB: " + file);
    content.assign(whole->bytes.begin(), whole->bytes.end());
    if (!is_valid_utf8(content)) co_return std::unexpected("authorized_keys is not UTF-8 text: " + file);
  } else if (file_there.error().status != sftp::kNoSuchFile) {
    co_return std::unexpected(file_there.error().text);
  }

  const std::string identity = key_line_identity(public_line);
  std::string_view rest = content;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // The last line may lack its newline; then everything left is consumed, which ends the loop.
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string trimmed = trim(line);
    // Options may stand before the key type.
    std::size_t start = trimmed.find("ssh-");
    if (start == std::string::npos) start = trimmed.find("ecdsa-");
    if (start == std::string::npos) start = trimmed.find("sk-");
    if (start == std::string::npos) start = 0;
    // With `no-pty ssh-ed25519 AAAA me`, the cut at "ssh-" leaves `ssh-ed25519 AAAA` as the
    // identity, so options don't hide a match.
    if (key_line_identity(std::string_view(trimmed).substr(start)) == identity) co_return true;
  }

  std::string append;
  // Without this newline the new key would run on from an unfinished last line and spoil both.
  if (!content.empty() && !content.ends_with('\n')) append += '\n';
  append += trim(public_line) + "\n";
  auto handle = co_await client->open_file(file, sftp::kOpenWrite | sftp::kOpenAppend | sftp::kOpenCreate);
  if (!handle) co_return std::unexpected(handle.error().text);
  auto writer = client->writer(*handle, file_there && file_there->size ? *file_there->size : 0);
  if (auto w = co_await writer->write(sftp::Bytes(append.begin(), append.end())); !w) {
    client->close_handle_later(*handle);
    co_return std::unexpected(w.error().text);
  }
  if (auto closed = co_await writer->finish_and_close(false); !closed)
    co_return std::unexpected(closed.error().text);
  SftpAttrs private_file;
  private_file.permissions = 0600;
  (void)co_await client->setstat(file, private_file);
  co_return false;
}

}  // namespace zarn
