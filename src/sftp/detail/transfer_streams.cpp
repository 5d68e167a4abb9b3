/*
 * Provides the ends of a file copy: sources that fill a caller's buffer, and targets that take
 * bytes and are then finished or dropped. Remote ends go through SftpClient, and local ones run
 * their file calls through Runtime::blocking. Where it can, a target writes under a hidden name
 * beside the real one and renames at the end, so a stopped copy leaves the old file as it was.
 * Targets need an explicit abandon() or discard() to remove a partial file; their destructors
 * don't do it.
 */
#include "sftp/detail/transfer_streams.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/runtime.hpp"
#include "sftp/remote_path.hpp"
#include "sftp/transfer.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::uint32_t kTypeMask = 0170000, kFileType = 0100000, kLinkType = 0120000;

// Attributes without permissions match no type, so a true result also means `permissions` may be
// dereferenced. For example, 0100644 masked with 0170000 gives 0100000, a regular file.
bool has_type(const SftpAttrs& a, std::uint32_t type) {
  return a.permissions && (*a.permissions & kTypeMask) == type;
}

// Gives "b" for "/a/b/", and an empty name for "/", whose single slash is kept by the loop.
std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// ---- RemoteSource ----

RemoteSource::RemoteSource(std::shared_ptr<SftpClient> client, std::string handle,
                           std::optional<std::uint64_t> size)
    : client_(std::move(client)), handle_(std::move(handle)), reader_(client_->reader(handle_, 0, size)) {}

// Covers a source dropped without close(); open_ keeps the handle from being closed twice.
RemoteSource::~RemoteSource() {
  if (open_) client_->close_handle_later(handle_);
}

asio::awaitable<SftpResult<std::unique_ptr<RemoteSource>>> RemoteSource::open(
    std::shared_ptr<SftpClient> client, std::string path, std::optional<std::uint64_t> size) {
  auto handle = co_await client->open_file(path, sftp::kOpenRead);
  if (!handle) co_return std::unexpected(handle.error());
  co_return std::unique_ptr<RemoteSource>(new RemoteSource(std::move(client), std::move(*handle), size));
}

// Returns the number of bytes copied, with 0 for the end of the file. The copy relies on the
// reader giving no more than the buffer's size.
asio::awaitable<std::expected<std::size_t, std::string>> RemoteSource::read(std::span<unsigned char> buffer) {
  auto got = co_await reader_->read(buffer.size());
  if (!got) co_return std::unexpected(got.error().text);
  // The end of the file is an empty answer, whose data() may be null.
  if (!got->empty()) std::memcpy(buffer.data(), got->data(), got->size());
  co_return got->size();
}

void RemoteSource::close() {
  // Nothing waits on a read handle's close: the next request goes out behind it anyway.
  if (std::exchange(open_, false)) client_->close_handle_later(handle_);
}

// ---- RemoteTarget ----

RemoteTarget::~RemoteTarget() {
  // A destructor can't await, so it just queues the close; a partial file stays on the server
  // unless abandon() ran.
  if (open_) client_->close_handle_later(handle_);
}

// Tries three ways in turn: create the file anew; write a hidden copy that finish() renames over
// the old file; or truncate and write in place. The choice decides ours_, which tells abandon()
// whether the written file may be removed.
asio::awaitable<SftpResult<std::unique_ptr<RemoteTarget>>> RemoteTarget::open(
    std::shared_ptr<SftpClient> client, std::string path) {
  std::unique_ptr<RemoteTarget> t(new RemoteTarget);
  t->client_ = client;
  // Moves `t` out, so it can serve one return path only; each use is followed by a co_return.
  auto opened = [&](std::string handle, std::string written, bool ours) {
    t->handle_ = std::move(handle);
    t->written_ = std::move(written);
    t->ours_ = ours;
    t->open_ = true;
    t->writer_ = client->writer(t->handle_);
    return std::move(t);
  };
  constexpr std::uint32_t kWrite = sftp::kOpenWrite | sftp::kOpenCreate;

  // Nothing there yet: the new file is ours to remove if the copy stops.
  auto fresh = co_await client->open_file(path, kWrite | sftp::kOpenExclusive);
  if (fresh) co_return opened(std::move(*fresh), path, true);

  // lstat and not stat, so that a link is seen as a link. It is resolved below and its target
  // replaced, which keeps the link itself; a link to anything but a regular file leaves `file`
  // unset and goes to the in-place open.
  auto there = co_await client->lstat(path);
  std::string real = path;
  std::optional<SftpAttrs> file;
  if (there && has_type(*there, kLinkType)) {
    if (auto resolved = co_await client->realpath(path)) {
      if (auto attrs = co_await client->stat(*resolved); attrs && has_type(*attrs, kFileType)) {
        real = *resolved;
        file = *attrs;
      }
    }
  } else if (there && has_type(*there, kFileType)) {
    file = *there;
  }

  // The plain version 3 rename is not meant to replace an existing file, so without this extension
  // the hidden copy could not take the old one's place.
  if (file && client->has_extension("posix-rename@openssh.com")) {
    // May the user change this file at all? The server answers as an in-place write would.
    auto probe = co_await client->open_file(real, sftp::kOpenWrite);
    if (!probe) co_return std::unexpected(probe.error());
    co_await client->close_handle(*probe);
    // In the real file's own folder: /srv/a.txt is written as something like
    // /srv/.a.txt.1b9d6bcd.zarn-part. If this name can't be created, say because the folder is not
    // writable, the in-place open is tried.
    const std::string hidden = join_remote_path(
        parent_dir(real), "." + base_name(real) + "." + uuid_v4().substr(0, 8) + ".zarn-part");
    if (auto copy = co_await client->open_file(hidden, kWrite | sftp::kOpenExclusive)) {
      // The new copy belongs to whoever writes it; a file of another owner or group keeps
      // its own, or is written in place rather than handed over.
      bool same_owner = true;
      // When the server reported no owner there is nothing to compare, and the copy is used as it
      // is. If the copy's own owner can't be read, setting it is tried anyway.
      if (file->uid_gid) {
        auto made = co_await client->stat(hidden);
        if (!made || made->uid_gid != file->uid_gid) {
          SftpAttrs owner;
          owner.uid_gid = file->uid_gid;
          same_owner = static_cast<bool>(co_await client->setstat(hidden, owner));
        }
      }
      if (same_owner) {
        auto target = opened(std::move(*copy), hidden, true);
        target->replaces_ = real;
        // Drops the file-type bits, so 0100644 becomes 0644, and keeps setuid, setgid and sticky.
        // `permissions` is present because has_type() accepted the file.
        target->mode_ = *file->permissions & 07777;
        co_return target;
      }
      // The unused copy is closed and removed before the in-place open, as nothing would remember
      // its name afterwards.
      co_await client->close_handle(*copy);
      co_await client->remove(hidden);
    }
  }
  // In place, as the server's own open decides: emptied, and kept whatever happens next.
  auto plain = co_await client->open_file(path, kWrite | sftp::kOpenTruncate);
  if (!plain) co_return std::unexpected(plain.error());
  // The file counts as ours only if lstat said plainly that nothing was there; after any other
  // lstat failure it may be someone's file, and abandon() must leave it.
  const bool absent = !there && there.error().status == sftp::kNoSuchFile;
  co_return opened(std::move(*plain), path, absent);
}

// Fails when the path exists, with no fallback to replacing or truncating, so the file is always
// ours to remove.
asio::awaitable<SftpResult<std::unique_ptr<RemoteTarget>>> RemoteTarget::create_new(
    std::shared_ptr<SftpClient> client, std::string path) {
  auto handle = co_await client->open_file(path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive);
  if (!handle) co_return std::unexpected(handle.error());
  std::unique_ptr<RemoteTarget> t(new RemoteTarget);
  t->client_ = client;
  t->handle_ = std::move(*handle);
  t->written_ = std::move(path);
  t->ours_ = true;
  t->open_ = true;
  t->writer_ = client->writer(t->handle_);
  co_return t;
}

asio::awaitable<std::expected<void, std::string>> RemoteTarget::write(std::span<const unsigned char> bytes) {
  auto w = co_await writer_->write(sftp::Bytes(bytes.begin(), bytes.end()));
  if (!w) co_return std::unexpected(w.error().text);
  co_return std::expected<void, std::string>{};
}

// Call once, after the last write. On failure ours_ is unchanged, so abandon() can still remove
// what was written.
asio::awaitable<std::expected<void, std::string>> RemoteTarget::finish() {
  using Done = std::expected<void, std::string>;
  // Cleared before the await because the writer now closes the handle; the destructor or abandon()
  // would otherwise close it again.
  open_ = false;
  if (auto w = co_await writer_->finish_and_close(true); !w) co_return std::unexpected(w.error().text);
  // No rename is due for a new or in-place file. ours_ is not cleared here, so abandon() after
  // this success would still remove a new file.
  if (replaces_.empty()) co_return Done{};
  SftpAttrs attrs;
  // Set before the rename, so the copy has had its mode applied by the time it appears under the
  // real name. A refusal does not stop the rename.
  attrs.permissions = mode_;
  // The old file's mode travels with it; the owner is this user, as for any new file.
  co_await client_->setstat(written_, attrs);
  if (auto moved = co_await client_->posix_rename(written_, replaces_); !moved)
    co_return std::unexpected(moved.error().text);
  // The hidden name is gone after the rename, so abandon() has nothing left to remove.
  ours_ = false;
  co_return Done{};
}

// Each flag is cleared before its work starts, so a second call does nothing. The close is
// requested ahead of the remove, and a failed remove is not reported.
asio::awaitable<void> RemoteTarget::abandon() {
  if (open_) {
    open_ = false;
    client_->close_handle_later(handle_);
  }
  if (ours_) {
    ours_ = false;
    co_await client_->remove(written_);
  }
}

// ---- LocalSource ----

asio::awaitable<std::expected<std::unique_ptr<LocalSource>, std::string>> LocalSource::open(
    Runtime& runtime, std::string path) {
  // Named: g++ 12 destroys a lambda temporary of a co_await expression twice.
  auto open = [path] { return platform::LocalFile::open_read(path); };
  auto file = co_await runtime.blocking(std::move(open));
  if (!file) co_return std::unexpected(file.error());
  co_return std::unique_ptr<LocalSource>(new LocalSource(runtime, std::move(*file)));
}

// The lambda holds `this` and a view of the caller's buffer, so both must stay alive until the
// await returns.
asio::awaitable<std::expected<std::size_t, std::string>> LocalSource::read(std::span<unsigned char> buffer) {
  co_return co_await runtime_.blocking([this, buffer] { return file_.read(buffer); });
}

// ---- LocalPartFile ----

LocalPartFile::LocalPartFile(Runtime& runtime, LocalDownloads& downloads, std::string final_path,
                             std::string part, std::string claim, platform::LocalFile file)
    : runtime_(runtime),
      downloads_(downloads),
      final_(std::move(final_path)),
      part_(std::move(part)),
      claim_(std::move(claim)),
      file_(std::move(file)) {}

// The claim lasts as long as the object, through commit() or discard(), and is freed here for the
// next download of that path.
LocalPartFile::~LocalPartFile() {
  downloads_.with([&](auto& claimed) { claimed.erase(claim_); });
}

// Claims the final path before touching the disk, so two downloads in this process can't aim at
// the same file; the second gets an error at once.
asio::awaitable<std::expected<std::unique_ptr<LocalPartFile>, std::string>> LocalPartFile::create(
    Runtime& runtime, LocalDownloads& downloads, std::string final_path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(final_path, ec);
  // Normalised so that different spellings meet in one claim: with /home/u as the current folder,
  // "a/../b" and "b" both give /home/u/b. If no absolute path can be made, the given one is used.
  const std::string claim = (ec ? std::filesystem::path(final_path) : absolute).lexically_normal().string();
  const bool mine = downloads.with([&](auto& claimed) { return claimed.insert(claim).second; });
  if (!mine) co_return std::unexpected("Файл «" + final_path + "» уже завантажується");
  // Beside the final file, so the rename stays on one file system.
  const std::filesystem::path final_fs(final_path);
  const std::string hidden_stem =
      (final_fs.parent_path() / ("." + final_fs.filename().string() + ".")).string();
  struct Made {
    std::string path;
    std::expected<platform::LocalFile, std::string> file = std::unexpected(std::string());
  };
  auto make = [hidden_stem] {
    // A name someone took meanwhile is left alone; a fresh one is drawn.
    Made made;
    for (int attempt = 0; attempt < 3; ++attempt) {
      made.path = hidden_stem + uuid_v4().substr(0, 8) + ".zarn-part";
      made.file = platform::LocalFile::create_new(made.path);
      // Another name is drawn only when this one exists; a failure such as a missing folder would
      // repeat, so it ends the loop with its error.
      if (made.file || !platform::local_exists(made.path)) break;
    }
    return made;
  };
  Made made = co_await runtime.blocking(std::move(make));
  auto& file = made.file;
  auto& part = made.path;
  if (!file) {
    // No LocalPartFile exists yet whose destructor would free the claim, so without this the path
    // would stay refused.
    downloads.with([&](auto& claimed) { claimed.erase(claim); });
    co_return std::unexpected(file.error());
  }
  co_return std::unique_ptr<LocalPartFile>(
      new LocalPartFile(runtime, downloads, std::move(final_path), std::move(part), claim, std::move(*file)));
}

asio::awaitable<std::expected<void, std::string>> LocalPartFile::write(std::span<const unsigned char> bytes) {
  co_return co_await runtime_.blocking([this, bytes] { return file_.write_all(bytes); });
}

asio::awaitable<std::expected<void, std::string>> LocalPartFile::finish() {
  // Every write went to the file system already; the close, which may still report a failure
  // held back, goes with the rename in one trip to the pool.
  co_return std::expected<void, std::string>{};
}

// Puts the finished part file under its final name. The flag beside the error is true when the
// close went well and the rename failed, and false when the close itself failed, in which case no
// rename is tried.
asio::awaitable<LocalPartFile::Commit> LocalPartFile::commit() {
  co_return co_await runtime_.blocking([this]() -> Commit {
    if (auto closed = file_.close(); !closed) return {closed.error(), false};
    if (auto moved = platform::local_rename(part_, final_); !moved) return {moved.error(), true};
    return {};
  });
}

// Closed before removal because some platforms, Windows among them, may refuse to delete an open
// file. The claim stays until the object is destroyed.
asio::awaitable<void> LocalPartFile::discard() {
  co_await runtime_.blocking([this] {
    (void)file_.close();
    platform::local_remove(part_);
    return 0;
  });
}

}  // namespace zarn
