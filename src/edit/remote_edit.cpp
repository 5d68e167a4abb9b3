/*
 * Opens a remote file for editing on this machine: it copies the file over SFTP into a folder of
 * its own, starts an editor on the copy and leaves a watcher to send changes back. An edit already
 * running for the same session and path is reused. Otherwise the edit enters the shared map, and
 * its watcher starts, only after the editor has opened; a failure before that removes the folder.
 * Disk and editor work goes to the blocking pool, so the task's own thread is not held up.
 */
#include "edit/remote_edit.hpp"

#include <algorithm>
#include <filesystem>

#include "core/runtime.hpp"
#include "platform/editors.hpp"
#include "platform/local_files.hpp"
#include "sessions/session_registry.hpp"
#include "sftp/remote_path.hpp"
#include "sftp/sftp_files.hpp"
#include "sftp/sftp_session.hpp"
#include "ssh/terminal_session.hpp"

namespace zarn {
namespace {

constexpr std::uint32_t kTypeMask = 0170000, kDirType = 0040000;

// The division drops any fraction, so the text names whole megabytes of 1048576 bytes.
std::string too_big_text() {
  return "Файл завеликий для редагування (більше " + std::to_string(kEditSizeLimit / 1048576) +
         " МБ) — завантажте його кнопкою «Завантажити…» на панелі SFTP";
}

// Removes the folder of an open that failed, whatever it holds by now.
struct FolderUndo {
  Runtime& runtime;
  std::string folder;
  // True while the folder still belongs to the opening. The removal has to be awaited, which a
  // destructor cannot do, so each failing path calls run() itself.
  bool armed = true;
  asio::awaitable<void> run() {
    if (!armed) co_return;
    armed = false;
    auto remove = [f = folder] {
      platform::local_remove_tree(f);
      // Runtime::blocking() stores the result in a variable, so the function must return some
      // value; the 0 means nothing.
      return 0;
    };
    co_await runtime.blocking(std::move(remove));
  }
};

}  // namespace

// The pointer is copied out under the map's lock, so the session stays alive for the caller even
// if its watcher erases the entry meanwhile.
std::expected<std::shared_ptr<EditSession>, AppError> edit_lookup(EditSessions& edits,
                                                                  const std::string& edit_id) {
  auto found = edits.with([&](auto& edits) -> std::shared_ptr<EditSession> {
    auto it = edits.find(edit_id);
    return it == edits.end() ? nullptr : it->second;
  });
  if (!found) return std::unexpected(AppError::not_found_error("редагування"));
  return found;
}

// Turns "a:b?.txt" into "a_b_.txt". A slash is not replaced, so the argument must be a single
// name, not a path.
std::string windows_safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass for control
    // characters below 0x20.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F ||
        std::string_view(":*?\"<>|\\").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '_';
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the second set of control characters.
      out += '_';
      // The two bytes are one character, so the second is skipped and one underscore stands for
      // both.
      ++i;
    } else {
      // Other UTF-8 bytes are kept, so Cyrillic names survive, as does C2 A9, whose second byte
      // lies above 9F.
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "/etc/nginx/" gives "nginx", a path without slashes gives itself, and "/" gives an empty string,
// which callers must handle.
std::string final_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Must fill the same fields as `known` in sftp_edit_open: the watcher compares the two, and a
// difference in how they are filled would look like a conflict.
asio::awaitable<SftpResult<RemoteStamp>> remote_stamp(SftpClient& client, std::string path) {
  auto attrs = co_await client.stat(std::move(path));
  if (!attrs) co_return std::unexpected(attrs.error());
  RemoteStamp stamp;
  stamp.size = attrs->size;
  if (attrs->atime_mtime) stamp.mtime = attrs->atime_mtime->second;
  co_return stamp;
}

asio::awaitable<std::expected<EditOpened, AppError>> sftp_edit_open(
    std::shared_ptr<EditSessions> edits, std::shared_ptr<SessionRegistry> sessions,
    std::filesystem::path edit_dir, Runtime& runtime, std::string session_id, std::string path,
    std::string editor, std::shared_ptr<Channel> on_event, bool binary_ok) {
  const std::string shown = final_name(path);
  const std::string reply_name = shown.empty() ? path : shown;

  // The same file of the same session is opened again from its copy, unsaved edits and all.
  auto running = edits->with([&](auto& edits) -> std::pair<std::string, std::shared_ptr<EditSession>> {
    // The map is keyed by edit id, hence the scan. Paths are compared as text, so "/a/b" and
    // "/a//b" count as two edits.
    for (const auto& [id, edit] : edits)
      if (edit->session_id == session_id && edit->remote_path == path) return {id, edit};
    return {};
  });
  if (running.second) {
    auto open = [editor, file = running.second->local_path] {
      return platform::open_in_editor(editor, file);
    };
    // Runs after the map's lock is released. A failure here leaves the folder alone, since the
    // running edit still owns it.
    auto opened = co_await runtime.blocking(std::move(open));
    if (!opened) co_return std::unexpected(AppError::invalid_error(opened.error()));
    co_return EditOpened{running.first, reply_name, path};
  }

  auto client = co_await sftp_for_session(*sessions, session_id);
  if (!client) co_return std::unexpected(client.error());
  // One id names the folder and keys the map.
  const std::string edit_id = session_marker_new();
  const std::string folder = (edit_dir / edit_id).string();
  FolderUndo undo{runtime, folder};
  auto fail = [&](AppError error) -> asio::awaitable<std::expected<EditOpened, AppError>> {
    co_await undo.run();
    co_return std::unexpected(std::move(error));
  };

  auto attrs = co_await (*client)->stat(path);
  if (!attrs) co_return co_await fail(AppError::sftp_error(attrs.error().text));
  // A mode of 0040755 masks to 0040000, a folder. A server that sends no permissions passes this
  // test.
  if (attrs->permissions && (*attrs->permissions & kTypeMask) == kDirType)
    co_return co_await fail(AppError::sftp_error("Це тека — редагувати можна лише файл"));
  if (attrs->size && *attrs->size > kEditSizeLimit)
    co_return co_await fail(AppError::sftp_error(too_big_text()));
  // Taken before the download, so if the file changes on the server meanwhile, the first upload
  // can see a conflict instead of overwriting the change.
  RemoteStamp known;
  known.size = attrs->size;
  if (attrs->atime_mtime) known.mtime = attrs->atime_mtime->second;

  auto checked = check_file_name(shown.empty() ? std::string("file") : shown);
  if (!checked) co_return co_await fail(AppError::sftp_error(checked.error()));
  const std::string local = (std::filesystem::path(folder) / windows_safe_name(*checked)).string();

  auto make = [folder] { return platform::local_make_private_dirs(folder); };
  if (auto made = co_await runtime.blocking(std::move(make)); !made)
    co_return co_await fail(AppError::sftp_error(made.error()));
  auto whole = co_await sftp_read_whole(*client, path, attrs->size, kEditSizeLimit);
  if (!whole) co_return co_await fail(AppError::sftp_error(whole.error()));
  // A server that told no size is stopped one byte past the limit.
  if (whole->too_big) co_return co_await fail(AppError::sftp_error(too_big_text()));
  if (!binary_ok) {
    // As text tools judge it: a NUL byte near the start; an editor would mangle such a file.
    const auto head =
        whole->bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(whole->bytes.size(), 8000));
    // Only the first 8000 bytes count, or fewer in a shorter file; a NUL further on goes
    // unnoticed.
    if (std::find(whole->bytes.begin(), head, 0) != head) {
      co_await undo.run();
      // Not an error: the empty id says no edit was started, and the flag says why. A call with
      // `binary_ok` skips this test.
      co_return EditOpened{{}, reply_name, path, true};
    }
  }
  auto write = [local, bytes = std::move(whole->bytes)]() -> platform::FileResult {
    auto file = platform::LocalFile::create_private(local);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write_all(bytes); !w) return w;
    // The result of closing is returned too, since a write error may surface only then.
    return file->close();
  };
  if (auto written = co_await runtime.blocking(std::move(write)); !written)
    co_return co_await fail(AppError::sftp_error(written.error()));

  // Read before the editor starts. The watcher takes it as its baseline, so even a very quick
  // first save counts as a change.
  auto stamp = [local] { return platform::local_stamp(local); };
  const auto written = co_await runtime.blocking(std::move(stamp));
  auto open = [editor, local] { return platform::open_in_editor(editor, local); };
  if (auto opened = co_await runtime.blocking(std::move(open)); !opened)
    co_return co_await fail(AppError::invalid_error(opened.error()));
  // From here the folder belongs to the edit, and its watcher decides when to remove it.
  undo.armed = false;

  auto edit = std::make_shared<EditSession>(session_id, path, local, folder);
  // Entered before the watcher is spawned, because the watcher erases this entry when it ends.
  edits->with([&](auto& map) { map[edit_id] = edit; });
  runtime.spawn(
      edit_watch(EditWatch{edits, sessions, &runtime, edit_id, edit, known, std::move(on_event), written}));
  co_return EditOpened{edit_id, reply_name, path};
}

}  // namespace zarn
