// PuTTY's saved SSH sessions as import candidates. PuTTY keeps one key per session (one file
// per session on Unix) whose name is the session name in "%XX" form; only sessions that name
// a host and use SSH are taken. Nothing here fails: what cannot be read is passed over.
#pragma once

#include <filesystem>
#include <vector>

#include "import/candidate.hpp"
#include "import/reg_store.hpp"
#include "platform/known_folders.hpp"

namespace zarn {

// One "putty" candidate per subkey of `sessions` (PuTTY's Sessions key), in store order; at
// most kMaxCandidatesPerSource.
std::vector<Candidate> read_putty_sessions(const RegStore& sessions);

// Where PuTTY on Unix keeps its sessions: $PUTTYDIR/sessions when PUTTYDIR is set; else
// ~/.putty/sessions, or $XDG_CONFIG_HOME/putty/sessions (~/.config/putty/sessions) when only
// that configuration folder exists.
std::filesystem::path putty_sessions_dir(const platform::UserDirs& dirs, const platform::Environment& env);

// The sessions of this user's PuTTY on Unix (the folder above).
std::vector<Candidate> read_local_putty_sessions(const platform::UserDirs& dirs,
                                                 const platform::Environment& env);

}  // namespace zarn
