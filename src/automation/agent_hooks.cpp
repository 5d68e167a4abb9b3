/*
 * Reads the settings file of the remote home folder over SFTP, patches its JSON text and writes it
 * back. In agent_hooks_apply the old text, if there is one, and `set` decide how far a call goes:
 * report only, stop because nothing would change, or write. The backup comes before the new text,
 * and both go through remote_write_file. The final answer is judged from the patched text, not
 * from a second read of the server.
 */
#include "automation/agent_hooks.hpp"

#include "automation/claude_hooks.hpp"
#include "sftp/remote_path.hpp"
#include "sftp/sftp_files.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// A settings file is a few kilobytes; anything near this is not one.
constexpr std::uint64_t kSettingsLimit = 4u << 20;
// Owner read and write only; used when there is no earlier mode to carry over.
constexpr std::uint32_t kNewFileMode = 0600;

}  // namespace

asio::awaitable<std::expected<void, std::string>> remote_write_file(std::shared_ptr<SftpClient> client,
                                                                    std::string path, std::string bytes,
                                                                    std::uint32_t mode) {
  SftpAttrs attrs;
  attrs.permissions = mode;
  // The mode goes with the open, so a new file is never readable by others, even briefly.
  auto handle =
      co_await client->open_file(path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate, attrs);
  if (!handle) co_return std::unexpected(handle.error().text);
  auto writer = client->writer(*handle);
  auto written = co_await writer->write(sftp::Bytes(bytes.begin(), bytes.end()));
  // The close runs before either result is looked at, so a failed write does not skip it. The
  // write's error is then reported ahead of the close's.
  auto closed = co_await writer->finish_and_close(true);
  if (!written) co_return std::unexpected(written.error().text);
  if (!closed) co_return std::unexpected(closed.error().text);
  // The mode sent with an open counts for a file it creates: one that already existed keeps its
  // old mode, and a server's umask may narrow a new one. Hence it is set again here.
  co_await client->setstat(path, attrs);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<Result<bool>> agent_hooks_apply(std::shared_ptr<SftpClient> client, std::optional<bool> set) {
  auto home = co_await sftp_home_dir(*client);
  if (!home) co_return std::unexpected(AppError::sftp_error(home.error().text));
  const std::string folder = join_remote_path(*home, ".claude");
  const std::string settings = join_remote_path(folder, "settings.json");
  const std::string backup = settings + ".zarn-bak";

  auto attrs = co_await client->stat(settings);
  std::optional<std::string> text;
  if (attrs) {
    auto whole = co_await sftp_read_whole(client, settings, attrs->size, kSettingsLimit);
    if (!whole) co_return std::unexpected(AppError::sftp_error(whole.error()));
    if (whole->too_big)
      co_return std::unexpected(AppError::sftp_error("~/.claude/settings.json не прочитано: файл завеликий"));
    std::string content(whole->bytes.begin(), whole->bytes.end());
    if (!is_valid_utf8(content))
      co_return std::unexpected(
          AppError::sftp_error("~/.claude/settings.json не прочитано: текст не в UTF-8"));
    text = std::move(content);
  }
  if (!set) co_return text&& agent_hooks_installed(*text);

  auto patched = claude_settings_patch(text, *set);
  if (!patched) co_return std::unexpected(AppError::invalid_error(patched.error()));
  // Removing hooks from a file that does not exist must not create the folder or an empty settings
  // file.
  if (!text && !*set) co_return false;
  // An unchanged text is not written, which also keeps the backup of an earlier change from being
  // overwritten with the current content.
  if (text && *patched == *text) co_return agent_hooks_installed(*patched);

  // The mask drops the file type bits that a stat reports along with the permissions: 0100644
  // becomes 0644.
  const std::uint32_t mode = attrs && attrs->permissions ? (*attrs->permissions & 07777) : kNewFileMode;
  // A new file needs its folder, while an existing one needs its copy; if either step fails, the
  // settings file has not been touched.
  if (!text) {
    if (auto made = co_await sftp_mkdir_all(*client, folder); !made)
      co_return std::unexpected(AppError::sftp_error(made.error()));
  } else if (auto saved = co_await remote_write_file(client, backup, *text, mode); !saved) {
    co_return std::unexpected(
        AppError::sftp_error("Не вдалося зберегти копію settings.json: " + saved.error()));
  }
  // Written beside the file and renamed over it, so a dropped connection cannot leave half a
  // settings file; a server without the rename gets the file written in place.
  const std::string part = settings + ".zarn-tmp";
  // Stays false when the extension is missing, the temporary file cannot be written or the rename
  // fails; each of these leads to the write in place below.
  bool replaced = false;
  if (client->has_extension("posix-rename@openssh.com")) {
    if (co_await remote_write_file(client, part, *patched, mode)) {
      replaced = static_cast<bool>(co_await client->posix_rename(part, settings));
      if (!replaced) co_await client->remove(part);
    }
  }
  if (!replaced) {
    if (auto written = co_await remote_write_file(client, settings, *patched, mode); !written)
      co_return std::unexpected(
          AppError::sftp_error("Не вдалося записати ~/.claude/settings.json: " + written.error()));
  }
  co_return agent_hooks_installed(*patched);
}

}  // namespace zarn
