/*
 * Builds SftpEntry records from two sources, names read over SFTP and items of a local folder, so
 * both can be sorted and turned into JSON by the same code. Remote names pass through
 * sftp_entry_build one at a time and are sorted by the caller; local_folder_entries does the
 * reading, building and sorting in one call. Nothing is kept between calls.
 */
#include "sftp/sftp_entry.hpp"

#include <glib.h>

#include <algorithm>

#include "platform/local_files.hpp"
#include "sftp/remote_path.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// Full lower-case mapping, not only A to Z; a name that is no valid UTF-8 keeps its bytes.
std::string lowered(const std::string& name) {
  // g_utf8_strdown needs valid UTF-8. With a length given, the check also refuses an embedded NUL,
  // so building `out` from a C string below cuts nothing off.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return name;
  gchar* down = g_utf8_strdown(name.data(), static_cast<gssize>(name.size()));
  std::string out(down);
  g_free(down);
  return out;
}
}  // namespace

std::string entry_kind(std::optional<std::uint32_t> mode) {
  if (!mode) return "other";
  // The access bits are masked away first: 0100644 and 0100600 both give "file".
  switch (*mode & sftp::kModeTypeMask) {
    case sftp::kModeDir:
      return "dir";
    case sftp::kModeFile:
      return "file";
    case sftp::kModeLink:
      return "symlink";
    default:
      return "other";
  }
}

std::string permissions_text(std::optional<std::uint32_t> mode) {
  if (!mode) return "";
  const std::string kind = entry_kind(mode);
  std::string out(1, kind == "dir" ? 'd' : kind == "symlink" ? 'l' : '-');
  // Owner, group, then others: 0754 gives 7, 5 and 4, so "rwxr-xr--". Set-id and sticky bits are
  // not shown.
  for (int shift : {6, 3, 0}) {
    const std::uint32_t bits = (*mode >> shift) & 7;
    out += (bits & 4) ? 'r' : '-';
    out += (bits & 2) ? 'w' : '-';
    out += (bits & 1) ? 'x' : '-';
  }
  return out;
}

SftpEntry sftp_entry_build(std::string_view folder, const SftpName& name) {
  SftpEntry e;
  e.name = name.name;
  e.path = join_remote_path(folder, name.name);
  e.kind = entry_kind(name.attrs.permissions);
  // An unsent size becomes 0 and then looks the same as an empty file.
  e.size = name.attrs.size.value_or(0);
  if (name.attrs.atime_mtime) e.mtime = name.attrs.atime_mtime->second;
  e.permissions = permissions_text(name.attrs.permissions);
  return e;
}

void sort_entries(std::vector<SftpEntry>& entries) {
  // Lowered once per entry, not in each comparison; keys[i] belongs to entries[i], so the sort
  // moves indices and leaves both vectors in place.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lowered(entries[i].name), i);
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool da = entries[a].kind == "dir", db = entries[b].kind == "dir";
    if (da != db) return da;
    // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
    return keys[a].first < keys[b].first;
  });
  std::vector<SftpEntry> sorted;
  sorted.reserve(entries.size());
  // Moving is allowed only now, since the comparison reads entries[i].kind.
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

nlohmann::ordered_json sftp_entry_json(const SftpEntry& e) {
  nlohmann::ordered_json j;
  j["name"] = e.name;
  j["path"] = e.path;
  j["kind"] = e.kind;
  j["size"] = e.size;
  // The key stays present, as null, when the time is unknown.
  j["mtime"] = e.mtime ? nlohmann::ordered_json(*e.mtime) : nlohmann::ordered_json(nullptr);
  j["permissions"] = e.permissions;
  return j;
}

nlohmann::ordered_json sftp_entries_serialize(const std::vector<SftpEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : entries) out.push_back(sftp_entry_json(e));
  return out;
}

std::expected<std::vector<SftpEntry>, std::string> local_folder_entries(const std::string& path) {
  auto listed = platform::local_list_folder(path);
  if (!listed) return std::unexpected(listed.error());
  // The folder is read by its raw path; only the texts put into entries are repaired, as the JSON
  // library refuses invalid UTF-8 when it writes text.
  const std::string folder = replace_invalid_utf8(path);
  std::vector<SftpEntry> entries;
  entries.reserve(listed->size());
  for (auto& l : *listed) {
    SftpEntry e;
    e.name = replace_invalid_utf8(l.name);
    // Keeps "/" from giving "//etc".
    e.path = folder.ends_with('/') ? folder + e.name : folder + "/" + e.name;
    if (l.kind == platform::LocalKind::link)
      e.kind = l.link_to_folder ? "dir" : "symlink";
    else
      e.kind = l.kind == platform::LocalKind::folder ? "dir" : "file";
    e.size = l.size;
    // Seconds cut to 32 bits, as the listing's field is.
    if (l.mtime && *l.mtime >= 0) e.mtime = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*l.mtime));
    entries.push_back(std::move(e));
  }
  sort_entries(entries);
  return entries;
}

}  // namespace zarn
