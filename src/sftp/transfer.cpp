/*
 * Holds the cancel flags of running transfers by id, thins out progress messages and pumps blocks
 * from a source into a sink. The copy loop polls the flag that registration handed out and reports
 * after each block written. The reporter reads the clock, tests the interval and sends under one
 * mutex, so reports from several threads go out one at a time.
 */
#include "sftp/transfer.hpp"

#include "core/channel.hpp"
#include "util/clock.hpp"

namespace zarn {

CancelFlag register_transfer(Transfers& transfers, const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  transfers.with([&](auto& running) { running.insert_or_assign(id, flag); });
  return flag;
}

void end_transfer(Transfers& transfers, const std::string& id, const CancelFlag& flag) {
  transfers.with([&](auto& running) {
    if (auto it = running.find(id); it != running.end() && it->second == flag) running.erase(it);
  });
}

// Starting `last_` a second back, well past the interval, is what lets the first report through.
ProgressReporter::ProgressReporter(std::shared_ptr<Channel> channel, std::shared_ptr<Clock> clock)
    : channel_(std::move(channel)),
      clock_(std::move(clock)),
      last_(clock_->steady_now() - std::chrono::seconds(1)) {}

void ProgressReporter::report(std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(mutex_);
  const auto now = clock_->steady_now();
  // With a message sent at 500 ms, 30 of 100 bytes at 560 ms is dropped and at 600 ms goes out.
  if (done != total && (now < last_ || now - last_ < kInterval)) return;
  last_ = now;
  if (!channel_) return;
  Json message;
  message["done"] = done;
  message["total"] = total;
  channel_->send(std::move(message));
}

asio::awaitable<TransferEnd> block_copy_loop(BlockSource& from, BlockSink& to,
                                             std::vector<unsigned char>& buffer, std::uint64_t& done,
                                             std::uint64_t total, ProgressReporter& progress,
                                             const std::atomic<bool>& cancel) {
  buffer.resize(kTransferBlock);
  for (;;) {
    if (cancel.load()) co_return TransferEnd::cancelled();
    auto got = co_await from.read(std::span(buffer));
    if (!got) co_return TransferEnd::failed(got.error());
    if (*got == 0) {
      auto finished = co_await to.finish();
      if (!finished) co_return TransferEnd::failed(finished.error());
      co_return TransferEnd::completed();
    }
    // Just the first `*got` bytes belong to this read; what follows them is left from an earlier
    // block.
    auto written = co_await to.write(std::span<const unsigned char>(buffer.data(), *got));
    if (!written) co_return TransferEnd::failed(written.error());
    done += *got;
    report_progress(progress, done, total);
  }
}

}  // namespace zarn
