// A CallPort that records the answer and every channel message, for driving the dispatcher
// the way the page does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"

namespace zarn::test {

struct RecordingChannel : Channel {
  void send(Json m) override {
    std::lock_guard l(mutex);
    messages.push_back(nlohmann::json(std::move(m)));
  }
  void send_bytes(std::span<const unsigned char> b) override {
    std::function<void(std::uint64_t)> acked;
    {
      std::lock_guard l(mutex);
      bytes.emplace_back(b.begin(), b.end());
      byte_count += b.size();
      if (auto_ack) acked = watcher.acked;
    }
    // A page that parses everything the moment it arrives.
    if (acked) acked(b.size());
  }
  void watch(ChannelWatch w) override {
    std::lock_guard l(mutex);
    watcher = std::move(w);
  }
  // As the page would report it: `n` more bytes parsed.
  void ack(std::uint64_t n) {
    std::function<void(std::uint64_t)> acked;
    {
      std::lock_guard l(mutex);
      acked = watcher.acked;
    }
    if (acked) acked(n);
  }
  void fail(const std::string& why) {
    std::function<void(const std::string&)> failed;
    {
      std::lock_guard l(mutex);
      failed = watcher.failed;
    }
    if (failed) failed(why);
  }
  std::uint64_t received() {
    std::lock_guard l(mutex);
    return byte_count;
  }
  // All bytes so far, as one text, and a copy of the JSON messages.
  std::string text() {
    std::lock_guard l(mutex);
    std::string out;
    for (const auto& b : bytes) out.append(b.begin(), b.end());
    return out;
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard l(mutex);
    return messages;
  }
  std::mutex mutex;
  std::vector<nlohmann::json> messages;
  std::vector<std::vector<unsigned char>> bytes;
  std::uint64_t byte_count = 0;
  ChannelWatch watcher;
  // Off: the bytes are never reported parsed, as a page that stopped reading.
  bool auto_ack = false;
};

class RecordingPort : public CallPort {
 public:
  struct Answer {
    bool ok;
    nlohmann::json value;
    std::string text = {};  // as the page receives it, keys in the order they were sent
  };

  // Kept as plain (name-ordered) JSON so tests compare by value.
  void resolve(Json v) override {
    std::string text = v.dump();
    set({true, nlohmann::json(std::move(v)), std::move(text)});
  }
  void reject(Json e) override {
    std::string text = e.dump();
    set({false, nlohmann::json(std::move(e)), std::move(text)});
  }
  std::shared_ptr<Channel> channel(std::uint64_t id) override {
    std::lock_guard l(mutex_);
    auto ch = std::make_shared<RecordingChannel>();
    ch->auto_ack = auto_ack;
    channels[id] = ch;
    return ch;
  }
  WindowHandle* window() override { return window_handle; }
  // The channel `id` once the call has made it, else null; safe while the call runs.
  std::shared_ptr<RecordingChannel> made_channel(std::uint64_t id) {
    std::lock_guard l(mutex_);
    auto it = channels.find(id);
    return it == channels.end() ? nullptr : it->second;
  }

  std::optional<Answer> answer() {
    std::lock_guard l(mutex_);
    return answer_;
  }
  int answers() {
    std::lock_guard l(mutex_);
    return count_;
  }
  // Waits for the answer, up to `limit`: a minute by default, since a command that reads a big
  // file takes over ten seconds on a busy 2-core machine under the sanitizers.
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock l(mutex_);
    cv_.wait_for(l, limit, [&] { return answer_.has_value(); });
    return answer_;
  }

  WindowHandle* window_handle = nullptr;
  // Whether the channels made from now on report every byte parsed as it arrives.
  bool auto_ack = true;
  std::map<std::uint64_t, std::shared_ptr<RecordingChannel>> channels;

 private:
  void set(Answer a) {
    std::lock_guard l(mutex_);
    ++count_;
    if (!answer_) answer_ = std::move(a);
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

// Sends one call through the dispatcher the way the page does and waits for its answer.
inline RecordingPort::Answer dispatch_and_wait(Dispatcher& d, std::string_view name, nlohmann::json args) {
  auto port = std::make_shared<RecordingPort>();
  if (!d.dispatch(name, std::move(args), port)) return {false, Dispatcher::not_found_error(name)};
  auto answer = port->wait();
  return answer ? *answer : RecordingPort::Answer{false, "no answer"};
}

struct NullApp : AppHandle {
  void emit(std::string_view event, Json payload) override {
    std::lock_guard l(mutex);
    events.emplace_back(std::string(event), nlohmann::json(std::move(payload)));
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

}  // namespace zarn::test
