// The SSH and telnet sessions of a MobaXterm session export (".mxtsessions") or "MobaXterm.ini"
// as import candidates. Nothing here fails: other session types, malformed lines and sessions
// without a host are passed over.
#pragma once

#include <string_view>
#include <vector>

#include "import/candidate.hpp"

namespace zarn {

// Reads the sections "[Bookmarks]" and "[Bookmarks_…]": "SubRep=" sets the folder (the group)
// of the sessions after it, every other NAME=VALUE line is one session. `profile` is the
// user's profile folder that "_ProfileDir_" stands for (may be empty). Candidates come in
// line order, with source "mobaxterm"; an SSH one may have an empty user name. At most
// kMaxCandidatesPerSource of them; a name keeps its first 80 characters.
std::vector<Candidate> parse_mobaxterm_sessions(std::string_view text, std::string_view profile);

}  // namespace zarn
