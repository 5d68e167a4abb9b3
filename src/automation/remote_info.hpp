// What a server says about itself, read over exec channels of the session's connection: its
// system, login shell and common tools, and the working folder of the session's own shell.
// The scripts are built and their output parsed here; running them is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct RemoteInfo {
  std::vector<std::string> tools;    // every "T=" line, in output order
  std::string id;                    // os-release ID, at most 40 characters
  std::string like;                  // os-release ID_LIKE, at most 80 characters
  std::string un;                    // `uname -s`, at most 40 characters
  std::optional<std::string> os;     // pretty name, at most 120 characters; none when empty
  std::optional<std::string> shell;  // login shell's base name, at most 30; none when empty
  bool operator==(const RemoteInfo&) const = default;
};

// One line of POSIX shell without a single quote printing "OS=", "ID=", "LIKE=", "UN=", "SH="
// and one "T=" line per tool found.
const std::string& os_probe_script();
// Reads the probe's output (any bytes): values trimmed and cut by characters, a later line of
// a key replacing the earlier one, other lines ignored. Empty output gives the empty record.
RemoteInfo remote_info_parse(std::string_view output);

// The script printing the working folder of the oldest process whose environment carries
// LC_ZARN_SESSION=<marker>; none unless the marker is non-empty ASCII hex, since it goes into
// the script unquoted.
std::optional<std::string> cwd_finder_script(std::string_view marker);
// Its first line, trimmed, when that is an absolute path.
std::optional<std::string> cwd_parse(std::string_view output);

// The host's OS key: the distribution id, else the first word of ID_LIKE that names one, else
// the kernel name (Linux, Darwin, the BSDs, the Windows POSIX layers); none when nothing fits.
std::optional<std::string> os_key_from_probe(const RemoteInfo& info);

}  // namespace zarn
