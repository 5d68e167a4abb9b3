#include "sessions/terminal_output.hpp"

namespace zarn {

std::shared_ptr<TerminalOutput> TerminalOutput::create(asio::any_io_executor executor, Sinks sinks,
                                                       FlowControl flow) {
  std::shared_ptr<TerminalOutput> out(new TerminalOutput(std::move(executor), std::move(sinks), flow));
  out->watch_page();
  return out;
}

TerminalOutput::TerminalOutput(asio::any_io_executor executor, Sinks sinks, FlowControl flow)
    : executor_(std::move(executor)), sinks_(std::move(sinks)), flow_(flow), timer_(executor_) {}

void TerminalOutput::watch_page() {
  if (!sinks_.on_data) return;
  std::weak_ptr<TerminalOutput> weak = weak_from_this();
  ChannelWatch watch;
  watch.acked = [weak](std::uint64_t n) {
    // Timed as it arrives, not when the executor gets to it: the page's pace, not ours.
    const auto at = std::chrono::steady_clock::now();
    if (auto self = weak.lock()) asio::post(self->executor_, [self, n, at] { self->acked(n, at); });
  };
  watch.parsed = [weak](std::uint64_t n, std::chrono::duration<double> parsing) {
    if (auto self = weak.lock())
      asio::post(self->executor_, [self, n, parsing] {
        if (self->flow_.parsed(n, parsing) && self->reader_.resume) self->reader_.resume();
      });
  };
  watch.failed = [weak](const std::string& why) {
    if (auto self = weak.lock()) asio::post(self->executor_, [self, why] { self->page_failed(why); });
  };
  sinks_.on_data->watch(std::move(watch));
}

bool TerminalOutput::accept(std::span<const unsigned char> chunk) {
  if (closed_ || chunk.empty()) return !flow_.paused();
  taken_ += chunk.size();
  if (sinks_.log) sinks_.log->tee(chunk);
  if (sinks_.detect) sinks_.detect(chunk);
  if (failed_) return true;  // the page is gone; the session is ending
  pending_.insert(pending_.end(), chunk.begin(), chunk.end());
  flow_.taken(chunk.size());
  schedule();
  return !flow_.paused();
}

void TerminalOutput::schedule() {
  if (pending_.empty() || flush_queued_) return;
  const auto now = std::chrono::steady_clock::now();
  // Past a batch, the first bytes after a quiet frame, or bytes for a page that has parsed all
  // it was sent (an echo while typing fast): out at once, as nothing is gained by waiting;
  // though never from inside the caller, which may be a library callback.
  const bool page_idle = flow_.unacked() == pending_.size();
  if (pending_.size() >= kBatchBytes || now - last_flush_ >= kFrame || page_idle) {
    flush_queued_ = true;
    asio::post(executor_, [self = shared_from_this()] {
      self->flush_queued_ = false;
      self->flush();
    });
    return;
  }
  if (timer_armed_) return;
  timer_armed_ = true;
  timer_.expires_at(last_flush_ + kFrame);
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    self->timer_armed_ = false;
    if (!ec) self->flush();
  });
}

void TerminalOutput::flush() {
  if (pending_.empty()) return;
  last_flush_ = std::chrono::steady_clock::now();
  // The page acknowledges each message once it has parsed all of it: messages of at most a
  // batch keep acknowledgements coming while the rest is still parsed, so the source is read
  // again before the page runs dry.
  if (sinks_.on_data && !failed_)
    for (std::size_t at = 0; at < pending_.size(); at += kBatchBytes)
      sinks_.on_data->send_bytes(
          std::span(pending_).subspan(at, std::min(kBatchBytes, pending_.size() - at)));
  pending_.clear();
  // An armed timer is left to run: it flushes whatever waits by then. Cancelling it here would
  // leave it counted as armed until its handler ran, and bytes batched meanwhile would wait
  // for a timer that never comes.
}

void TerminalOutput::acked(std::uint64_t n, std::chrono::steady_clock::time_point at) {
  if (flow_.acked(n, at) && reader_.resume) reader_.resume();
}

void TerminalOutput::page_failed(const std::string& why) {
  if (failed_ || closed_) return;
  failed_ = true;
  pending_.clear();
  // Nothing more goes to the page, so nothing waits for it either; the session ends.
  flow_.close();
  if (reader_.failed) reader_.failed(why);
}

void TerminalOutput::close() {
  if (closed_) return;
  flush();
  closed_ = true;
  flow_.close();
  timer_.cancel();
  if (sinks_.log) sinks_.log->end();
}

}  // namespace zarn
