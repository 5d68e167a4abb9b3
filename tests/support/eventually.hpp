// Waits for a condition that another thread or process makes true, polling it; true as soon
// as it holds, false when `limit` passed first. Limits are generous: CI runs tests in parallel.
#pragma once

#include <chrono>
#include <thread>

namespace zarn::test {

template <typename Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(every);
  }
  return pred();
}

}  // namespace zarn::test
