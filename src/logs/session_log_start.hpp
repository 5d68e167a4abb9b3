// How a terminal's log opens once the session runs: who opened it is gathered (an SSH session
// first asks its server from which address it sees us), the log opens, and the session's tee
// moves what it kept into it. Until then the tee keeps the output; nothing here reaches the
// session or the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/host_row.hpp"
#include "logs/log_who.hpp"
#include "sessions/session_log_tee.hpp"
#include "ssh/connection.hpp"
#include "util/asio.hpp"

namespace zarn {

class ManagedStates;

// What a log's header names, and toward where its who is gathered.
struct SessionLogSubject {
  std::string host;     // a saved host's name, a local shell's name
  std::string host_id;  // a saved host's id, "local:" + a local shell's id
  std::string kind;     // "ssh", "telnet", "serial" or "local"
  std::optional<std::string> team_id;
  // The host the local address is found toward; none for serial lines and local shells.
  std::optional<std::string> address;
  std::uint16_t port = 0;
  std::optional<std::string> login;  // the user name the session logs in as
};

// A saved host's log, of the host's kind: toward its own address and port, as its user when it
// has one; a serial line has neither.
SessionLogSubject session_log_subject(const HostRow& host);

// Gathers the who (who_sources_of `states`), opens the log with the AppState, LogState, Clock and
// credential store placed there and hands it to `tee`, which then writes what it kept; when no
// log opens, the tee drops what it kept and keeps nothing more. A session that ended meanwhile
// gets its log finished at once. `states` outlives the task. Any task.
asio::awaitable<void> session_log_start(const ManagedStates& states, std::shared_ptr<SessionLogTee> tee,
                                        SessionLogSubject subject,
                                        std::optional<std::string> seen_ip = std::nullopt);

// The remote command that prints the client address the server sees, and how long it may take.
inline constexpr std::string_view kClientAddrCommand = R"(echo "${SSH_CLIENT%% *}")";
inline constexpr std::chrono::milliseconds kClientAddrLimit{1500};

// The address in the first word of the command's output, in its standard text form (dotted
// decimal, compressed IPv6); none when that word is no address or there is no word.
std::optional<std::string> client_addr_parse(std::string_view output);

// An SSH terminal's log: the client address from `connection` (none after kClientAddrLimit),
// then session_log_start toward the first jump host, else the host.
asio::awaitable<void> ssh_client_addr_task(const ManagedStates& states, std::shared_ptr<SessionLogTee> tee,
                                           HostRow host, std::shared_ptr<SshConnection> connection);

}  // namespace zarn
