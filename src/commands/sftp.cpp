// File commands on the SFTP client of a live SSH session: listing (whole or in pages), home
// folder, new folder, rename, delete, the transfers (download, download into a folder, upload,
// copy between sessions) and the cancel of a running transfer or listing.
#include <malloc.h>

#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "platform/clipboard_image.hpp"
#include "platform/local_roots.hpp"
#include "sessions/session_registry.hpp"
#include "sftp/paste.hpp"
#include "sftp/remote_path.hpp"
#include "sftp/sftp_files.hpp"
#include "sftp/sftp_session.hpp"
#include "sftp/transfer.hpp"
#include "sftp/transfers.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

AppError as_app_error(const SftpError& e) { return AppError::sftp_error(e.text); }

// Raises the cancel flag of a running transfer; the transfer sees it at its next block. An
// unknown or finished id changes nothing.
Result<Json> sftp_cancel(Invocation& call) {
  const std::string& id = call.args.text("transferId");
  call.state<Transfers>().with([&](auto& running) {
    if (auto it = running.find(id); it != running.end()) it->second->store(true);
  });
  return nullptr;
}

// Past this many entries a listing gives its freed memory back to the system: it was made on
// whichever runtime thread the read resumed on, and that thread's arena would keep it.
constexpr std::size_t kTrimAfter = 10000;

void give_back_after(std::size_t entries) {
  if (entries >= kTrimAfter) malloc_trim(0);
}

asio::awaitable<Result<Json>> sftp_list(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto entries = co_await sftp_list_dir(**client, call.args.text("path"));
  if (!entries) co_return std::unexpected(as_app_error(entries.error()));
  Json out = sftp_entries_serialize(*entries);
  const std::size_t count = entries->size();
  entries->clear();
  entries->shrink_to_fit();
  give_back_after(count);
  co_return out;
}

// The listing of sftp_list sent on `onPage` as it is read: pages of SftpEntry arrays in the
// order the server names them (the first as soon as one READDIR is answered), then the answer,
// the count of entries. sftp_cancel with `listingId` stops it, and no page goes after that. A
// failure after some pages rejects with the text sftp_list would give.
constexpr std::size_t kPageEntries = 1000;

asio::awaitable<Result<Json>> sftp_list_pages(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  TransferEntry listing(call.state<Transfers>(), call.args.text("listingId"));
  auto channel = call.args.channel("onPage");
  const std::string& path = call.args.text("path");
  Json page = Json::array();
  std::size_t count = 0, pages = 0;
  auto send_page = [&] {
    if (!page.empty() && !listing.cancel().load()) {
      channel->send(std::move(page));
      ++pages;
    }
    page = Json::array();
  };
  const std::function<void(std::vector<SftpName> &&)> each = [&](std::vector<SftpName>&& names) {
    // A name with "/" or NUL (or an empty one, "." or "..") is left out, as sftp_list does.
    for (const auto& n : names) {
      if (!check_file_name(n.name)) continue;
      page.push_back(sftp_entry_json(sftp_entry_build(path, n)));
      ++count;
    }
    if (page.size() >= kPageEntries || pages == 0) send_page();
  };
  auto read = co_await (*client)->read_dir_each(path, &listing.cancel(), each);
  if (read) send_page();
  page = Json::array();
  give_back_after(count);
  if (!read) {
    if (listing.cancel().load()) co_return std::unexpected(AppError::of(AppError::Kind::cancelled));
    co_return std::unexpected(as_app_error(read.error()));
  }
  co_return Json(count);
}

// The home folder and the roots of this computer: [home, [roots]].
Result<Json> local_fs_home(Invocation&) {
  return Json::array({platform::local_home_text(), platform::local_roots()});
}

Result<Json> local_fs_list(Invocation& call) {
  auto entries = local_folder_entries(call.args.text("path"));
  if (!entries) return std::unexpected(AppError::invalid_error(entries.error()));
  return sftp_entries_serialize(*entries);
}

asio::awaitable<Result<Json>> sftp_home(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto home = co_await sftp_home_dir(**client);
  if (!home) co_return std::unexpected(as_app_error(home.error()));
  co_return Json(*home);
}

asio::awaitable<Result<Json>> sftp_mkdir(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto name = check_file_name(trim(call.args.text("name")));
  if (!name) co_return std::unexpected(AppError::invalid_error(name.error()));
  auto made = co_await (*client)->mkdir(join_remote_path(call.args.text("dir"), *name));
  if (!made) co_return std::unexpected(as_app_error(made.error()));
  co_return nullptr;
}

asio::awaitable<Result<Json>> sftp_rename(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto name = check_file_name(trim(call.args.text("newName")));
  if (!name) co_return std::unexpected(AppError::invalid_error(name.error()));
  const std::string& path = call.args.text("path");
  // A bare name stays in the folder it is in (the server's current one), never "/".
  const std::string folder = parent_dir(path);
  const std::string target = folder.empty() ? *name : join_remote_path(folder, *name);
  auto renamed = co_await (*client)->rename(path, target);
  if (!renamed) co_return std::unexpected(as_app_error(renamed.error()));
  co_return nullptr;
}

asio::awaitable<Result<Json>> sftp_delete(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  auto gone = co_await sftp_delete_path(**client, call.args.text("path"));
  if (!gone) co_return std::unexpected(as_app_error(gone.error()));
  co_return nullptr;
}

// A transfer's end as the command's answer: null, or for a download with files that ended at
// another size than listed, {"sizes": [{"path", "listed", "written"}, …], "more": n}.
Result<Json> transfer_answer(const TransferEnd& end) {
  switch (end.how) {
    case TransferEnd::How::completed: {
      if (end.sizes.empty()) return nullptr;
      Json sizes = Json::array();
      for (const auto& note : end.sizes.kept) {
        Json one;
        one["path"] = note.path;
        one["listed"] = note.listed;
        one["written"] = note.written;
        sizes.push_back(std::move(one));
      }
      Json answer;
      answer["sizes"] = std::move(sizes);
      answer["more"] = end.sizes.more;
      return answer;
    }
    case TransferEnd::How::cancelled:
      return std::unexpected(AppError::of(AppError::Kind::cancelled));
    case TransferEnd::How::failed:
      break;
  }
  return std::unexpected(AppError::sftp_error(end.text));
}

// Runs a transfer on the strand of the connection it reads from: each request and its answer
// then stay on that connection's thread, so a file costs round trips and no thread changes.
template <typename T>
asio::awaitable<T> on_connection(SftpClient& client, asio::awaitable<T> transfer) {
  co_return co_await asio::co_spawn(client.strand_of(), std::move(transfer), asio::use_awaitable);
}

// From the registration on, every way out of a transfer takes its entry out again (the
// TransferEntry's scope) before the answer goes.
struct TransferRun {
  TransferRun(Invocation& call)
      : entry(call.state<Transfers>(), call.args.text("transferId")),
        progress(call.args.channel("onProgress"), clock_of(call.states)),
        ctx{call.runtime, call.state<LocalDownloads>(), progress, entry.cancel()} {}
  TransferEntry entry;
  ProgressReporter progress;
  TransferContext ctx;
};

asio::awaitable<Result<Json>> sftp_download(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  TransferRun run(call);
  const std::string remote = call.args.text("remotePath"), local = call.args.text("localPath");
  co_return transfer_answer(co_await on_connection(**client, download_file(run.ctx, *client, remote, local)));
}

asio::awaitable<Result<Json>> sftp_download_to(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  TransferRun run(call);
  const std::string remote = call.args.text("remotePath"), local = call.args.text("localDir");
  co_return transfer_answer(co_await on_connection(**client, download_tree(run.ctx, *client, remote, local)));
}

asio::awaitable<Result<Json>> sftp_upload(Invocation call) {
  auto client = co_await sftp_for_session(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!client) co_return std::unexpected(client.error());
  TransferRun run(call);
  const std::string local = call.args.text("localPath"), remote_dir = call.args.text("remoteDir");
  const auto name = local_final_name(local);
  if (!name) co_return std::unexpected(AppError::sftp_error(kBadLocalName));
  co_return transfer_answer(
      co_await on_connection(**client, upload_path(run.ctx, *client, local, *name, remote_dir)));
}

asio::awaitable<Result<Json>> sftp_copy(Invocation call) {
  auto& sessions = call.state<SessionRegistry>();
  const std::string src_session = call.args.text("srcSession"), dst_session = call.args.text("dstSession");
  auto from = co_await sftp_for_session(sessions, src_session);
  if (!from) co_return std::unexpected(from.error());
  auto to = co_await sftp_for_session(sessions, dst_session);
  if (!to) co_return std::unexpected(to.error());
  const auto src_host = sessions.host_of(src_session);
  const bool same_server =
      src_session == dst_session || (src_host && src_host == sessions.host_of(dst_session));
  TransferRun run(call);
  const std::string src_path = call.args.text("srcPath"), dst_dir = call.args.text("dstDir");
  co_return transfer_answer(
      co_await on_connection(**from, copy_tree(run.ctx, *from, src_path, *to, dst_dir, same_server)));
}

// Files and folders dropped on a terminal, each into the session's paste folder under a free
// name; the remote paths in order.
asio::awaitable<Result<Json>> paste_files(Invocation call) {
  auto& state = call.state<AppState>();
  const auto& paths = call.args.texts("localPaths");
  if (paths.empty() || paths.size() > static_cast<std::size_t>(kMaxPastePaths))
    co_return std::unexpected(AppError::invalid_error(kPasteCount));
  auto target = co_await ensure_remote_dir(state, call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!target) co_return std::unexpected(target.error());
  TransferRun run(call);
  auto& client = *target->client;
  auto made = co_await on_connection(client, paste_local_paths(run.ctx, std::move(*target), paths));
  if (!made) co_return std::unexpected(made.error());
  co_return Json(*made);
}

asio::awaitable<std::optional<platform::ClipboardImage>> clipboard_image(
    platform::ClipboardImageSource& source) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<platform::ClipboardImage>)>(
      [&source](auto handler) {
        // Held by pointer: the reader's callback must be copyable, the handler is not.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        source.read_image([held](std::optional<platform::ClipboardImage> image) {
          auto home = asio::get_associated_executor(*held);
          asio::post(home,
                     [held, image = std::move(image)]() mutable { std::move (*held)(std::move(image)); });
        });
      },
      asio::use_awaitable);
}

// The clipboard's picture as a PNG file in the session's paste folder: its path, or null when
// the clipboard holds no picture (nothing of the session is looked at before that).
asio::awaitable<Result<Json>> paste_clipboard_image(Invocation call) {
  auto source = call.states.get<platform::ClipboardImageSource>();
  if (!source) co_return nullptr;
  auto image = co_await clipboard_image(*source);
  if (!image || image->width == 0 || image->height == 0) co_return nullptr;
  auto encode = [&image] { return encode_clipboard_png(image->rgba, image->width, image->height); };
  auto png = co_await call.runtime.blocking(std::move(encode));
  if (!png) co_return std::unexpected(AppError::invalid_error(png.error()));
  auto target = co_await ensure_remote_dir(call.state<AppState>(), call.state<SessionRegistry>(),
                                           call.args.text("sessionId"));
  if (!target) co_return std::unexpected(target.error());
  auto& client = *target->client;
  auto path = co_await on_connection(
      client, paste_bytes(std::move(*target), call.args.text("name"), std::move(*png)));
  if (!path) co_return std::unexpected(path.error());
  co_return Json(*path);
}

}  // namespace

void register_sftp_commands(CommandRegistry& r) {
  r.add_async("paste_files", paste_files);
  r.add_async("paste_clipboard_image", paste_clipboard_image);
  r.add_sync("sftp_cancel", sftp_cancel);
  r.add_async("sftp_copy", sftp_copy);
  r.add_async("sftp_delete", sftp_delete);
  r.add_async("sftp_download", sftp_download);
  r.add_async("sftp_download_to", sftp_download_to);
  r.add_async("sftp_upload", sftp_upload);
  r.add_async("sftp_home", sftp_home);
  r.add_async("sftp_list", sftp_list);
  r.add_async("sftp_list_pages", sftp_list_pages);
  r.add_sync("local_fs_home", local_fs_home);
  r.add_sync("local_fs_list", local_fs_list);
  r.add_async("sftp_mkdir", sftp_mkdir);
  r.add_async("sftp_rename", sftp_rename);
}

}  // namespace zarn
