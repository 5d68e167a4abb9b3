// The session log writer on realistic terminal output (run by hand):
//   build/bench/zarn-bench-log-writer [megabytes=200] [chunk_kib=16]
// Feeds what `cat` of coloured text (a log file, a long listing, prose) shows, in chunks as a
// terminal reads them, through the writer with redaction and five saved passwords, onto a
// temporary disk folder. Reports MB/s of terminal output beside a plain copy of the same
// chunks (what the output path costs with logs off), and the transcript's size. A new log is
// opened whenever one nears the body cap, so every byte is logged.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/build_settings.hpp"
#include "core/managed_states.hpp"
#include "core/schema.hpp"
#include "core/state.hpp"
#include "logs/session_log.hpp"
#include "settings/device_settings.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using Steady = std::chrono::steady_clock;

// Deterministic text: the same bytes on every run.
std::string terminal_text(std::size_t bytes) {
  static const char* const words[] = {"the",   "server",     "request", "handled", "in",
                                      "key",   "value",      "session", "ошибка",  "журнал",
                                      "token", "config",     "path",    "user",    "returned",
                                      "retry", "connection", "timeout", "ok",      "—"};
  static const char* const levels[] = {"\x1b[32mINFO\x1b[0m ", "\x1b[33mWARN\x1b[0m ",
                                       "\x1b[1;31mERROR\x1b[0m", "\x1b[36mDEBUG\x1b[0m"};
  std::string out;
  out.reserve(bytes + 256);
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  char buf[256];
  while (out.size() < bytes) {
    const auto kind = next() % 10;
    if (kind < 5) {  // a log file line
      std::snprintf(buf, sizeof buf,
                    "2024-06-10T14:%02u:%02u.%03uZ %s [worker-%u] GET /api/v1/items?page=%u %u %ums\r\n",
                    unsigned(next() % 60), unsigned(next() % 60), unsigned(next() % 1000), levels[next() % 4],
                    unsigned(next() % 16), unsigned(next() % 100), next() % 7 == 0 ? 404u : 200u,
                    unsigned(next() % 900));
      out += buf;
    } else if (kind < 8) {  // ls --color -l
      std::snprintf(buf, sizeof buf, "%s  2 anna staff %6u Jun 10 14:03 \x1b[01;%um%s-%04u.%s\x1b[0m\r\n",
                    next() % 3 ? "-rw-r--r--" : "drwxr-xr-x", unsigned(next() % 999999),
                    next() % 2 ? 34u : 32u, words[next() % 20], unsigned(next() % 10000),
                    next() % 2 ? "txt" : "log");
      out += buf;
    } else {  // prose
      const auto n = 6 + next() % 14;
      for (std::uint64_t i = 0; i < n; ++i) {
        out += words[next() % 20];
        out += ' ';
      }
      out += "\r\n";
    }
  }
  out.resize(bytes);
  return out;
}

void add_host_with_secret(AppState& app, test::MemoryCredentialStore& store, int i) {
  const std::string id = "h" + std::to_string(i);
  app.db.with([&](Database& db) {
    auto st = db.prepare(
        "INSERT INTO hosts (id, name, hostname, username, auth_type, created_at, has_secret) "
        "VALUES (?1, ?1, 'example.test', 'u', 'password', 1, 1)");
    st->bind(1, id);
    (void)st->run();
  });
  store.put(build::app_id, "host:" + id, "saved-password-" + std::to_string(i * 7919));
}

int run(std::size_t megabytes, std::size_t chunk_kib) {
  test::TempDir dir;
  auto db = Database::open_memory();
  if (!db || !migrate_schema(*db)) return 1;
  AppState app(std::move(*db), dir.path());
  const LogState log_state{dir.path() / "logs"};
  app.db.with([](Database& db) { (void)set_device_setting(db, "logs_enabled", "1"); });
  ManagedStates states;
  auto store = std::make_shared<test::MemoryCredentialStore>();
  states.place<platform::CredentialStore>(store);
  for (int i = 0; i < 5; ++i) add_host_with_secret(app, *store, i);

  const std::size_t total = megabytes * 1'000'000;
  const std::size_t chunk = chunk_kib * 1024;
  // One 20 MB text, read from shifting offsets so chunks do not repeat.
  const std::string text = terminal_text(20'000'000 + 4093);
  auto piece = [&](std::size_t done) {
    const std::size_t at = (done * 7) % (text.size() - chunk);
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data() + at), chunk);
  };

  // Logs off: the output path only hands the chunk on.
  std::vector<unsigned char> sink(chunk);
  auto t0 = Steady::now();
  for (std::size_t done = 0; done < total; done += chunk) {
    const auto p = piece(done);
    std::memcpy(sink.data(), p.data(), p.size());
    asm volatile("" : : "r"(sink.data()) : "memory");
  }
  const double copy_s = std::chrono::duration<double>(Steady::now() - t0).count();

  std::uintmax_t logged = 0;
  std::size_t logs = 0;
  std::size_t since_open = 0;
  std::shared_ptr<SessionLogWriter> log;
  auto close_log = [&] {
    if (!log) return;
    std::lock_guard lock(log->lock());
    log->finish();
    log.reset();
  };
  t0 = Steady::now();
  const std::clock_t cpu0 = std::clock();
  for (std::size_t done = 0; done < total; done += chunk) {
    if (!log || since_open > 45'000'000) {
      close_log();
      log = session_log_open(states, app, log_state, "bench", "h0", "ssh", std::nullopt, std::nullopt);
      if (!log) return 1;
      ++logs;
      since_open = 0;
    }
    std::lock_guard lock(log->lock());
    log->write(piece(done));
    since_open += chunk;
  }
  close_log();
  const double log_s = std::chrono::duration<double>(Steady::now() - t0).count();
  const double cpu_s = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  for (const auto& e : std::filesystem::directory_iterator(log_state.logs_dir)) logged += e.file_size();

  const double mb = static_cast<double>(total) / 1e6;
  std::printf("terminal output: %.0f MB in %zu KiB chunks, %zu logs, %.1f MB written\n", mb, chunk_kib, logs,
              static_cast<double>(logged) / 1e6);
  std::printf("logs off (copy):  %8.1f MB/s\n", mb / copy_s);
  std::printf("logs on (writer): %8.1f MB/s  (%.2f s; %.1f MB per CPU second)\n", mb / log_s, log_s,
              mb / cpu_s);
  return 0;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::size_t chunk_kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16;
  return zarn::run(megabytes, chunk_kib);
}
