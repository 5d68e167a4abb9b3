// The saved sessions of MobaXterm, SecureCRT and WinSCP found on this computer: their files in
// the user's folders (SecureCRT's own Linux folder, or a Wine prefix's roaming folder) and, for
// the Windows programs run under Wine, the user's registry. Blocking file reads; nothing here
// fails: a store that is missing or unreadable gives nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "import/candidate.hpp"
#include "import/reg_store.hpp"
#include "platform/known_folders.hpp"

namespace zarn {

// Deeper session folders than this below SecureCRT's session root are not read.
inline constexpr int kMaxSecureCrtDepth = 8;

// MobaXterm, then SecureCRT, then WinSCP, each at most kMaxCandidatesPerSource. `registry` is
// the user's registry root (Wine's user.reg), or null where there is none.
std::vector<Candidate> scan_client_stores(const platform::UserDirs& dirs, const RegStore* registry);

// The SecureCRT sessions of `folder` (at `depth` below `root`) and the folders below it, entries
// in byte order, each file's group from its folder relative to `root`.
void walk_securecrt_sessions(const std::filesystem::path& root, const std::filesystem::path& folder,
                             int depth, std::vector<Candidate>& out);

// A Windows path a program under Wine stored ("C:\users\ann\…") as the Unix path in `prefix`
// (prefix/drive_c/users/ann/…); an absolute Unix path as it is; else none.
std::optional<std::filesystem::path> wine_unix_path(const std::string& stored,
                                                    const std::optional<std::filesystem::path>& prefix);

}  // namespace zarn
