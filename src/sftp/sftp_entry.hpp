// One entry of a folder listing, remote or local, and the order every listing is shown in.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/sftp_client.hpp"

namespace zarn {

struct SftpEntry {
  std::string name;
  std::string path;
  std::string kind;  // "dir", "file", "symlink" or "other"
  std::uint64_t size = 0;
  std::optional<std::uint32_t> mtime;
  std::string permissions;  // ten characters for remote entries, empty for local ones
};

// "dir", "file" or "symlink" from the file-type bits; everything else, and no mode, "other".
std::string entry_kind(std::optional<std::uint32_t> mode);
// "drwxr-xr-x": the kind's letter and the nine access bits; empty without a mode.
std::string permissions_text(std::optional<std::uint32_t> mode);
// The entry of one listed name in `folder` (as the caller gave it).
SftpEntry sftp_entry_build(std::string_view folder, const SftpName& name);
// Folders first, then by the full Unicode lower-case form of the name, byte by byte; stable.
void sort_entries(std::vector<SftpEntry>& entries);
// The JSON object of an entry, keys in the order the page reads them.
nlohmann::ordered_json sftp_entry_json(const SftpEntry& e);
// A listing as the JSON array the page reads.
nlohmann::ordered_json sftp_entries_serialize(const std::vector<SftpEntry>& entries);

// A folder of this computer as a listing: links to folders are "dir", other links "symlink"
// (with the link's own size), everything else "dir" or "file"; no permissions; a time before
// 1970 has no mtime. Sorted. Fails with the system's text.
std::expected<std::vector<SftpEntry>, std::string> local_folder_entries(const std::string& path);

}  // namespace zarn
