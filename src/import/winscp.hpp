// WinSCP's stored sessions as import candidates: the record of one session, however it was
// read (a "WinSCP.ini" section here, a registry key in the scan of this computer's clients),
// and the reader of "WinSCP.ini". Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/candidate.hpp"

namespace zarn {

// One stored session as WinSCP writes it: texts as stored, the protocol only when given.
struct WinScpSession {
  std::string host_name, user_name, public_key_file;
  std::optional<std::uint32_t> fs_protocol;
  std::uint32_t port_number = 22;
};

// `stored_name` is percent-encoded with "/" between folders ("My%20Servers/web"). None for
// "Default Settings", an empty host and file protocols other than SFTP, SCP and FTP (0..2).
// The last segment is the name, the folders before it the group; the port is 22 unless
// `port_number` is 1..65535; the user and key path are percent-decoded. Source "winscp".
std::optional<Candidate> winscp_session_candidate(std::string_view stored_name, const WinScpSession& s);

// The sections "[Sessions\<stored name>]" of a "WinSCP.ini" text, in section order; at most
// kMaxCandidatesPerSource.
std::vector<Candidate> parse_winscp_ini(std::string_view text);

}  // namespace zarn
