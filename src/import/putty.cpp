/*
 * Turns the subkeys of a registry-like store into SSH import candidates, and finds the folder
 * PuTTY uses on Unix. The local reader opens that folder as a store and hands it to the general
 * reader, which decodes each subkey name and fills a candidate from the session's values. The
 * local folder thus follows the same rules as other stores.
 */
#include "import/putty.hpp"

#include <system_error>

#include "import/import_text.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::optional<Candidate> session_candidate(const RegStore& session, std::string name) {
  if (name == "Default Settings") return std::nullopt;
  const std::string host_text = trim(session.text("HostName"));
  if (host_text.empty()) return std::nullopt;
  // A session without a protocol counts as SSH.
  const std::string protocol = session.text("Protocol");
  if (!protocol.empty() && protocol != "ssh") return std::nullopt;

  Candidate c;
  c.source = "putty";
  c.name = std::move(name);
  std::optional<std::string> user_part;
  // Splits at the last "@": "a@b@host" gives user "a@b" and host "host".
  if (const std::size_t at = host_text.rfind('@'); at != std::string::npos) {
    user_part = host_text.substr(0, at);
    c.hostname = host_text.substr(at + 1);
  } else {
    c.hostname = host_text;
  }
  c.username = session.text("UserName");
  if (c.username.empty()) c.username = user_part.value_or("root");
  const auto port = session.dword("PortNumber");
  // The range check comes before the cast, which would turn 70000 into 4464; such a port becomes
  // 22.
  c.port = port && *port >= 1 && *port <= 65535 ? static_cast<std::uint16_t>(*port) : 22;
  if (std::string key = trim(session.text("PublicKeyFile")); !key.empty()) {
    std::error_code ec;
    // Must run before `key` is moved from. A path that can't be checked counts as missing.
    c.key_exists = fs::exists(key, ec);
    c.key_path = std::move(key);
  }
  return c;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

std::vector<Candidate> read_putty_sessions(const RegStore& sessions) {
  std::vector<Candidate> out;
  for (const std::string& key : sessions.subkeys()) {
    // Only accepted sessions count towards the limit.
    if (out.size() == kMaxCandidatesPerSource) break;
    const auto session = sessions.open(key);
    if (!session) continue;
    if (auto c = session_candidate(*session, percent_decode(key))) out.push_back(std::move(*c));
  }
  return out;
}

fs::path putty_sessions_dir(const platform::UserDirs& dirs, const platform::Environment& env) {
  if (auto it = env.find("PUTTYDIR"); it != env.end() && !it->second.empty())
    return fs::path(it->second) / "sessions";
  const fs::path old_dir = dirs.home / ".putty";
  // A relative value is ignored in favour of ~/.config.
  const auto xdg = env.find("XDG_CONFIG_HOME");
  const fs::path xdg_dir =
      (xdg != env.end() && xdg->second.starts_with('/') ? fs::path(xdg->second) : dirs.home / ".config") /
      "putty";
  return (is_folder(old_dir) || !is_folder(xdg_dir) ? old_dir : xdg_dir) / "sessions";
}

std::vector<Candidate> read_local_putty_sessions(const platform::UserDirs& dirs,
                                                 const platform::Environment& env) {
  return read_putty_sessions(PuttyFileStore(putty_sessions_dir(dirs, env)));
}

}  // namespace zarn
