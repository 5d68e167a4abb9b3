// What every file transfer shares: its entry in the registry of running transfers (the
// cancel flag that sftp_cancel raises), the progress reports on its onProgress channel, and
// the block copy between a source and a sink.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "util/asio.hpp"
#include "util/guarded.hpp"

namespace zarn {

class Channel;
class Clock;

// The most one read of a transfer takes, and the size of its one buffer.
inline constexpr std::size_t kTransferBlock = 262144;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The cancel flags of the running transfers, by transfer id. A managed state.
struct Transfers : Guarded<std::map<std::string, CancelFlag>> {};

// Local files that running downloads are writing now, so two never write one file. A managed
// state.
struct LocalDownloads : Guarded<std::set<std::string>> {};

// A new, lowered cancel flag under `id`, replacing what the id held.
CancelFlag register_transfer(Transfers& transfers, const std::string& id);
// Takes `id` out only while it still holds `flag`: a later transfer that reused the id keeps
// its entry, and with it its cancel.
void end_transfer(Transfers& transfers, const std::string& id, const CancelFlag& flag);

// One transfer's registration from the start to the end of its command: every way out of the
// scope ends it.
class TransferEntry {
 public:
  TransferEntry(Transfers& transfers, std::string id) : transfers_(transfers), id_(std::move(id)) {
    flag_ = register_transfer(transfers_, id_);
  }
  ~TransferEntry() { end_transfer(transfers_, id_, flag_); }
  TransferEntry(const TransferEntry&) = delete;
  TransferEntry& operator=(const TransferEntry&) = delete;
  const std::atomic<bool>& cancel() const { return *flag_; }

 private:
  Transfers& transfers_;
  std::string id_;
  CancelFlag flag_;
};

// Sends TransferProgress, {"done":…,"total":…}, on a transfer's onProgress channel: always when
// done equals total, otherwise only when 100 ms have passed since the last message (a clock
// that went back counts as no time). The first report always goes. Any thread; a message the
// page cannot take is dropped.
class ProgressReporter {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};
  ProgressReporter(std::shared_ptr<Channel> channel, std::shared_ptr<Clock> clock);
  void report(std::uint64_t done, std::uint64_t total);

 private:
  std::mutex mutex_;
  std::shared_ptr<Channel> channel_;
  std::shared_ptr<Clock> clock_;
  std::chrono::steady_clock::time_point last_;
};

inline void report_progress(ProgressReporter& reporter, std::uint64_t done, std::uint64_t total) {
  reporter.report(done, total);
}

// Files that ended at another size than they were listed with: the first few, and how many
// more there were, so a tree of such files costs no more than a few.
struct SizeNotes {
  static constexpr std::size_t kKept = 10;
  struct Note {
    std::string path;
    std::uint64_t listed = 0, written = 0;
  };
  std::vector<Note> kept;
  std::uint64_t more = 0;
  void add(std::string path, std::uint64_t listed, std::uint64_t written) {
    if (kept.size() < kKept)
      kept.push_back({std::move(path), listed, written});
    else
      ++more;
  }
  bool empty() const { return kept.empty(); }
};

// How a transfer, or one file of it, ended.
struct TransferEnd {
  enum class How { completed, cancelled, failed };
  How how = How::completed;
  std::string text;  // what failed
  SizeNotes sizes;   // of a completed download

  static TransferEnd completed() { return {}; }
  static TransferEnd cancelled() { return {How::cancelled, {}}; }
  static TransferEnd failed(std::string why) { return {How::failed, std::move(why)}; }
  bool ok() const { return how == How::completed; }
};

// Where a block copy reads from. The caller awaits each call before the next.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Up to buffer.size() bytes into `buffer`, fewer when fewer are ready; 0 at the end.
  virtual asio::awaitable<std::expected<std::size_t, std::string>> read(std::span<unsigned char> buffer) = 0;
};

// Where a block copy writes to. The caller awaits each call before the next.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // All of `bytes`, in order; a failure may also show at a later write or at finish.
  virtual asio::awaitable<std::expected<void, std::string>> write(std::span<const unsigned char> bytes) = 0;
  // The end of the data: every byte is handed on, and a failure held back shows now.
  virtual asio::awaitable<std::expected<void, std::string>> finish() = 0;
};

// Copies `from` into `to` a block at a time through `buffer` (kTransferBlock bytes): the
// cancel flag is looked at before every read, so a block under way is finished and counted
// first; after each block `done` grows and progress is reported against `total`. A read of
// nothing ends the copy with the sink's finish. Opens, renames and removes nothing.
asio::awaitable<TransferEnd> block_copy_loop(BlockSource& from, BlockSink& to,
                                             std::vector<unsigned char>& buffer, std::uint64_t& done,
                                             std::uint64_t total, ProgressReporter& progress,
                                             const std::atomic<bool>& cancel);

}  // namespace zarn
