// The ends a transfer copies between: a remote file read through the session's SFTP client,
// a remote file written so that a cancel or a failure never costs a file that was there
// before, and local files read or written on the blocking pool.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/local_files.hpp"
#include "sftp/sftp_client.hpp"
#include "sftp/transfer.hpp"

namespace zarn {

class Runtime;

// A remote file open for reading, its READ requests kept in flight by the client's reader.
class RemoteSource final : public BlockSource {
 public:
  static asio::awaitable<SftpResult<std::unique_ptr<RemoteSource>>> open(std::shared_ptr<SftpClient> client,
                                                                         std::string path,
                                                                         std::optional<std::uint64_t> size);
  // A handle still open is closed without waiting.
  ~RemoteSource() override;
  asio::awaitable<std::expected<std::size_t, std::string>> read(std::span<unsigned char> buffer) override;
  // CLOSE, sent without waiting for its answer.
  void close();

 private:
  RemoteSource(std::shared_ptr<SftpClient> client, std::string handle, std::optional<std::uint64_t> size);
  std::shared_ptr<SftpClient> client_;
  std::string handle_;
  std::shared_ptr<SftpFileReader> reader_;
  bool open_ = true;
};

// A remote file being written. A path where nothing is yet is created and written directly.
// A file that is there is written beside itself under a hidden name, given the old file's
// permissions (and owner), and renamed over it at the end (posix-rename), so until the new
// copy is whole the old one stays as it was; a server without that rename, a folder that
// takes no new file, or a file whose owner the copy cannot be given has the file emptied and
// written in place, and then a failure leaves what was written. A link is followed to the
// file it names.
class RemoteTarget final : public BlockSink {
 public:
  static asio::awaitable<SftpResult<std::unique_ptr<RemoteTarget>>> open(std::shared_ptr<SftpClient> client,
                                                                         std::string path);
  // A new file only (exclusive create), removed again by abandon; fails where anything is
  // already there.
  static asio::awaitable<SftpResult<std::unique_ptr<RemoteTarget>>> create_new(
      std::shared_ptr<SftpClient> client, std::string path);
  ~RemoteTarget() override;
  asio::awaitable<std::expected<void, std::string>> write(std::span<const unsigned char> bytes) override;
  // Every write answered, fsync@openssh.com when offered, CLOSE, then the rename into place.
  asio::awaitable<std::expected<void, std::string>> finish() override;
  // After a cancel or a failure: the handle closed without waiting, then what this target
  // made (a new file, or the hidden copy) removed, that removal waited for.
  asio::awaitable<void> abandon();

 private:
  RemoteTarget() = default;
  std::shared_ptr<SftpClient> client_;
  std::string handle_;
  std::shared_ptr<SftpFileWriter> writer_;
  std::string written_;   // the path the bytes go to
  std::string replaces_;  // the file the hidden copy is renamed over; empty when written directly
  std::optional<std::uint32_t> mode_;
  bool ours_ = false;  // whether `written_` is a file this target made
  bool open_ = false;
};

// A local file read on the blocking pool.
class LocalSource final : public BlockSource {
 public:
  static asio::awaitable<std::expected<std::unique_ptr<LocalSource>, std::string>> open(Runtime& runtime,
                                                                                        std::string path);
  asio::awaitable<std::expected<std::size_t, std::string>> read(std::span<unsigned char> buffer) override;

 private:
  LocalSource(Runtime& runtime, platform::LocalFile file) : runtime_(runtime), file_(std::move(file)) {}
  Runtime& runtime_;
  platform::LocalFile file_;
};

// A download's local file: the bytes go to a hidden file of a fresh name beside the final
// path (".NAME.xxxxxxxx.zarn-part", made new, so nothing of the user's is ever written), which
// only the whole file replaces the final path with. While it exists no other download may
// write the final path.
class LocalPartFile final : public BlockSink {
 public:
  static asio::awaitable<std::expected<std::unique_ptr<LocalPartFile>, std::string>> create(
      Runtime& runtime, LocalDownloads& downloads, std::string final_path);
  ~LocalPartFile() override;
  asio::awaitable<std::expected<void, std::string>> write(std::span<const unsigned char> bytes) override;
  asio::awaitable<std::expected<void, std::string>> finish() override;
  // Closed, so a failure the system held back shows (`kept` false: the copy failed, discard the
  // part file), then renamed over the final path (on failure `kept`: it stays where it is).
  struct Commit {
    std::string failure;  // empty: done
    bool kept = false;
  };
  asio::awaitable<Commit> commit();
  // Closed and removed.
  asio::awaitable<void> discard();

 private:
  LocalPartFile(Runtime& runtime, LocalDownloads& downloads, std::string final_path, std::string part,
                std::string claim, platform::LocalFile file);
  Runtime& runtime_;
  LocalDownloads& downloads_;
  std::string final_;
  std::string part_;
  std::string claim_;
  platform::LocalFile file_;
};

}  // namespace zarn
