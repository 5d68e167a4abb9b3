/*
 * Keeps live sessions and their saved hosts in two maps under separate locks. Lookups share the
 * session lock and hand out shared pointers, so a session found before its removal still exists
 * for its caller. Host entries are dropped only by closing everything or by an explicit forget.
 */
#include "sessions/session_registry.hpp"

namespace zarn {

void SessionRegistry::insert(const std::string& id, std::shared_ptr<LiveSession> session,
                             std::optional<std::string> host_id) {
  std::unique_lock lock(mutex_);
  // A replaced session loses the registry's reference here, with the lock held.
  live_[id] = std::move(session);
  if (host_id) {
    std::lock_guard hosts(hosts_mutex_);
    hosts_[id] = std::move(*host_id);
  }
}

std::shared_ptr<LiveSession> SessionRegistry::find(const std::string& id, SessionKind kind) const {
  auto found = find_any(id);
  // This check is what makes the template overload's static cast valid.
  if (!found || found->kind() != kind) return nullptr;
  return found;
}

std::shared_ptr<LiveSession> SessionRegistry::find_any(const std::string& id) const {
  std::shared_lock lock(mutex_);
  auto it = live_.find(id);
  return it == live_.end() ? nullptr : it->second;
}

bool SessionRegistry::remove(const std::string& id) {
  std::unique_lock lock(mutex_);
  auto it = live_.find(id);
  if (it == live_.end()) return false;
  auto session = std::move(it->second);
  live_.erase(it);
  // Runs under the exclusive lock, so a close that called back into the registry on this thread
  // would deadlock.
  session->close();
  return true;
}

std::shared_ptr<LiveSession> SessionRegistry::take(const std::string& id) {
  std::unique_lock lock(mutex_);
  auto it = live_.find(id);
  if (it == live_.end()) return nullptr;
  auto session = std::move(it->second);
  live_.erase(it);
  return session;
}

void SessionRegistry::close_all() {
  std::unique_lock lock(mutex_);
  auto sessions = std::move(live_);
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  live_.clear();
  {
    std::lock_guard hosts(hosts_mutex_);
    hosts_.clear();
  }
  for (auto& [id, session] : sessions) session->close();
}

std::optional<std::string> SessionRegistry::host_of(const std::string& id) const {
  std::lock_guard hosts(hosts_mutex_);
  auto it = hosts_.find(id);
  if (it == hosts_.end()) return std::nullopt;
  return it->second;
}

void SessionRegistry::forget_host(const std::string& id) {
  std::lock_guard hosts(hosts_mutex_);
  hosts_.erase(id);
}

std::vector<std::string> SessionRegistry::ids() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(live_.size());
  for (const auto& [id, s] : live_) out.push_back(id);
  return out;
}

}  // namespace zarn
