// A sign-in with the keys of the user's agent, through a filtered view of the agent.
#pragma once

#include <libssh/libssh.h>

#include <expected>
#include <string>

#include "ssh/connect_error.hpp"
#include "util/clock.hpp"

namespace zarn {

// Signs `user` in on a connected session (blocking mode, the caller's thread) with the
// agent's keys, in the order of agent_offer_order: a success or a partial success ends it, a
// refusal moves on to the next key. The value is libssh's answer to the last attempt
// (SSH_AUTH_SUCCESS, SSH_AUTH_PARTIAL or SSH_AUTH_DENIED); every error is ConnectError
// Other: the not-running text, agent_io_error_text of a failed listing, the no-keys text,
// or kAgentSigningPrefix with the reason when the agent could not sign or the session
// failed. No agent connection outlives the call. At most once per session: libssh keeps the
// end of the pair it was given (dead after the call) until ssh_free closes it. `now` (Unix
// seconds) decides which certificates are valid.
std::expected<int, ConnectError> agent_sign_in(ssh_session session, const std::string& user,
                                               std::int64_t now = system_clock()->unix_seconds());

}  // namespace zarn
