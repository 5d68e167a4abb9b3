// Local terminals: the shells of this computer, and open, type, resize and close of a shell.
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "core/state.hpp"
#include "local/local_terminal.hpp"
#include "local/shell_discovery.hpp"
#include "logs/session_log_start.hpp"
#include "platform/known_folders.hpp"
#include "sessions/session_registry.hpp"
#include "util/text.hpp"

extern char** environ;

namespace zarn {
namespace {

using json = Json;

const char* const kShellGone = "Цієї оболонки на комп'ютері немає (видалили?) — відкрийте іншу";

// The user's home folder when it is one; else the shell starts where this process is.
std::filesystem::path shell_working_dir() {
  auto home = platform::user_home_dir();
  std::error_code ec;
  if (home && std::filesystem::is_directory(*home, ec)) return *home;
  return {};
}

asio::awaitable<Result<json>> local_shells(Invocation) {
  try {
    co_return shells_json(shell_discovery());
  } catch (...) {
    co_return json::array();
  }
}

asio::awaitable<Result<json>> local_open(Invocation call) {
  auto& state = call.state<AppState>();
  const std::string shell_id = call.args.text("shellId");
  const std::string id = "local-" + uuid_v4();

  // A fresh look, which the start below then finds in the cache.
  auto shells = shell_discovery();
  auto listed =
      std::find_if(shells.begin(), shells.end(), [&](const ShellInfo& s) { return s.id == shell_id; });
  // Kept for the session log until it opens, like every terminal's output.
  auto log = std::make_shared<SessionLogTee>(logs_enabled_setting(state));
  auto shell = listed != shells.end() ? std::optional<ShellInfo>(*listed) : shell_find(shell_id);
  if (!shell) {
    log->end();
    co_return std::unexpected(AppError::connection_error(kShellGone));
  }

  LocalTerminal::Open open;
  open.shell = *shell;
  open.cols = static_cast<std::uint16_t>(call.args.unsigned_number("cols"));
  open.rows = static_cast<std::uint16_t>(call.args.unsigned_number("rows"));
  open.environment = local_shell_environment(environ);
  open.working_dir = shell_working_dir();
  LocalTerminal::Sinks sinks{call.args.channel("onData"), call.args.channel("onEvent"), log,
                             [&sessions = call.state<SessionRegistry>(), id] { sessions.remove(id); }};
  auto executor = co_await asio::this_coro::executor;
  auto terminal = LocalTerminal::start(executor, std::move(open), std::move(sinks));
  if (!terminal) {
    log->end();
    co_return std::unexpected(AppError::connection_error(terminal.error()));
  }

  enter_session(call.state<SessionRegistry>(), id, std::make_shared<LocalSession>(*terminal), std::nullopt,
                *terminal);
  if (log->buffering()) {
    SessionLogSubject subject;
    subject.host = listed != shells.end() ? listed->name : shell_id;
    subject.host_id = "local:" + shell_id;
    subject.kind = "local";
    asio::co_spawn(executor, session_log_start(call.states, log, std::move(subject)), asio::detached);
  }
  co_return json(id);
}

}  // namespace

void register_local_commands(CommandRegistry& r) {
  r.add_async("local_shells", local_shells);
  r.add_async("local_open", local_open);
  const TerminalRows local{SessionKind::local, "термінал", "Термінал не приймає ввід: "};
  r.add_async("local_write", terminal_async(terminal_write, local));
  r.add_sync("local_resize", terminal_sync(terminal_resize, local));
  // The shell ends and "closed" follows.
  r.add_sync("local_close", close_session);
}

}  // namespace zarn
