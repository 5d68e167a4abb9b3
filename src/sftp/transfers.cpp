/*
 * Plans and carries out transfers between the local disk and SFTP servers, and from one server to
 * another. A walk of the source first yields a flat plan with folders ahead of their contents; its
 * items are then copied one after another through one buffer and one running `done` counter.
 * Uploads and server-to-server copies share an executor and differ in how a source is opened,
 * while downloads write to a part file that is then committed or discarded. The first failure or
 * cancel ends the run, and items already finished stay where they are.
 */
#include "sftp/transfers.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "core/runtime.hpp"
#include "platform/local_files.hpp"
#include "sftp/detail/transfer_streams.hpp"
#include "sftp/remote_path.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// Nothing when the server sent no permissions. Such an entry equals neither the file nor the
// folder type, so the tree walk skips it, while download_file, which tests only for a folder, goes
// on to open it.
std::optional<std::uint32_t> type_of(const SftpAttrs& a) {
  if (!a.permissions) return std::nullopt;
  return *a.permissions & sftp::kModeTypeMask;
}

std::string local_join(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// `name` with "-n" before its extension: notes.txt → notes-2.txt, .env → .env-2.
std::string numbered(const std::string& name, int n) {
  // Only the last dot counts: archive.tar.gz becomes archive.tar-2.gz.
  const auto dot = name.rfind('.');
  const std::string suffix = "-" + std::to_string(n);
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// Local names a download makes, per folder, so two remote names that come out the same
// never land on one file.
class LocalNames {
 public:
  // Tries the safe name, then -2, -3 and so on until the set takes one. If two remote names both
  // come out as `a_`, the second is stored as `a_-2`. Each try starts from `safe`, so suffixes do
  // not pile up, and numbered names enter the set too, so a later remote `a_-2` has to move on.
  std::string child(const std::string& folder, const std::string& remote_name) {
    auto& used = used_[folder];
    const std::string safe = local_safe_name(remote_name);
    std::string name = safe;
    for (int n = 2; !used.insert(name).second; ++n) name = numbered(safe, n);
    return local_join(folder, name);
  }

 private:
  // Keyed by the local target folder, so equal names in different folders need no number.
  std::map<std::string, std::set<std::string>> used_;
};

}  // namespace

std::expected<TransferPlan, std::string> local_upload_plan(const std::string& local_path,
                                                           const std::string& top, bool follow_top) {
  TransferPlan plan;
  // A folder's item is recorded when it is popped and its children are queued only after that,
  // which keeps each folder ahead of its contents whatever order the siblings come out in.
  std::vector<std::pair<std::string, std::string>> stack{{local_path, top}};
  bool first = true;
  while (!stack.empty()) {
    auto [local, remote] = std::move(stack.back());
    stack.pop_back();
    // True at most for the first pop. Links below the top go through lstat and are left out, which
    // also keeps a link that points back up from making the walk endless.
    const bool follow = std::exchange(first, false) && follow_top;
    auto meta = follow ? platform::local_stat(local) : platform::local_lstat(local);
    if (!meta) return std::unexpected(meta.error());
    if (meta->kind == platform::LocalKind::file) {
      plan.items.push_back({local, remote, false, meta->size});
      plan.total += meta->size;
    } else if (meta->kind == platform::LocalKind::folder) {
      plan.items.push_back({local, remote, true, 0});
      auto names = platform::local_list_names(local);
      if (!names) return std::unexpected(names.error());
      for (const auto& raw : *names) {
        // The local path keeps the raw bytes, since the file has to be found by them again; only
        // the remote name is repaired to valid UTF-8 before it is checked and joined.
        const std::string name = replace_invalid_utf8(raw);
        if (auto ok = check_file_name(name); !ok) return std::unexpected(ok.error());
        stack.emplace_back(local_join(local, raw), join_remote_path(remote, name));
      }
    }
  }
  return plan;
}

namespace {

// A remote folder item: kept when anything is there, made when nothing is.
asio::awaitable<std::expected<void, std::string>> ensure_remote_folder(SftpClient& client,
                                                                       const std::string& path) {
  using Done = std::expected<void, std::string>;
  auto there = co_await client.stat(path);
  if (there) co_return Done{};
  // Only a missing path leads on to mkdir. Any other error, such as a refused permission, does not
  // show that the folder is absent, so it is passed up.
  if (there.error().status != sftp::kNoSuchFile) co_return std::unexpected(there.error().text);
  if (auto made = co_await client.mkdir(path); !made) co_return std::unexpected(made.error().text);
  co_return Done{};
}

// One file from a source into a remote target that may be left behind only when whole.
asio::awaitable<TransferEnd> copy_into_remote(TransferContext& ctx, BlockSource& source,
                                              std::shared_ptr<SftpClient> client, const std::string& target,
                                              std::vector<unsigned char>& buffer, std::uint64_t& done,
                                              std::uint64_t total) {
  auto sink = co_await RemoteTarget::open(std::move(client), target);
  if (!sink) co_return TransferEnd::failed(sink.error().text);
  auto end = co_await block_copy_loop(source, **sink, buffer, done, total, ctx.progress, ctx.cancel);
  // On success the copy loop has already called the sink's finish. After a cancel or a failure the
  // target is not whole, so it is abandoned before the result goes up.
  if (!end.ok()) co_await (*sink)->abandon();
  co_return end;
}

// Opens the source of one planned file.
using OpenSource =
    std::function<asio::awaitable<std::expected<std::unique_ptr<BlockSource>, std::string>>(const PlanItem&)>;

// A plan carried out onto a server: folders made when absent, each before what it holds, and
// each file copied through a target that is left behind only when whole.
asio::awaitable<TransferEnd> run_plan_into_remote(TransferContext& ctx, const TransferPlan& plan,
                                                  std::shared_ptr<SftpClient> to,
                                                  const OpenSource& open_source) {
  report_progress(ctx.progress, 0, plan.total);
  std::vector<unsigned char> buffer(kTransferBlock);
  // Runs across all files of the plan: with files of 100 and 50 bytes, the second one reports from
  // 100 up to 150 of 150.
  std::uint64_t done = 0;
  for (const auto& item : plan.items) {
    // Plan order guarantees that the parent was handled earlier, so one mkdir per item is enough.
    if (item.folder) {
      if (auto made = co_await ensure_remote_folder(*to, item.target); !made)
        co_return TransferEnd::failed(made.error());
      continue;
    }
    auto source = co_await open_source(item);
    if (!source) co_return TransferEnd::failed(source.error());
    auto end = co_await copy_into_remote(ctx, **source, to, item.target, buffer, done, plan.total);
    if (!end.ok()) co_return end;
  }
  co_return TransferEnd::completed();
}

// One remote file into a local file through its part file. A file that ended at another size
// than `listed` (when the server told one) goes into `sizes`.
struct LocalCopy {
  std::string source, target;
  std::optional<std::uint64_t> listed;
};
asio::awaitable<TransferEnd> copy_into_local(TransferContext& ctx, RemoteSource& source,
                                             const LocalCopy& file, std::vector<unsigned char>& buffer,
                                             std::uint64_t& done, std::uint64_t total, bool first_report,
                                             SizeNotes& sizes) {
  auto part = co_await LocalPartFile::create(ctx.runtime, ctx.downloads, file.target);
  if (!part) co_return TransferEnd::failed(part.error());
  // Set for a single-file download, whose zero report waits until the part file exists. A tree
  // sends its own before the first item.
  if (first_report) report_progress(ctx.progress, 0, total);
  // `done` covers the whole tree, so the difference is this file's share: 1000 before and 1600
  // after, with 500 listed, is noted as 500 listed and 600 written. The file is committed all the
  // same; a changed size is a note, not a failure.
  const std::uint64_t before = done;
  auto end = co_await block_copy_loop(source, **part, buffer, done, total, ctx.progress, ctx.cancel);
  source.close();
  if (end.ok()) {
    auto committed = co_await (*part)->commit();
    if (committed.failure.empty()) {
      if (file.listed && done - before != *file.listed) sizes.add(file.source, *file.listed, done - before);
      co_return end;
    }
    end = TransferEnd::failed(std::move(committed.failure));
    // With `kept` set, the part file must outlive the failed commit, so the discard below is
    // skipped. Other failed commits reach it, as do cancelled and failed copies.
    if (committed.kept) co_return end;
  }
  co_await (*part)->discard();
  co_return end;
}

}  // namespace

// Works on bytes: a C1 control is the pair C2 80 to C2 9F in UTF-8, so both bytes give one `_` and
// the index steps over the second. C2 A0, the no-break space, is kept. Bytes of longer characters
// are 0x80 or above and cannot match the first test.
std::string local_safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x20 || b == 0x7F) {
      out += '_';
    } else if (b == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out += '_';  // U+0080..U+009F
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

// `/home/a.txt//` gives `a.txt`. Trimming stops at one character, so `/` survives it, but what
// follows its slash is empty and the answer is nothing.
std::optional<std::string> local_final_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "/" || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

// Walks depth first over a stack. An entry's attributes are fetched before it is pushed, so
// popping one costs a request only when it is a folder to list. The two target functions alone
// decide the naming, which lets downloads and server copies share the walk.
asio::awaitable<std::expected<TransferPlan, TransferEnd>> remote_transfer_plan(
    SftpClient& client, std::string source,
    const std::function<std::string(const std::string& name)>& top_target, const ChildTarget& child_target,
    const std::atomic<bool>& cancel) {
  using Failed = std::unexpected<TransferEnd>;
  auto failed = [](std::string why) { return Failed(TransferEnd::failed(std::move(why))); };
  while (!source.empty() && source.back() == '/') source.pop_back();
  // `/srv/www/` has lost its trailing slash by now and gives `www`. A source made only of slashes
  // is empty here and fails as kBadRemotePath.
  const auto slash = source.rfind('/');
  const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  if (name.empty()) co_return failed(kBadRemotePath);
  if (auto ok = check_file_name(name); !ok) co_return failed(ok.error());

  struct Pending {
    std::string source, target;
    SftpAttrs attrs;
    std::size_t depth = 0;
  };
  auto top = co_await client.lstat(source);
  if (!top) co_return failed(top.error().text);
  std::vector<Pending> stack{{source, top_target(name), *top, 0}};
  TransferPlan plan;
  // What the plan holds: every path it keeps, and every entry planned or still to be.
  std::size_t path_bytes = stack.back().source.size() + stack.back().target.size();
  std::size_t entries = 1;
  while (!stack.empty()) {
    if (cancel.load()) co_return Failed(TransferEnd::cancelled());
    Pending at = std::move(stack.back());
    stack.pop_back();
    const auto type = type_of(at.attrs);
    if (type == sftp::kModeFile) {
      // A size the server left out counts as 0 in the total, and the last field set below tells it
      // from a truly empty file. Progress may then run past the total.
      const std::uint64_t size = at.attrs.size.value_or(0);
      plan.items.push_back({at.source, at.target, false, size, at.attrs.size.has_value()});
      plan.total += size;
      continue;
    }
    if (type != sftp::kModeDir) continue;  // links, devices, sockets, pipes, no permissions
    plan.items.push_back({at.source, at.target, true, 0});
    auto names = co_await client.read_dir(at.source, &cancel);
    // Looked at before the listing's own result, so a listing broken off by the flag ends as
    // cancelled and not as a failure.
    if (cancel.load()) co_return Failed(TransferEnd::cancelled());
    if (!names) co_return failed(names.error().text);
    std::vector<std::string> children;
    std::vector<std::string> child_names;
    for (const auto& n : *names) {
      // Walking these would list the same folder again or climb out of the tree.
      if (n.name == "." || n.name == "..") continue;
      // One bad name fails the whole plan; it is not skipped, so a finished transfer never hides
      // an entry dropped for its name.
      if (auto ok = check_file_name(n.name); !ok) co_return failed(ok.error());
      children.push_back(join_remote_path(at.source, n.name));
      child_names.push_back(n.name);
    }
    names->clear();
    if (children.empty()) continue;
    // The top is depth 0, so entries at depth 256 are accepted, and an empty folder there is fine.
    // Only a folder at 256 that holds something fails.
    if (at.depth + 1 > kPlanDepth)
      co_return failed("Забагато рівнів тек: понад " + std::to_string(kPlanDepth));
    // Counted from the listing, before any LSTAT, so an oversized folder fails without a request
    // for each child. Links and devices that are left out later count as well.
    entries += children.size();
    if (entries > kPlanEntries)
      co_return failed("Забагато файлів і тек: понад " + std::to_string(kPlanEntries));
    // Each child is looked at without following links, many asked for at once, a share at a
    // time so a cancel is seen between them.
    constexpr std::size_t kShare = 1000;
    for (std::size_t from = 0; from < children.size(); from += kShare) {
      if (cancel.load()) co_return Failed(TransferEnd::cancelled());
      // 2500 children are asked for as 0–999, 1000–1999 and 2000–2499.
      const std::size_t to = std::min(children.size(), from + kShare);
      // Copies, because the paths in `children` are still needed below, where they move into the
      // stack.
      std::vector<std::string> share(children.begin() + static_cast<std::ptrdiff_t>(from),
                                     children.begin() + static_cast<std::ptrdiff_t>(to));
      auto attrs = co_await client.lstat_all(std::move(share));
      for (std::size_t i = from; i < to; ++i) {
        // Answers are matched by position within the share: child 1003 is answer 3 of the second
        // one.
        auto& got = attrs[i - from];
        if (!got) co_return failed(got.error().text);
        std::string target = child_target(at.target, child_names[i]);
        // Must come before the push, which moves both strings away. The sum never goes down when
        // entries are popped, because planned items keep their paths.
        path_bytes += children[i].size() + target.size();
        if (path_bytes > kPlanPathBytes)
          co_return failed("Шляхи тек займають понад " + std::to_string(kPlanPathBytes >> 20) + " МіБ");
        stack.push_back({std::move(children[i]), std::move(target), std::move(*got), at.depth + 1});
      }
    }
  }
  co_return plan;
}

asio::awaitable<TransferEnd> download_file(TransferContext ctx, std::shared_ptr<SftpClient> client,
                                           std::string remote_path, std::string local_path) {
  auto attrs = co_await client->stat(remote_path);
  if (!attrs) co_return TransferEnd::failed(attrs.error().text);
  if (type_of(*attrs) == sftp::kModeDir) co_return TransferEnd::failed(kNoFolderDownload);
  // Without a size the total is 0, but `listed` below stays empty, so the finished file gets no
  // size note.
  const std::uint64_t total = attrs->size.value_or(0);
  auto source = co_await RemoteSource::open(client, remote_path, attrs->size);
  if (!source) co_return TransferEnd::failed(source.error().text);
  std::vector<unsigned char> buffer(kTransferBlock);
  std::uint64_t done = 0;
  SizeNotes sizes;
  const LocalCopy file{remote_path, local_path, attrs->size};
  auto end = co_await copy_into_local(ctx, **source, file, buffer, done, total, true, sizes);
  end.sizes = std::move(sizes);
  co_return end;
}

asio::awaitable<TransferEnd> download_tree(TransferContext ctx, std::shared_ptr<SftpClient> client,
                                           std::string remote_path, std::string local_dir) {
  LocalNames names;
  // Only children go through `names`. The top is the one entry this plan puts straight into
  // `local_dir`, so it has nothing to collide with there.
  auto plan = co_await remote_transfer_plan(
      *client, remote_path,
      [&](const std::string& name) { return local_join(local_dir, local_safe_name(name)); },
      [&](const std::string& folder, const std::string& name) { return names.child(folder, name); },
      ctx.cancel);
  if (!plan) co_return plan.error();
  report_progress(ctx.progress, 0, plan->total);
  SizeNotes sizes;
  std::vector<unsigned char> buffer(kTransferBlock);
  std::uint64_t done = 0;
  for (const auto& item : plan->items) {
    if (item.folder) {
      // The coroutine stays suspended until the folder is made, so the reference to `item` holds
      // while the work runs elsewhere.
      auto made = co_await ctx.runtime.blocking([&item] { return platform::local_make_dirs(item.target); });
      if (!made) co_return TransferEnd::failed(made.error());
      continue;
    }
    auto source = co_await RemoteSource::open(client, item.source, item.size);
    if (!source) co_return TransferEnd::failed(source.error().text);
    // An unsized item must not pass its 0 as a listed size, or each such file with any content
    // would be noted as changed.
    const LocalCopy file{item.source, item.target,
                         item.sized ? std::optional<std::uint64_t>(item.size) : std::nullopt};
    auto end = co_await copy_into_local(ctx, **source, file, buffer, done, plan->total, false, sizes);
    if (!end.ok()) co_return end;
  }
  TransferEnd end = TransferEnd::completed();
  end.sizes = std::move(sizes);
  co_return end;
}

asio::awaitable<TransferEnd> upload_path(TransferContext ctx, std::shared_ptr<SftpClient> client,
                                         std::string local_path, std::string name, std::string remote_dir) {
  if (auto ok = check_file_name(name); !ok) co_return TransferEnd::failed(ok.error());
  const std::string top = join_remote_path(remote_dir, name);
  // `follow_top` keeps its default, so a `local_path` that is itself a link gives an empty plan.
  // The captured references live in this coroutine's frame, which waits for the walk.
  auto plan = co_await ctx.runtime.blocking([&] { return local_upload_plan(local_path, top); });
  if (!plan) co_return TransferEnd::failed(plan.error());
  co_return co_await upload_plan(ctx, *plan, client);
}

asio::awaitable<TransferEnd> upload_plan(TransferContext& ctx, const TransferPlan& plan,
                                         std::shared_ptr<SftpClient> to) {
  Runtime& runtime = ctx.runtime;
  // A coroutine lambda keeps its captures in the closure, not in its own frame. Held in a named
  // local, the closure outlives every open made during the run.
  const OpenSource open_local =
      [&runtime](
          const PlanItem& item) -> asio::awaitable<std::expected<std::unique_ptr<BlockSource>, std::string>> {
    auto source = co_await LocalSource::open(runtime, item.source);
    if (!source) co_return std::unexpected(source.error());
    co_return std::unique_ptr<BlockSource>(std::move(*source));
  };
  co_return co_await run_plan_into_remote(ctx, plan, std::move(to), open_local);
}

asio::awaitable<TransferEnd> copy_tree(TransferContext ctx, std::shared_ptr<SftpClient> from,
                                       std::string src_path, std::shared_ptr<SftpClient> to,
                                       std::string dst_dir, bool same_server) {
  // The walk is over before the first write, so copying /srv/a into /srv/a/sub does not pick up
  // its own output.
  auto plan = co_await remote_transfer_plan(
      *from, src_path, [&](const std::string& name) { return join_remote_path(dst_dir, name); },
      [](const std::string& folder, const std::string& name) { return join_remote_path(folder, name); },
      ctx.cancel);
  if (!plan) co_return plan.error();

  // The plan is empty when the source is a link or a special file, and `front()` needs an item.
  if (same_server && !plan->items.empty()) {
    // Written onto itself, every file would be emptied before it is read. Both folders as the
    // server resolves them, links included.
    const auto& top = plan->items.front();
    // Named, not passed as temporaries: g++ 12 destroys those of a co_await expression twice.
    std::string source_parent = parent_dir(top.source), target_parent = parent_dir(top.target);
    // An empty parent belongs to a relative path, which SFTP resolves from the folder that `.`
    // names.
    if (source_parent.empty()) source_parent = ".";
    if (target_parent.empty()) target_parent = ".";
    auto source_folder = co_await from->realpath(source_parent);
    auto target_folder = co_await to->realpath(target_parent);
    // Comparing parents is enough, since the top keeps its name: /srv/a into /srv lands on itself,
    // while into /srv/b it becomes /srv/b/a.
    if (source_folder && target_folder &&
        normalize_remote_path(*source_folder) == normalize_remote_path(*target_folder)) {
      // With no slash, `rfind` gives npos, and adding 1 wraps to 0, so the whole source is the
      // name.
      const std::string name = top.source.substr(top.source.rfind('/') + 1);
      co_return TransferEnd::failed("Не можна скопіювати «" + name + "» саму на себе");
    }
  }

  // A read handle left open closes, without waiting, when its source goes.
  const OpenSource open_remote =
      [from](
          const PlanItem& item) -> asio::awaitable<std::expected<std::unique_ptr<BlockSource>, std::string>> {
    auto source = co_await RemoteSource::open(from, item.source, item.size);
    if (!source) co_return std::unexpected(source.error().text);
    co_return std::unique_ptr<BlockSource>(std::move(*source));
  };
  co_return co_await run_plan_into_remote(ctx, *plan, to, open_remote);
}

}  // namespace zarn
