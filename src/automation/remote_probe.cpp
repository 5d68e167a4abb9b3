/*
 * Runs the probe and folder scripts on a session's connection and parses what comes back.
 * remote_script_run is the shared step, and a missing connection or a failed exec both come out of
 * it as nothing. remote_probe also keeps its answer in the session's slot, which has to be locked
 * before it is read or filled.
 */
#include "automation/remote_probe.hpp"

#include "ssh/exec_collect.hpp"
#include "ssh/terminal_session.hpp"
#include "util/text.hpp"

namespace zarn {

asio::awaitable<std::optional<std::string>> remote_script_run(std::shared_ptr<SshConnection> connection,
                                                              std::string script) {
  if (!connection) co_return std::nullopt;
  auto out = co_await ssh_exec_collect(std::chrono::seconds(4), std::move(connection), std::move(script));
  if (!out) co_return std::nullopt;
  co_return replace_invalid_utf8(std::string_view(reinterpret_cast<const char*>(out->data()), out->size()));
}

asio::awaitable<RemoteInfo> remote_probe(SshSession& session) {
  if (!session.probe) co_return RemoteInfo{};
  auto slot = session.probe;
  co_await slot->lock.lock();
  AsyncMutex::Held held(slot->lock);
  // Tested under the lock, so a caller that waited while another one probed finds the answer here
  // and sends no second script.
  if (!slot->info) {
    auto out = co_await remote_script_run(session.handle.client, os_probe_script());
    slot->info = out ? remote_info_parse(*out) : RemoteInfo{};
  }
  co_return *slot->info;
}

asio::awaitable<std::optional<std::string>> remote_session_cwd(SshSession& session) {
  if (!session.terminal) co_return std::nullopt;
  auto script = cwd_finder_script(session.terminal->session_marker);
  if (!script) co_return std::nullopt;
  auto out = co_await remote_script_run(session.handle.client, std::move(*script));
  if (!out) co_return std::nullopt;
  co_return cwd_parse(*out);
}

}  // namespace zarn
