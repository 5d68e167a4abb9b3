// The session log file: opening it with its header, turning each chunk of output into redacted
// lines written at once, the size cap, and the end marker.
#include "logs/session_log.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

#include "core/managed_states.hpp"
#include "core/state.hpp"
#include "logs/detail/log_body.hpp"
#include "logs/log_redact.hpp"
#include "logs/log_store.hpp"
#include "logs/log_who.hpp"
#include "platform/local_files.hpp"
#include "platform/local_time.hpp"
#include "secrets/saved_secrets.hpp"
#include "secrets/secret_store.hpp"
#include "settings/device_settings.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kCapNotice = "\n— журнал досяг 50 МБ, запис зупинено —\n";

LogStamp log_time_hms(std::int64_t unix_seconds) {
  const auto t = platform::local_time(unix_seconds);
  LogStamp s;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  std::copy_n(text, s.size(), s.begin());
  return s;
}

// "%Y-%m-%d %H:%M:%S", local time.
std::string date_time_of(std::int64_t unix_seconds) {
  const auto t = platform::local_time(unix_seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

// The open file behind an 8 KiB buffer.
class LogFile {
 public:
  explicit LogFile(platform::LocalFile file) : file_(std::move(file)) {}

  bool write(std::string_view text) {
    if (text.size() > buffer_.size() - used_) {
      if (!flush()) return false;
      // What does not fit the buffer goes out in one call.
      if (text.size() >= buffer_.size()) return put(text);
    }
    std::copy(text.begin(), text.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += text.size();
    return true;
  }

  bool flush() {
    const bool ok = put(std::string_view(buffer_.data(), used_));
    used_ = 0;
    return ok;
  }

  void close() { (void)file_.close(); }

 private:
  bool put(std::string_view bytes) {
    if (bytes.empty()) return true;
    return file_.write_all({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}).has_value();
  }

  platform::LocalFile file_;
  std::array<char, 8192> buffer_{};
  std::size_t used_ = 0;
};

class SessionLog final : public SessionLogWriter {
 public:
  SessionLog(std::string id, std::shared_ptr<Clock> clock, RedactState redact,
             std::shared_ptr<SavedSecretsInbox> saved, LogFile file, std::shared_ptr<OpenLogs> open_logs)
      : id_(std::move(id)),
        clock_(std::move(clock)),
        redact_(std::move(redact)),
        saved_(std::move(saved)),
        file_(std::move(file)),
        open_logs_(std::move(open_logs)) {}

  ~SessionLog() override {
    // A log dropped without its finish must not stay "open" for the store.
    if (open_logs_) open_logs_->with([&](std::set<std::string>& ids) { ids.erase(id_); });
  }

  std::mutex& lock() override { return mutex_; }

  void write(std::span<const unsigned char> chunk) override {
    if (!file_) return;
    const LogStamp& now = stamp_now();
    text_.clear();
    body_.feed(chunk, now, text_);
    if (!text_.empty()) commit(redacted(text_));
  }

  void finish() override {
    if (open_logs_) {
      open_logs_->with([&](std::set<std::string>& ids) { ids.erase(id_); });
      open_logs_.reset();
    }
    if (!file_) return;
    text_.clear();
    body_.end_pending(stamp_now(), text_);
    if (!text_.empty()) commit(redacted(text_));
    if (!file_) return;
    const std::string end = "\n— кінець сесії " + date_time_of(clock_->unix_seconds()) + " —\n";
    (void)(file_->write(end) && file_->flush());
    close();
  }

 private:
  // The time text once per chunk, and once per second at most.
  const LogStamp& stamp_now() {
    const std::int64_t s = clock_->unix_seconds();
    if (s != stamp_second_) {
      stamp_ = log_time_hms(s);
      stamp_second_ = s;
    }
    return stamp_;
  }

  // Passwords saved since the last chunk count from this one on.
  std::string redacted(std::string_view text) {
    if (saved_)
      if (auto fresh = saved_->take(); !fresh.empty()) redact_.add(std::move(fresh));
    return log_secrets_redact(redact_, text);
  }

  // Redacted text onto the disk at once, or the cap notice in its place; a failure closes
  // the log silently.
  void commit(const std::string& redacted) {
    bytes_written_ += redacted.size();
    if (bytes_written_ <= kLogBodyCap) {
      if (file_->write(redacted) && file_->flush()) return;
    } else {
      (void)(file_->write(kCapNotice) && file_->flush());
    }
    close();
  }

  // Nothing more is written: the file goes, and with it the saved passwords.
  void close() {
    file_->close();
    file_.reset();
    redact_ = RedactState();
    saved_.reset();
  }

  std::mutex mutex_;
  const std::string id_;
  const std::shared_ptr<Clock> clock_;
  LogBody body_;
  RedactState redact_;
  std::shared_ptr<SavedSecretsInbox> saved_;
  std::optional<LogFile> file_;
  std::shared_ptr<OpenLogs> open_logs_;
  std::uint64_t bytes_written_ = 0;
  std::string text_;  // one chunk's lines, reused
  std::int64_t stamp_second_ = std::numeric_limits<std::int64_t>::min();
  LogStamp stamp_{};
};

std::string header_line(const std::string& host, const std::string& host_id, const std::string& kind,
                        std::int64_t started, const std::optional<Who>& who,
                        const std::optional<std::optional<std::string>>& cloud) {
  OrderedJson h = OrderedJson::object();
  h["host"] = host;
  h["host_id"] = host_id;
  h["kind"] = kind;
  h["started"] = started;
  if (who) log_who_serialize(h, who);
  if (cloud) {
    OrderedJson tag = OrderedJson::object();
    if (*cloud) tag["team_id"] = **cloud;
    h["cloud"] = std::move(tag);
  }
  return std::string(kLogHeaderPrefix) + h.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

// The saved passwords, wiped when the log lets them go; none when they cannot be listed.
std::vector<SecretText> known_secrets(const ManagedStates& states, AppState& state) {
  std::vector<SecretText> known;
  auto read = os_secret_store_read(states, state);
  if (!read) return known;
  known.reserve(read->texts.size());
  for (auto& t : read->texts) known.emplace_back(std::move(t));  // what stays behind is wiped
  return known;
}

}  // namespace

bool logs_cloud_enabled(AppState& state) {
  return state.db.with([](Database& db) {
    auto cloud = device_setting_get(db, "logs_cloud");
    if (!cloud || !*cloud || **cloud != "1") return false;
    auto sync = sync_state_get(db, "enabled");
    return sync && *sync && **sync == "1";
  });
}

std::shared_ptr<SessionLogWriter> session_log_open(AppState& state, const LogState& logs, std::string host,
                                                   std::string host_id, std::string kind,
                                                   std::optional<Who> who,
                                                   std::optional<std::string> team_id) {
  static const ManagedStates nothing_placed;
  return session_log_open(nothing_placed, state, logs, std::move(host), std::move(host_id), std::move(kind),
                          std::move(who), std::move(team_id));
}

std::shared_ptr<SessionLogWriter> session_log_open(const ManagedStates& states, AppState& state,
                                                   const LogState& logs, std::string host,
                                                   std::string host_id, std::string kind,
                                                   std::optional<Who> who,
                                                   std::optional<std::string> team_id) {
  if (!logs_enabled_setting(state)) return nullptr;
  std::optional<std::optional<std::string>> cloud;
  if (logs_cloud_enabled(state)) cloud = std::move(team_id);
  const auto clock = clock_of(states);
  const std::int64_t started = clock->unix_seconds();
  // Listening first: a password saved while the store is read is not missed.
  auto saved = saved_secrets_listen();
  RedactState redact(known_secrets(states, state));

  // Session logs hold everything the terminal showed: only the user may reach them.
  const auto& dir = logs.logs_dir;
  if (!platform::local_make_private_dirs(dir.string())) return nullptr;
  const std::string id = std::to_string(started) + "-" + uuid_v4().substr(0, 8);
  // Open before the file exists: a reader that lists the folder meanwhile (the cloud upload,
  // the size pass) must never take a log whose header is still being written.
  logs.open->with([&](std::set<std::string>& ids) { ids.insert(id); });
  auto forget = [&] { logs.open->with([&](std::set<std::string>& ids) { ids.erase(id); }); };
  // A new file, never one already there or a link.
  auto created = platform::LocalFile::create_private((dir / (id + ".log")).string());
  if (!created) {
    forget();
    return nullptr;
  }
  LogFile file(std::move(*created));

  std::string head = header_line(host, host_id, kind, started, who, cloud);
  head += "— " + host + " · " + kind + " · початок " + date_time_of(started) + " —\n";
  if (who) head += "— хто: " + log_who_text(*who) + " —\n";
  head += "\n";
  if (!is_valid_utf8(head)) head = replace_invalid_utf8(head);
  if (!file.write(head) || !file.flush()) {
    file.close();
    forget();
    return nullptr;
  }
  return std::make_shared<SessionLog>(id, clock, std::move(redact), std::move(saved), std::move(file),
                                      logs.open);
}

}  // namespace zarn
