#include "sftp/paste.hpp"

#include <glib.h>
#include <zlib.h>

#include <utility>

#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "platform/local_files.hpp"
#include "sessions/session_registry.hpp"
#include "sftp/detail/transfer_streams.hpp"
#include "sftp/remote_path.hpp"
#include "sftp/sftp_files.hpp"
#include "sftp/sftp_session.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr int kCandidates = 999;
constexpr long kMaxNameChars = 120;

// Stem and extension (with its dot) at the last "." that is not the first character.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

long chars(const std::string& s) { return g_utf8_strlen(s.data(), static_cast<gssize>(s.size())); }

// The first `n` characters of a UTF-8 text.
std::string first_chars(const std::string& s, long n) {
  if (n <= 0) return "";
  const char* end = g_utf8_offset_to_pointer(s.data(), n);
  return std::string(s.data(), static_cast<std::size_t>(end - s.data()));
}

AppError failed_with(const std::string& text) { return AppError::sftp_error(text); }

// A path picked by unique_remote_name and checked as a file name.
asio::awaitable<std::expected<std::string, AppError>> free_path(SftpClient& client, const std::string& folder,
                                                                const std::string& wanted) {
  auto path = co_await unique_remote_name(client, folder, wanted);
  if (!path) co_return std::unexpected(path.error());
  const auto slash = path->rfind('/');
  auto name = check_file_name(slash == std::string::npos ? *path : path->substr(slash + 1));
  if (!name) co_return std::unexpected(failed_with(name.error()));
  co_return join_remote_path(folder, *name);
}

// After an exclusive create failed at `path`: whether something now stands there (another
// paste took the name since it was looked at), else the create's own failure.
asio::awaitable<std::expected<void, AppError>> taken_since(SftpClient& client, const std::string& path,
                                                           const SftpError& failure) {
  auto there = co_await client.lstat(path);
  if (there) co_return std::expected<void, AppError>{};
  co_return std::unexpected(failed_with(failure.text));
}

// A new folder under a free form of `wanted`; MKDIR fails where anything is, so it is ours.
asio::awaitable<std::expected<std::string, AppError>> reserve_folder(SftpClient& client,
                                                                     const std::string& folder,
                                                                     const std::string& wanted) {
  for (int attempt = 0; attempt < kCandidates; ++attempt) {
    auto path = co_await free_path(client, folder, wanted);
    if (!path) co_return std::unexpected(path.error());
    auto made = co_await client.mkdir(*path);
    if (made) co_return *path;
    if (auto taken = co_await taken_since(client, *path, made.error()); !taken)
      co_return std::unexpected(taken.error());
  }
  co_return std::unexpected(failed_with(kTooManyNames));
}

struct ReservedFile {
  std::string path;
  std::unique_ptr<RemoteTarget> target;
};

// A new file under a free form of `wanted`, created exclusively.
asio::awaitable<std::expected<ReservedFile, AppError>> reserve_file(std::shared_ptr<SftpClient> client,
                                                                    const std::string& folder,
                                                                    const std::string& wanted) {
  for (int attempt = 0; attempt < kCandidates; ++attempt) {
    auto path = co_await free_path(*client, folder, wanted);
    if (!path) co_return std::unexpected(path.error());
    auto made = co_await RemoteTarget::create_new(client, *path);
    if (made) co_return ReservedFile{*path, std::move(*made)};
    if (auto taken = co_await taken_since(*client, *path, made.error()); !taken)
      co_return std::unexpected(taken.error());
  }
  co_return std::unexpected(failed_with(kTooManyNames));
}

std::expected<void, AppError> as_result(const TransferEnd& end) {
  switch (end.how) {
    case TransferEnd::How::completed:
      return {};
    case TransferEnd::How::cancelled:
      return std::unexpected(AppError::of(AppError::Kind::cancelled));
    case TransferEnd::How::failed:
      break;
  }
  return std::unexpected(failed_with(end.text));
}

// One pasted element: a folder tree or a file, under a free name; its remote path.
asio::awaitable<std::expected<std::string, AppError>> paste_one(TransferContext& ctx,
                                                                const PasteTarget& target,
                                                                const std::string& local,
                                                                std::vector<unsigned char>& buffer) {
  const std::string wanted = local_final_name(local).value_or("file");
  // What the user dropped is followed when it is a link: its target is what they meant, and
  // a path in the reply must name something that was made.
  auto stat = [local] { return platform::local_stat(local); };
  auto meta = co_await ctx.runtime.blocking(std::move(stat));
  if (!meta) co_return std::unexpected(failed_with(meta.error()));

  if (meta->kind == platform::LocalKind::folder) {
    auto remote = co_await reserve_folder(*target.client, target.folder, wanted);
    if (!remote) co_return std::unexpected(remote.error());
    auto walk = [local, top = *remote] { return local_upload_plan(local, top, true); };
    auto plan = co_await ctx.runtime.blocking(std::move(walk));
    if (!plan) co_return std::unexpected(failed_with(plan.error()));
    if (auto done = as_result(co_await upload_plan(ctx, *plan, target.client)); !done)
      co_return std::unexpected(done.error());
    co_return *remote;
  }
  if (meta->kind != platform::LocalKind::file)
    co_return std::unexpected(failed_with("Можна вивантажити лише файли й теки: " + local));

  // Opened before anything is made on the server, so a file that cannot be read leaves nothing.
  auto source = co_await LocalSource::open(ctx.runtime, local);
  if (!source) co_return std::unexpected(failed_with(source.error()));
  auto reserved = co_await reserve_file(target.client, target.folder, wanted);
  if (!reserved) co_return std::unexpected(reserved.error());
  report_progress(ctx.progress, 0, meta->size);
  std::uint64_t done = 0;
  auto end = co_await block_copy_loop(**source, *reserved->target, buffer, done, meta->size, ctx.progress,
                                      ctx.cancel);
  if (!end.ok()) co_await reserved->target->abandon();
  if (auto ok = as_result(end); !ok) co_return std::unexpected(ok.error());
  co_return reserved->path;
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Length, type, data and the CRC of type and data.
void put_chunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data,
               std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0, out.data() + at, static_cast<uInt>(size + 4));
  put32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string clean_paste_name(std::string_view wanted) {
  std::string replaced;
  const std::string text = replace_invalid_utf8(wanted);
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '/' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F))
      replaced += '_';
    else
      replaced.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  // Unicode white space at both ends, then every leading dot.
  const char* begin = replaced.c_str();
  const char* end = begin + replaced.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  while (begin < end && *begin == '.') ++begin;
  std::string name(begin, end);
  if (name.empty()) return "file";
  if (chars(name) <= kMaxNameChars) return name;
  auto [stem, ext] = split_extension(name);
  if (ext.empty()) return first_chars(name, kMaxNameChars);
  return first_chars(stem, kMaxNameChars - chars(ext)) + ext;
}

std::string paste_candidate(const std::string& cleaned, int n) {
  if (n <= 1) return cleaned;
  auto [stem, ext] = split_extension(cleaned);
  return stem + "-" + std::to_string(n) + ext;
}

asio::awaitable<std::expected<std::string, AppError>> unique_remote_name(SftpClient& client,
                                                                         std::string folder,
                                                                         std::string wanted) {
  const std::string cleaned = clean_paste_name(wanted);
  for (int n = 1; n <= kCandidates; ++n) {
    const std::string path = join_remote_path(folder, paste_candidate(cleaned, n));
    // LSTAT: a dangling link holds its name too, and writing there would follow it.
    auto there = co_await client.lstat(path);
    if (!there && there.error().status == sftp::kNoSuchFile) co_return path;
    if (!there) co_return std::unexpected(failed_with(there.error().text));
  }
  co_return std::unexpected(failed_with(kTooManyNames));
}

asio::awaitable<std::expected<PasteTarget, AppError>> ensure_remote_dir(AppState& state,
                                                                        SessionRegistry& sessions,
                                                                        std::string session_id) {
  const auto host_id = sessions.host_of(session_id);
  if (!host_id) co_return std::unexpected(AppError::not_found_error("сесію"));
  auto host = state.db.with([&](Database& db) { return host_get(db, *host_id); });
  if (!host) co_return std::unexpected(host.error());
  auto client = co_await sftp_for_session(sessions, session_id);
  if (!client) co_return std::unexpected(client.error());
  auto home = co_await sftp_home_dir(**client);
  if (!home) co_return std::unexpected(failed_with(home.error().text));
  std::string trimmed = *home;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();

  const std::string fallback = trimmed + "/.zarn/uploads";
  std::string folder = fallback;
  if (host->ai && !host->ai->uploads.empty()) {
    const std::string& chosen = host->ai->uploads == "project" ? host->ai->dir : host->ai->uploads;
    if (!chosen.empty()) folder = expand_remote_tilde(trimmed, chosen);
  }
  if (auto made = co_await sftp_mkdir_all(**client, folder); !made)
    co_return std::unexpected(failed_with("Не вдалося створити теку " + folder + ": " + made.error()));
  co_return PasteTarget{*client, folder};
}

asio::awaitable<std::expected<std::vector<std::string>, AppError>> paste_local_paths(
    TransferContext ctx, PasteTarget target, std::vector<std::string> local_paths) {
  std::vector<std::string> made;
  std::vector<unsigned char> buffer(kTransferBlock);
  for (const auto& local : local_paths) {
    auto remote = co_await paste_one(ctx, target, local, buffer);
    if (!remote) co_return std::unexpected(remote.error());
    made.push_back(std::move(*remote));
  }
  co_return made;
}

asio::awaitable<std::expected<std::string, AppError>> paste_bytes(PasteTarget target, std::string name,
                                                                  std::vector<unsigned char> bytes) {
  auto reserved = co_await reserve_file(target.client, target.folder, name);
  if (!reserved) co_return std::unexpected(reserved.error());
  auto& sink = *reserved->target;
  auto written = co_await sink.write(bytes);
  if (written) written = co_await sink.finish();
  if (!written) {
    co_await sink.abandon();
    co_return std::unexpected(failed_with(written.error()));
  }
  co_return reserved->path;
}

std::expected<std::vector<unsigned char>, std::string> encode_clipboard_png(
    std::span<const unsigned char> rgba, std::uint32_t width, std::uint32_t height) {
  if (rgba.size() != static_cast<std::uint64_t>(width) * height * 4)
    return std::unexpected(kBadClipboardImage);
  // PNG limits each side to 2^31 - 1 and wants at least one pixel.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    return std::unexpected(std::string("PNG: the picture has no pixels or is too large"));

  std::vector<unsigned char> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  put32(header, width);
  put32(header, height);
  // Depth 8, RGBA, deflate, the one filter method, no interlace.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  put_chunk(out, "IHDR", header.data(), header.size());

  z_stream z{};
  // The fast level: a screenshot should go out at once.
  if (deflateInit(&z, 1) != Z_OK) return std::unexpected(std::string("zlib: deflateInit"));
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<unsigned char> row(stride + 1), idat(1 << 16);
  // Compressed bytes gather in one buffer that goes out as an IDAT chunk each time it fills.
  std::size_t filled = 0;
  bool failed = false;
  auto pump = [&](int flush) {
    for (;;) {
      z.next_out = idat.data() + filled;
      z.avail_out = static_cast<uInt>(idat.size() - filled);
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        failed = true;
        return;
      }
      filled = idat.size() - z.avail_out;
      if (filled == idat.size()) {
        put_chunk(out, "IDAT", idat.data(), filled);
        filled = 0;
        continue;
      }
      if (flush != Z_FINISH || rc == Z_STREAM_END) return;
    }
  };
  // Every row with filter Sub (1): each byte less the one of the pixel to its left. A library
  // encoder would pick None for a picture one pixel wide; here the filter is the same on
  // every row whatever the width.
  for (std::uint32_t y = 0; y < height && !failed; ++y) {
    const unsigned char* src = rgba.data() + static_cast<std::size_t>(y) * stride;
    row[0] = 1;
    for (std::size_t x = 0; x < stride; ++x)
      row[1 + x] = static_cast<unsigned char>(src[x] - (x >= 4 ? src[x - 4] : 0));
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    pump(Z_NO_FLUSH);
  }
  if (!failed) pump(Z_FINISH);
  deflateEnd(&z);
  if (failed) return std::unexpected(std::string("zlib: deflate"));
  if (filled > 0) put_chunk(out, "IDAT", idat.data(), filled);
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace zarn
