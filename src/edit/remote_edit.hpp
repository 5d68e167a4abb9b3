// Editing a remote file in an editor on this computer: the file is downloaded into a private
// folder of its own, opened in the editor the user chose, and watched; every save that has
// settled goes back to the server, unless the server's file changed meanwhile and the user
// did not insist. Events on the open's channel tell the page what happens.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "core/managed_states.hpp"
#include "platform/local_files.hpp"
#include "sftp/sftp_client.hpp"
#include "util/asio.hpp"
#include "util/guarded.hpp"

namespace zarn {

class SessionRegistry;
class Runtime;

// The largest file that is edited: bigger ones are to be downloaded instead.
inline constexpr std::uint64_t kEditSizeLimit = 52428800;

// One live edit, shared by the map of edits, its watcher and a command that just found it.
// The flags are raised by the commands and taken by the watcher, without a lock.
struct EditSession {
  EditSession(std::string session, std::string remote, std::string local, std::string folder)
      : session_id(std::move(session)),
        remote_path(std::move(remote)),
        local_path(std::move(local)),
        local_folder(std::move(folder)) {}
  const std::string session_id;    // the SSH session the file is on
  const std::string remote_path;   // exactly as the page gave it
  const std::string local_path;    // the local copy
  const std::string local_folder;  // the edit's own folder, holding the copy
  std::atomic<bool> stop{false};   // seen at the next check, never cleared
  std::atomic<bool> force{false};  // the next upload skips the check for changes on the server
  std::atomic<bool> save{false};   // upload now, without waiting for the copy to settle
};

// The edits open now, by edit id. A managed state; each watcher holds it too.
struct EditSessions : Guarded<ById<EditSession>> {};

// The edit `edit_id`; "not_found" (редагування) when there is none or it has ended.
std::expected<std::shared_ptr<EditSession>, AppError> edit_lookup(EditSessions& edits,
                                                                  const std::string& edit_id);

// `name` with "_" for each character that a Windows file name cannot hold (: * ? " < > | \)
// and each control character; as many characters as before.
std::string windows_safe_name(std::string_view name);

// The last segment of `path` between "/" that is not empty; "" when it has none.
std::string final_name(std::string_view path);

// What tells one version of the server's file from another, each part as the server sent it.
struct RemoteStamp {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> mtime;
  bool operator==(const RemoteStamp&) const = default;
};
// STAT of `path`, links followed.
asio::awaitable<SftpResult<RemoteStamp>> remote_stamp(SftpClient& client, std::string path);

// The answer of a new edit: {id, name, remote}; or, with `binary`, no edit: the file holds
// bytes no text has and was not opened, so the user can be asked first.
struct EditOpened {
  std::string id;
  std::string name;
  std::string remote;
  bool binary = false;
};

// Opens `path` of SSH session `session_id` in `editor`: the same file of the same session
// being edited already is opened again from its copy; otherwise downloaded, opened, recorded
// in the map of edits and watched, its events on `on_event`; each edit's folder is made in
// `edit_dir`. A failure leaves no folder. Unless `binary_ok`, a file whose start holds a NUL
// byte is not opened.
asio::awaitable<std::expected<EditOpened, AppError>> sftp_edit_open(
    std::shared_ptr<EditSessions> edits, std::shared_ptr<SessionRegistry> sessions,
    std::filesystem::path edit_dir, Runtime& runtime, std::string session_id, std::string path,
    std::string editor, std::shared_ptr<Channel> on_event, bool binary_ok = true);

// What a watcher is started with.
struct EditWatch {
  std::weak_ptr<EditSessions> edits;
  std::weak_ptr<SessionRegistry> sessions;
  Runtime* runtime = nullptr;
  std::string edit_id;
  std::shared_ptr<EditSession> session;
  RemoteStamp known_remote;  // the server's file as downloaded
  std::shared_ptr<Channel> on_event;
  // The copy as it was written, before the editor had it: a save the editor makes before the
  // watcher's first look is a change, not where it starts from.
  std::optional<platform::LocalStamp> written;
  std::chrono::milliseconds interval{700};
};

// Looks at the local copy every `interval` and uploads what settled or was asked for, until
// the edit is stopped or its SSH session is gone; then sends "ended", leaves the map of edits
// and removes the folder (kept when the session went with changes not uploaded).
asio::awaitable<void> edit_watch(EditWatch watch);

}  // namespace zarn
