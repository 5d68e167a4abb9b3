// Local terminals: the shells of this computer, and open, type, resize and close of a shell.
#include "app/state.hpp"
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "local/local_terminal.hpp"
#include "local/shell_discovery.hpp"
#include "logs/session_log_start.hpp"
#include "platform/known_folders.hpp"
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
                             [&state, id] { state.sessions.remove(id); }};
  auto executor = co_await asio::this_coro::executor;
  auto terminal = LocalTerminal::start(executor, std::move(open), std::move(sinks));
  if (!terminal) {
    log->end();
    co_return std::unexpected(AppError::connection_error(terminal.error()));
  }

  auto record = std::make_shared<LocalSession>();
  record->terminal = *terminal;
  enter_session(state, id, record, std::nullopt, *terminal);
  if (log->buffering()) {
    SessionLogSubject subject;
    subject.host = listed != shells.end() ? listed->name : shell_id;
    subject.host_id = "local:" + shell_id;
    subject.kind = "local";
    asio::co_spawn(executor, session_log_start(call.states, log, std::move(subject)), asio::detached);
  }
  co_return json(id);
}

asio::awaitable<Result<json>> local_write(Invocation call) {
  auto session = live_session<LocalSession>(call.state<AppState>(), call.args.text("sessionId"), "термінал");
  if (!session) co_return std::unexpected(session.error());
  std::string data = call.args.text("data");
  auto written = co_await (*session)->terminal->write(std::move(data));
  if (!written)
    co_return std::unexpected(AppError::connection_error("Термінал не приймає ввід: " + written.error()));
  co_return nullptr;
}

Result<json> local_resize(Invocation& call) {
  auto session = live_session<LocalSession>(call.state<AppState>(), call.args.text("sessionId"), "термінал");
  if (!session) return std::unexpected(session.error());
  auto done = (*session)->terminal->resize_now(static_cast<std::uint32_t>(call.args.unsigned_number("cols")),
                                               static_cast<std::uint32_t>(call.args.unsigned_number("rows")));
  if (!done) return std::unexpected(AppError::connection_error(done.error()));
  return nullptr;
}

}  // namespace

void register_local_commands(CommandRegistry& r) {
  r.add_async("local_shells", local_shells);
  r.add_async("local_open", local_open);
  r.add_async("local_write", local_write);
  r.add_sync("local_resize", local_resize);
  // The shell ends and "closed" follows.
  r.add_sync("local_close", close_session);
}

}  // namespace zarn
