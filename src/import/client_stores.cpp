/*
 * Collects saved sessions from three SSH clients and returns them as one list of candidates.
 * scan_client_stores runs one reader per client, and each reader tries its possible places in a
 * fixed order, using configuration files, the registry or both. Raw file text is decoded before a
 * parser sees it, and SecureCRT's one-file-per-session tree is walked recursively by Walk. A place
 * that cannot be read is skipped, so control simply moves on to the next one.
 */
#include "import/client_stores.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <system_error>

#include "import/host_table.hpp"
#include "import/import_text.hpp"
#include "import/mobaxterm.hpp"
#include "import/securecrt.hpp"
#include "import/winscp.hpp"
#include "platform/small_file.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// A program's whole configuration file; session files are a few kilobytes.
constexpr std::size_t kMaxStoreFileBytes = 16u << 20;
constexpr std::size_t kMaxSessionFileBytes = 1u << 20;
// Folders linked into themselves must not make the walk endless.
constexpr std::size_t kMaxSecureCrtEntries = 100'000;

std::optional<std::string> read_text(const fs::path& path, std::size_t cap) {
  auto bytes = platform::read_small_file(path, cap);
  if (!bytes) return std::nullopt;
  return decode_import_text(*bytes);
}

// The error_code overload keeps is_directory from throwing, so a path that cannot be examined
// counts as no folder.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::vector<Candidate> mobaxterm_sessions(const platform::UserDirs& dirs, const RegStore* registry) {
  const std::string profile = dirs.home.string();
  for (const auto& base : {dirs.roaming, dirs.documents}) {
    if (!base) continue;
    auto text = read_text(*base / "MobaXterm" / "MobaXterm.ini", kMaxStoreFileBytes);
    if (!text) continue;
    auto found = parse_mobaxterm_sessions(*text, profile);
    // An ini file that yields no sessions does not end the search: the next folder is tried, then
    // the registry.
    if (!found.empty()) return found;
  }
  // The program keeps its sessions in the registry when it has no ini file beside it.
  std::string ini;
  if (auto moba = registry ? registry->open("Software\\Mobatek\\MobaXterm") : nullptr) {
    for (const std::string& name : moba->subkeys()) {
      if (!name.starts_with("Bookmarks")) continue;
      auto key = moba->open(name);
      if (!key) continue;
      // The registry keys are written out again as ini text so that one parser serves both forms.
      // A key Bookmarks_1 with a value named web becomes the section [Bookmarks_1] followed by a
      // line starting with web=.
      ini += "[" + name + "]\n";
      for (const std::string& value : key->value_names()) ini += value + "=" + key->text(value) + "\n";
    }
  }
  return parse_mobaxterm_sessions(ini, profile);
}

// State of one recursive walk. It holds references, so root and out must outlive it.
struct Walk {
  const fs::path& root;
  std::vector<Candidate>& out;
  // Shared by the whole recursion, not renewed per folder. Every directory entry costs one,
  // including folders and files that are no sessions.
  std::size_t budget = kMaxSecureCrtEntries;

  void folder(const fs::path& dir, int depth) {
    if (depth > kMaxSecureCrtDepth) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;
    std::vector<std::string> names;
    // When the budget runs out or the listing fails midway, the names gathered so far are still
    // processed.
    for (; it != end && budget > 0; it.increment(ec), --budget) {
      if (ec) break;
      names.push_back(it->path().filename().native());
    }
    // directory_iterator promises no order. Sorting makes the result repeatable and settles which
    // sessions are kept when the limit is reached.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const fs::path path = dir / name;
      if (is_folder(path)) {
        folder(path, depth + 1);
        continue;
      }
      // Only the displayed name is repaired. The path above keeps the raw bytes, because a
      // repaired name would no longer open the file.
      const std::string text_name = replace_invalid_utf8(name);
      if (!text_name.ends_with(".ini")) continue;
      const std::string stem = text_name.substr(0, text_name.size() - 4);
      if (stem == "Default" || stem == "__FolderData__") continue;
      auto text = read_text(path, kMaxSessionFileBytes);
      if (!text) continue;
      std::optional<std::string> group;
      // Files directly in the root get no group. For root/prod/eu/web.ini the text handed to
      // folder_group is prod/eu.
      if (depth > 0) group = folder_group(replace_invalid_utf8(dir.lexically_relative(root).native()));
      // This leaves only the current folder; the callers' loops go on and stop the same way at
      // their next readable session file. The equality test relies on out growing by one at a time
      // from below the limit.
      if (out.size() == kMaxCandidatesPerSource) return;
      if (auto c = parse_securecrt_session(*text, stem, std::move(group))) out.push_back(std::move(*c));
    }
  }
};

std::vector<Candidate> securecrt_sessions(const platform::UserDirs& dirs, const RegStore* registry) {
  std::vector<fs::path> places{dirs.home / ".vandyke" / "SecureCRT" / "Config" / "Sessions"};
  if (auto key = registry ? registry->open("Software\\VanDyke\\SecureCRT") : nullptr) {
    const std::string config = key->text("Config Path");
    // A path that cannot be mapped to Unix adds no place.
    if (auto unix_path = config.empty() ? std::nullopt : wine_unix_path(config, dirs.wine_prefix))
      places.push_back(*unix_path / "Sessions");
  }
  if (dirs.roaming) places.push_back(*dirs.roaming / "VanDyke" / "Config" / "Sessions");
  std::vector<Candidate> out;
  for (const fs::path& place : places) {
    if (!is_folder(place)) continue;
    walk_securecrt_sessions(place, place, 0, out);
    // The first folder that exists wins, even if it holds no sessions, so the order of places is
    // their priority.
    break;
  }
  return out;
}

std::vector<Candidate> winscp_sessions(const platform::UserDirs& dirs, const RegStore* registry) {
  std::vector<Candidate> out;
  if (auto sessions = registry ? registry->open("Software\\Martin Prikryl\\WinSCP 2\\Sessions") : nullptr) {
    for (const std::string& name : sessions->subkeys()) {
      if (out.size() == kMaxCandidatesPerSource) break;
      auto key = sessions->open(name);
      if (!key) continue;
      WinScpSession s;
      s.host_name = key->text("HostName");
      s.port_number = key->dword("PortNumber").value_or(22);
      s.user_name = key->text("UserName");
      s.public_key_file = key->text("PublicKeyFile");
      // Passed on without a default, unlike the port, so an absent value stays distinguishable
      // from a stored one.
      s.fs_protocol = key->dword("FSProtocol");
      if (auto c = winscp_session_candidate(name, s)) out.push_back(std::move(*c));
    }
  }
  // The ini file is consulted only when the registry gave no candidate, so the two sources are
  // never mixed.
  if (!out.empty() || !dirs.roaming) return out;
  auto text = read_text(*dirs.roaming / "WinSCP.ini", kMaxStoreFileBytes);
  return text ? parse_winscp_ini(*text) : out;
}

}  // namespace

std::optional<fs::path> wine_unix_path(const std::string& stored, const std::optional<fs::path>& prefix) {
  if (stored.starts_with("/")) return fs::path(stored);
  const bool drive = stored.size() >= 3 && std::isalpha(static_cast<unsigned char>(stored[0])) &&
                     stored[1] == ':' && (stored[2] == '\\' || stored[2] == '/');
  if (!drive || !prefix) return std::nullopt;
  // Cuts the drive letter, the colon and the separator. The separator must go too, because joining
  // an absolute right-hand path would discard the prefix. D:\cfg/x becomes drive_d/cfg/x below the
  // prefix.
  std::string rest = stored.substr(3);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(stored[0])));
  return *prefix / (std::string("drive_") + letter) / rest;
}

void walk_securecrt_sessions(const fs::path& root, const fs::path& folder, int depth,
                             std::vector<Candidate>& out) {
  Walk{root, out}.folder(folder, depth);
}

std::vector<Candidate> scan_client_stores(const platform::UserDirs& dirs, const RegStore* registry) {
  std::vector<Candidate> out = mobaxterm_sessions(dirs, registry);
  // The readers share one signature, so a further client needs only another entry here; the
  // position sets its place in the result.
  for (auto* more : {&securecrt_sessions, &winscp_sessions}) {
    auto found = more(dirs, registry);
    std::move(found.begin(), found.end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace zarn
