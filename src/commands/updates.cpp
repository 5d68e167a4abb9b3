// update_check and update_install: the feed of this build, the pending release in
// UpdateState, the download with its progress, and the switch to the new executable.
#include <utility>

#include "commands/registry.hpp"
#include "core/app_context.hpp"
#include "core/result.hpp"
#include "platform/self_update.hpp"
#include "updates/feed.hpp"
#include "updates/updater.hpp"

namespace zarn {
namespace {

using json = Json;

constexpr std::string_view kCheckFailed = "Не вдалося перевірити оновлення: ";
constexpr std::string_view kInstallFailed = "Не вдалося встановити оновлення: ";

// Both sources are optional: without an AppContext or an UpdateTestTrust the matching fields keep
// their defaults.
UpdaterSettings settings_of(const Invocation& call) {
  UpdaterSettings s;
  // The comma operator puts both assignments under the one if, so feed and pubkey are set together
  // or not at all.
  if (auto ctx = call.states.get<AppContext>()) s.feed = ctx->update_feed, s.pubkey = ctx->update_pubkey;
  if (auto trust = call.states.get<UpdateTestTrust>()) s.ca_file = trust->ca_file;
  return s;
}

std::string running_version(const Invocation& call) {
  auto ctx = call.states.get<AppContext>();
  return ctx ? ctx->version : std::string();
}

json info_of(const FoundUpdate& u) {
  json out;
  out["version"] = u.version;
  out["current"] = u.current;
  // Missing notes and date become explicit nulls, so the reply has the same four keys for each
  // release.
  out["notes"] = u.notes ? json(*u.notes) : json(nullptr);
  out["date"] = u.date ? json(*u.date) : json(nullptr);
  return out;
}

asio::awaitable<Result<json>> update_check(Invocation call) {
  // Settings and version are read before the thread starts; the job captures copies and does not
  // touch the call.
  auto settings = settings_of(call);
  auto current = running_version(call);
  // Named: g++ 12 moves the temporaries of a co_await expression byte by byte.
  auto job = [settings, current] { return check_for_update(settings, current); };
  auto found = co_await run_on_own_thread(std::move(job));
  if (!found)
    co_return std::unexpected(AppError::connection_error(std::string(kCheckFailed) + found.error()));
  std::shared_ptr<const FoundUpdate> pending;
  if (*found) pending = std::make_shared<const FoundUpdate>(**found);
  // A successful check with nothing new stores null and so drops a release found earlier. A failed
  // check returned above and leaves the slot as it was.
  call.state<UpdateState>().found.with([&](auto& slot) { slot = pending; });
  co_return pending ? info_of(*pending) : json(nullptr);
}

// Nothing is written before the package's signature has been checked; on success the process
// becomes the new program and this never answers.
asio::awaitable<Result<json>> update_install(Invocation call) {
  // Takes the release out of the slot in one locked step, so two installs cannot get the same one.
  // After a failed install the slot stays empty, and a new check is needed before the next try.
  auto pending =
      call.state<UpdateState>().found.with([](auto& slot) { return std::exchange(slot, nullptr); });
  if (!pending)
    co_return std::unexpected(
        AppError::connection_error(std::string(kCheckFailed) + "спершу перевірте оновлення"));
  auto progress = call.args.channel("onProgress");
  auto settings = settings_of(call);
  auto job = [settings, pending, progress]() -> std::expected<void, std::string> {
    // Resolved before the download, so a failure here costs no transfer.
    auto exe = platform::running_executable();
    if (!exe) return std::unexpected(exe.error());
    std::uint64_t downloaded = 0;
    DownloadEvents events{[&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
                            // Chunks are sizes to add up: 1000 and then 500 report 1000 and 1500.
                            // The total is null when it is not known.
                            downloaded += chunk;
                            json e;
                            e["kind"] = "downloading";
                            e["downloaded"] = downloaded;
                            e["total"] = total ? json(*total) : json(nullptr);
                            progress->send(std::move(e));
                          },
                          [&] {
                            progress->send(json{{"kind", "installing"}});
                          }};
    auto package = download_update(settings, *pending, events);
    if (!package) return std::unexpected(package.error());
    // Reached only with a complete download; earlier failures return before the executable is
    // replaced.
    if (auto replaced = platform::replace_file(*exe, *package); !replaced)
      return std::unexpected(replaced.error());
    // Control comes back from restart_as only when the restart failed, so its result is wrapped as
    // an error without a test.
    return std::unexpected(platform::restart_as(*exe));
  };
  auto done = co_await run_on_own_thread(std::move(job));
  // Each return of the job carries an error, which is why done.error() is read unchecked.
  co_return std::unexpected(AppError::connection_error(std::string(kInstallFailed) + done.error()));
}

}  // namespace

void register_update_commands(CommandRegistry& r) {
  r.add_async("update_check", update_check);
  r.add_async("update_install", update_install);
}

}  // namespace zarn
