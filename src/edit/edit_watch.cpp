#include <utility>

#include "core/runtime.hpp"
#include "edit/remote_edit.hpp"
#include "platform/local_files.hpp"
#include "sftp/sftp_files.hpp"
#include "sftp/sftp_session.hpp"
#include "ssh/terminal_session.hpp"

namespace zarn {
namespace {

using Stamp = std::optional<platform::LocalStamp>;

void send_edit_event(Channel& channel, Json event) {
  try {
    channel.send(std::move(event));
  } catch (...) {
    // The page is gone or full; the watcher goes on regardless.
  }
}

Json event_of(const char* type) { return Json{{"type", type}}; }

// One watcher's own state; nothing of it is shared.
struct Watcher {
  EditWatch in;
  Stamp baseline;
  Stamp previous;
  Stamp refused;
  bool conflict = false;

  Stamp read_stamp() const { return platform::local_stamp(in.session->local_path); }
  void send(Json event) { send_edit_event(*in.on_event, std::move(event)); }
  void failed(std::string message) { send(Json{{"type", "failed"}, {"message", std::move(message)}}); }

  void forget(EditSessions& edits) {
    edits.with([&](auto& edits) {
      if (auto it = edits.find(in.edit_id); it != edits.end() && it->second == in.session) edits.erase(it);
    });
  }
  asio::awaitable<void> remove_folder() {
    auto remove = [folder = in.session->local_folder] {
      platform::local_remove_tree(folder);
      return 0;
    };
    co_await in.runtime->blocking(std::move(remove));
  }

  // One upload of the local copy, `current` the stamp this check read.
  asio::awaitable<void> upload(SshSession& ssh, const Stamp& current, bool check_conflict) {
    auto client = co_await new_sftp_client(ssh);
    if (!client) {
      refused = current;
      failed(client.error());
      co_return;
    }
    const std::string& remote = in.session->remote_path;
    auto before = co_await remote_stamp(**client, remote);
    // A file somebody deleted is simply made again.
    if (check_conflict && before && *before != in.known_remote) {
      conflict = true;
      send(event_of("conflict"));
      co_return;
    }
    conflict = false;
    send(event_of("uploading"));

    bool too_big = false;
    auto read = [path = in.session->local_path, &too_big] {
      return platform::local_read_at_most(path, kEditSizeLimit, &too_big);
    };
    auto bytes = co_await in.runtime->blocking(std::move(read));
    if (!bytes) {
      refused = current;
      failed(too_big ? std::string("Файл завеликий") : bytes.error());
      co_return;
    }
    if (auto written = co_await sftp_write_whole(*client, remote, std::move(*bytes)); !written) {
      refused = current;
      failed(written.error());
      co_return;
    }
    auto after = co_await remote_stamp(**client, remote);
    if (!after) {
      refused = current;
      failed(after.error().text);
      co_return;
    }
    in.known_remote = *after;
    baseline = current;
    refused.reset();
    send(event_of("saved"));
  }
};

}  // namespace

asio::awaitable<void> edit_watch(EditWatch watch) {
  Watcher w{std::move(watch)};
  w.baseline = w.in.written ? w.in.written : w.read_stamp();
  w.previous = w.baseline;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(w.in.interval);
    co_await timer.async_wait(asio::use_awaitable);
    const bool stop_seen = w.in.session->stop.load();
    auto edits = w.in.edits.lock();
    auto sessions = w.in.sessions.lock();
    if (!edits || !sessions) co_return;
    auto ssh = sessions->find<SshSession>(w.in.session->session_id);
    const Stamp current = w.read_stamp();
    // A copy that is gone counts as changed only at the end (below): there is nothing to send.
    const bool changed = current && current != w.baseline;

    if (!ssh) {
      w.forget(*edits);
      // Changes that never reached the server stay where the editor has them. The page hears
      // of the end once the copy is gone.
      if (!changed) co_await w.remove_folder();
      w.send(Json{{"type", "ended"}, {"unsaved", changed}});
      co_return;
    }

    const bool stable = current == w.previous;
    w.previous = current;
    const bool forced = w.in.session->force.exchange(false);
    const bool asked = w.in.session->save.exchange(false);
    if (forced) {
      co_await w.upload(*ssh, current, false);
    } else if (changed && !w.conflict) {
      if (stop_seen || asked || (stable && current != w.refused)) co_await w.upload(*ssh, current, true);
    }

    if (stop_seen) {
      const bool unsaved = w.read_stamp() != w.baseline;
      w.forget(*edits);
      co_await w.remove_folder();
      w.send(Json{{"type", "ended"}, {"unsaved", unsaved}});
      co_return;
    }
  }
}

}  // namespace zarn
