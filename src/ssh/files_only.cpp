/*
 * Guesses a server's system from its version text and watches a registered session until its
 * connection is gone. The watcher looks the session up by id on each round, so it ends quietly
 * once someone else has removed it. When it finds the connection dead, it removes the session
 * itself, forgets the host and sends the closed event.
 */
#include "ssh/files_only.hpp"

#include <array>
#include <utility>

#include "sessions/session_event.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/terminal_session.hpp"

namespace zarn {

std::optional<std::string> server_banner_os_guess(std::string_view version) {
  // Ubuntu and Raspbian before Debian: their banners name Debian too.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNeedles{{
      {"ubuntu", "ubuntu"},
      {"raspbian", "raspberrypi"},
      {"debian", "debian"},
      {"freebsd", "freebsd"},
      {"for_windows", "windows"},
      {"cisco", "cisco"},
      {"rosssh", "mikrotik"},
      {"mikrotik", "mikrotik"},
      {"forti", "fortinet"},
      {"huawei", "huawei"},
      {"junos", "juniper"},
      {"netscreen", "juniper"},
  }};
  std::string lower(version);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Table order decides: "SSH-2.0-OpenSSH_for_Windows_9.5" is lowered first, then matches
  // "for_windows" and gives "windows".
  for (const auto& [needle, key] : kNeedles)
    if (lower.find(needle) != std::string::npos) return std::string(key);
  return std::nullopt;
}

asio::awaitable<void> files_only_watch_task(SessionRegistry& sessions, std::string id,
                                            std::shared_ptr<Channel> on_event,
                                            std::chrono::milliseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    bool alive = false;
    {
      // No reference is kept between checks.
      auto session = sessions.find<SshSession>(id);
      if (!session) co_return;
      // A session without a client counts as gone too.
      alive = session->handle.client && session->handle.client->is_open();
    }
    // The session reference is already released here, so the watcher does not hold it during the
    // removal.
    if (alive) continue;
    // ssh_close may take it out at the same moment: only the one that removed it speaks.
    if (!sessions.remove(id)) co_return;
    sessions.forget_host(id);
    if (on_event) on_event->send(session_closed_event(std::nullopt));
    co_return;
  }
}

}  // namespace zarn
