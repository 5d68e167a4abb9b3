// The process-wide states that commands reach through the dispatcher, one per type.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "util/clock.hpp"

namespace zarn {

// The maps of records by id that the areas keep in their states.
template <typename V>
using ById = std::map<std::string, std::shared_ptr<V>>;

class ManagedStates {
 public:
  // Places `state` unless a state of the same type is already there; then the new value is
  // dropped and false returned (not a failure).
  template <typename T>
  bool place(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // Whether a state of every one of these types is placed, under one lock.
  template <typename... T>
  bool has() const {
    std::lock_guard lock(mutex_);
    return (states_.contains(std::type_index(typeid(T))) && ...);
  }

  // The placed state of type T, or null before it is placed.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// The placed Clock, else the system's: every "now" a command reads comes from here.
inline std::shared_ptr<Clock> clock_of(const ManagedStates& states) {
  auto clock = states.get<Clock>();
  return clock ? clock : system_clock();
}

}  // namespace zarn
