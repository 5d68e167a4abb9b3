// The agent-state watch of an SSH session: the shell loop that runs on the host and reports
// changed agent state files and the program's tmux sessions, the reader of its output, and
// the session events made from what it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"

namespace zarn {

// A POSIX sh loop without a single quote (it goes inside "sh -c '…'"). Once a second it
// prints, for each new or changed state file in "$HOME/.zarn/agents", "F <name>", the file's
// first 4500 bytes, a line feed and "E"; on every fifth pass, starting with the first, "S "
// and the tmux sessions whose names begin with "zarn" when that list changed.
const std::string& agent_watch_script();

// One agent's state as the page shows it.
struct AgentState {
  std::string name, state;  // state: "work", "wait", "done" or "end"
  std::int64_t at = 0;      // Unix seconds of the hook run
  std::optional<std::string> message, kind;
  bool operator==(const AgentState&) const = default;
};

// A state file read from the stream. `state.name` is left empty: the caller names it with
// agent_event_name.
struct AgentFileEvent {
  std::string file;
  AgentState state;
};
// The program's tmux sessions on the host, in the order listed.
struct AgentSessionsEvent {
  std::vector<std::string> names;
};
using AgentWatchEvent = std::variant<AgentFileEvent, AgentSessionsEvent>;

// Reads the loop's output as it arrives, in pieces of any size. Malformed lines and files
// are skipped; a partial line longer than kMaxPartialLine bytes is thrown away, and a file's
// content stops growing at kMaxFileContent bytes. One caller at a time.
class AgentWatchParser {
 public:
  static constexpr std::size_t kMaxPartialLine = 65536;
  static constexpr std::size_t kMaxFileContent = 8192;
  static constexpr std::size_t kMessageChars = 160;

  // The events completed by these bytes, in stream order.
  std::vector<AgentWatchEvent> feed(std::span<const unsigned char> bytes);

 private:
  void line(std::string_view line, std::vector<AgentWatchEvent>& out);

  std::string bytes_;  // after the last line feed, not yet decoded
  std::string text_;   // decoded, not yet a whole line
  std::optional<std::string> file_;
  std::string content_;
};

// The name an event of `file` is shown under: this session's own file ("m-" and its marker)
// is its attach session (or "" without one); another "m-" file belongs to another shell on
// the host and is not shown; any other file is named after itself, a tmux session.
std::optional<std::string> agent_event_name(std::string_view file, std::string_view own_file,
                                            const std::optional<std::string>& attach_name);

// {"type":"agent_state","state":{"name","state","at","message","kind"}}, absent texts as null.
Json agent_state_event(const AgentState& state);
// {"type":"agent_sessions","names":[…]}
Json agent_sessions_event(const std::vector<std::string>& names);

}  // namespace zarn
