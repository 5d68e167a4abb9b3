// An in-memory credential store for tests of its callers: it keeps entries by (service, user
// name), records every call, and can be told to fail every call or the calls on some users.
// It cannot list unless told to, like any store without a listing of its own.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.hpp"

namespace zarn::test {

class MemoryCredentialStore : public platform::CredentialStore {
 public:
  struct Call {
    std::string op;  // "get", "set", "remove" or "list" (user: the prefix)
    std::string service;
    std::string user;
    bool operator==(const Call&) const = default;
  };
  using Entries = std::map<std::pair<std::string, std::string>, std::string>;

  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view user) override {
    std::unique_lock lock(mutex_);
    if (auto failed = record("get", service, user, lock)) return std::unexpected(*failed);
    auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }

  std::expected<std::optional<platform::CredentialListing>, std::string> list(
      std::string_view service, std::string_view user_prefix) override {
    std::unique_lock lock(mutex_);
    if (!listable_) return std::optional<platform::CredentialListing>{};
    if (auto failed = record("list", service, user_prefix, lock)) return std::unexpected(*failed);
    platform::CredentialListing out;
    for (const auto& [key, secret] : entries_)
      if (key.first == service && key.second.starts_with(user_prefix)) {
        auto it = fail_users_.find(key.second);
        if (it != fail_users_.end())
          out.add(key.second, std::unexpected(it->second));
        else
          out.add(key.second, std::string(secret));
      }
    return std::optional(std::move(out));
  }

  std::expected<void, std::string> set(std::string_view service, std::string_view user,
                                       std::string_view secret) override {
    std::unique_lock lock(mutex_);
    if (auto failed = record("set", service, user, lock)) return std::unexpected(*failed);
    entries_[{std::string(service), std::string(user)}] = std::string(secret);
    return {};
  }

  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
    std::unique_lock lock(mutex_);
    if (auto failed = record("remove", service, user, lock)) return std::unexpected(*failed);
    entries_.erase({std::string(service), std::string(user)});
    return {};
  }

  // Every call fails with `text` (empty: none fails).
  void fail_all(std::string text) {
    std::lock_guard lock(mutex_);
    fail_all_ = std::move(text);
  }
  // Calls on this user name fail with `text`.
  void fail_user(std::string user, std::string text) {
    std::lock_guard lock(mutex_);
    fail_users_[std::move(user)] = std::move(text);
  }
  // Answers list with its entries (a failing user's as that entry's failure).
  void listable(bool on) {
    std::lock_guard lock(mutex_);
    listable_ = on;
  }
  // Runs inside every call, without the store's lock, before the call takes effect.
  void on_call(std::function<void(const Call&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  void put(const std::string& service, const std::string& user, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[{service, user}] = std::move(secret);
  }
  Entries entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::optional<std::string> record(const char* op, std::string_view service, std::string_view user,
                                    std::unique_lock<std::mutex>& lock) {
    Call call{op, std::string(service), std::string(user)};
    calls_.push_back(call);
    if (hook_) {
      auto hook = hook_;
      lock.unlock();
      hook(call);
      lock.lock();
    }
    if (!fail_all_.empty()) return fail_all_;
    if (auto it = fail_users_.find(call.user); it != fail_users_.end()) return it->second;
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  Entries entries_;
  std::vector<Call> calls_;
  bool listable_ = false;
  std::string fail_all_;
  std::map<std::string, std::string> fail_users_;
  std::function<void(const Call&)> hook_;
};

}  // namespace zarn::test
