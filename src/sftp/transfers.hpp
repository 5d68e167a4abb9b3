// The transfers themselves: a remote file down to a local file, a remote file or folder tree
// down into a local folder, a local file or tree up into a remote folder, and a remote tree
// from one session's server to another's. Each plans first, so its total is known at the
// first report, then copies item by item; it ends completed, cancelled or failed with a text.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/sftp_client.hpp"
#include "sftp/transfer.hpp"

namespace zarn {

class Runtime;

// One item of a transfer plan: a folder to make or a file to copy (its size when planned).
struct PlanItem {
  std::string source;
  std::string target;
  bool folder = false;
  std::uint64_t size = 0;
  bool sized = false;  // the server told the size
};
struct TransferPlan {
  std::vector<PlanItem> items;  // every folder before what it holds
  std::uint64_t total = 0;      // the files' sizes
};

// The target of a child, from its folder's target and its name.
using ChildTarget = std::function<std::string(const std::string& folder_target, const std::string& name)>;

// The walk of a remote tree, finished before anything is copied: LSTAT of each path (links
// are never followed), folders listed with every name checked. A source without a last name
// fails with "Некоректний шлях". A server's tree is taken only so deep, so large and with
// paths so long; beyond, the plan fails with what it reached. A cancel stops the walk too.
inline constexpr std::size_t kPlanDepth = 256;
inline constexpr std::size_t kPlanEntries = 500000;
inline constexpr std::size_t kPlanPathBytes = 256u << 20;
asio::awaitable<std::expected<TransferPlan, TransferEnd>> remote_transfer_plan(
    SftpClient& client, std::string source,
    const std::function<std::string(const std::string& name)>& top_target, const ChildTarget& child_target,
    const std::atomic<bool>& cancel);

// A remote name as a local file name: control characters (C0, DEL, C1) become "_"; nothing
// else changes, since the remote name is a checked file name already.
std::string local_safe_name(std::string_view name);

// What a transfer works with besides its ends.
struct TransferContext {
  Runtime& runtime;
  LocalDownloads& downloads;
  ProgressReporter& progress;
  const std::atomic<bool>& cancel;
};

// One remote file, links followed, to `local_path` through its ".part" file; a folder fails
// with "Завантаження директорій поки не підтримується".
inline constexpr const char* kNoFolderDownload = "Завантаження директорій поки не підтримується";
asio::awaitable<TransferEnd> download_file(TransferContext ctx, std::shared_ptr<SftpClient> client,
                                           std::string remote_path, std::string local_path);

// A remote file or tree into `local_dir`, local names made with local_safe_name; names that
// come out the same in one folder get "-2", "-3", … before their extension.
asio::awaitable<TransferEnd> download_tree(TransferContext ctx, std::shared_ptr<SftpClient> client,
                                           std::string remote_path, std::string local_dir);

// The final name of a local path (its last component, trailing "/" ignored), or nothing when
// it has none ("/", "..") or it is not UTF-8.
std::optional<std::string> local_final_name(std::string_view path);
inline constexpr const char* kBadLocalName = "Некоректна назва файлу";

// The local tree under `local_path` as upload items under `top`: links and anything that is
// not a regular file or a folder are left out (a pipe or a device would never end).
// `follow_top`: a link at `local_path` itself is followed, since it is what the user chose.
std::expected<TransferPlan, std::string> local_upload_plan(const std::string& local_path,
                                                           const std::string& top, bool follow_top = false);

// Carries out an upload plan: folders made where missing, files written so that a cancel
// never costs a file that was there, progress against the plan's total.
asio::awaitable<TransferEnd> upload_plan(TransferContext& ctx, const TransferPlan& plan,
                                         std::shared_ptr<SftpClient> to);

// A local file or tree stored as `name` in `remote_dir`: links are skipped, folders are made
// where missing, files written so that a cancel never costs a file that was there.
asio::awaitable<TransferEnd> upload_path(TransferContext ctx, std::shared_ptr<SftpClient> client,
                                         std::string local_path, std::string name, std::string remote_dir);

// A remote file or tree from `from` into `dst_dir` on `to` (which may be the same client).
// `same_server`: both ends are one server, where a copy onto its own source is refused.
inline constexpr const char* kBadRemotePath = "Некоректний шлях";
asio::awaitable<TransferEnd> copy_tree(TransferContext ctx, std::shared_ptr<SftpClient> from,
                                       std::string src_path, std::shared_ptr<SftpClient> to,
                                       std::string dst_dir, bool same_server);

}  // namespace zarn
