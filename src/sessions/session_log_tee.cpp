/*
 * Passes output to an open log, or holds it back until one opens. One mutex puts chunks, the log's
 * opening and the session's end in a single order, and it is taken before the writer's own lock.
 */
#include "sessions/session_log_tee.hpp"

#include <algorithm>
#include <utility>

#include "core/state.hpp"
#include "settings/device_settings.hpp"

namespace zarn {

void SessionLogTee::tee(std::span<const unsigned char> chunk) {
  std::lock_guard lock(mutex_);
  if (writer_) {
    std::lock_guard log_lock(writer_->lock());
    writer_->write(chunk);
  } else if (buffering_) {
    // Past the limit the rest of the chunk and every later one are dropped.
    const std::size_t room = kPendingLimit - pending_.size();
    // With 1,048,570 bytes held, room is 6, so a 10-byte chunk adds its first 6.
    const std::size_t n = std::min(room, chunk.size());
    pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

void SessionLogTee::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  if (writer_) {
    std::lock_guard log_lock(writer_->lock());
    writer_->finish();
  }
}

void SessionLogTee::log_opened(std::shared_ptr<SessionLogWriter> writer) {
  std::lock_guard lock(mutex_);
  buffering_ = false;
  auto kept = std::exchange(pending_, {});
  if (writer) {
    std::lock_guard log_lock(writer->lock());
    // mutex_ is still held, so a newer chunk cannot get in ahead of the kept bytes.
    if (!kept.empty()) writer->write(kept);
    // end() ran before there was a writer to finish, so it happens here.
    if (ended_) writer->finish();
  }
  writer_ = std::move(writer);
}

void SessionLogTee::log_unavailable() { log_opened(nullptr); }

std::vector<unsigned char> SessionLogTee::kept() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

bool SessionLogTee::buffering() const {
  std::lock_guard lock(mutex_);
  return buffering_;
}

bool logs_enabled_setting(AppState& state) {
  auto value = state.db.with([](Database& db) { return device_setting_get(db, "logs_enabled"); });
  return value && *value && **value == "1";
}

}  // namespace zarn
