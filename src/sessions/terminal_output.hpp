// The output path every terminal kind shares: each chunk from the source goes to the session
// log, then the detection hook, then to the page's onData, batched per frame (8 ms, or at once
// past 64 KiB, or at once when the line was quiet or the page has parsed all it got, so an echo
// never waits a frame). The page's
// acknowledgements of parsed bytes come back here and decide, through FlowControl, when the
// source must stop being read and when it may go on.
//
// Lives on the source's executor (the connection strand of an SSH terminal, a reader's own for
// the other kinds): every member runs there, except that the page's reports arrive from the
// bridge and are posted over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "sessions/flow_control.hpp"
#include "sessions/session_log_tee.hpp"
#include "util/asio.hpp"

namespace zarn {

class TerminalOutput : public std::enable_shared_from_this<TerminalOutput> {
 public:
  static constexpr std::chrono::milliseconds kFrame{8};
  static constexpr std::size_t kBatchBytes = 64 * 1024;

  struct Sinks {
    std::shared_ptr<Channel> on_data;
    std::shared_ptr<SessionLogTee> log;  // null when the kind keeps no log
    // Device detection, where the kind has it; sees every chunk before the page does.
    std::function<void(std::span<const unsigned char>)> detect;
  };
  struct Reader {
    // The page caught up: the source may be read again (runs on the executor).
    std::function<void()> resume;
    // The page could not take the output; the session must end (runs on the executor, once).
    std::function<void(const std::string& why)> failed;
  };

  static std::shared_ptr<TerminalOutput> create(asio::any_io_executor executor, Sinks sinks,
                                                FlowControl flow = FlowControl());
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  void set_reader(Reader reader) { reader_ = std::move(reader); }

  // One chunk from the source, taken whole. False when the source must not be read any more
  // until `resume`.
  bool accept(std::span<const unsigned char> chunk);
  bool waiting() const { return flow_.paused(); }
  // How much the source may give before it must wait (a source that hands over whatever it
  // holds takes only this much of it).
  std::uint64_t room() const { return flow_.room(); }
  // What is batched goes to the page now (before "closed", so it comes first).
  void flush();
  // The session is over: the rest is sent, the log is ended, nothing waits on the page.
  void close();

  // Bytes taken from the source so far.
  std::uint64_t taken() const { return taken_; }
  std::uint64_t unacked() const { return flow_.unacked(); }

 private:
  TerminalOutput(asio::any_io_executor executor, Sinks sinks, FlowControl flow);
  void watch_page();
  void acked(std::uint64_t n, std::chrono::steady_clock::time_point at);
  void page_failed(const std::string& why);
  void schedule();

  asio::any_io_executor executor_;
  Sinks sinks_;
  FlowControl flow_;
  Reader reader_;
  asio::steady_timer timer_;
  std::vector<unsigned char> pending_;
  std::chrono::steady_clock::time_point last_flush_{};
  std::uint64_t taken_ = 0;
  bool flush_queued_ = false;
  bool timer_armed_ = false;
  bool closed_ = false;
  bool failed_ = false;
};

// What a telnet or serial session is opened with: the page's two channels, the session log,
// device detection, and `on_end`, called once when the session ended, after the log ended and
// before "closed".
struct TerminalSinks {
  std::shared_ptr<Channel> on_data;
  std::shared_ptr<Channel> on_event;
  std::shared_ptr<SessionLogTee> log;
  std::function<void(std::span<const unsigned char>)> detect;
  std::function<void()> on_end;
};

}  // namespace zarn
