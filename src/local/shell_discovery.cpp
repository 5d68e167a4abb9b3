/*
 * Builds the list of shells a tab may start and finds one of them by id. The login shell and the
 * lines of the shells file become candidates, which are reduced to executable files without
 * duplicates, and the result replaces the process-wide cache. shell_find() answers from that cache
 * and runs a new discovery only for an id it lacks.
 */
#include "local/shell_discovery.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "util/guarded.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

Guarded<std::optional<std::vector<ShellInfo>>> shell_list_cache;
Guarded<std::optional<ShellSources>> replaced_sources;

// An executable file (a link counts by its target); what cannot be read is not one.
bool executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code form reports a missing or unreadable path as false instead of throwing.
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

ShellInfo shell_for(const std::string& path) {
  ShellInfo s;
  s.program = path;
  // "/usr/bin/bash" gives the id "bash".
  s.id = std::filesystem::path(path).filename().string();
  s.name = s.id;
  if (s.id == "pwsh") {
    s.name = "PowerShell 7";
    s.args = {"-NoLogo"};
  }
  return s;
}

std::vector<std::string> listed_shells(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // The comment is cut before trimming, so "/bin/zsh  # mine" leaves "/bin/zsh". Lines that
    // aren't absolute paths are skipped.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (!line.empty() && line.front() == '/') out.push_back(line);
  }
  return out;
}

}  // namespace

ShellSources system_shell_sources() {
  ShellSources s;
  s.shells_file = "/etc/shells";
  // getpwuid_r: other threads may look accounts up at the same time.
  passwd pw{}, *found = nullptr;
  // The account's strings live in this buffer, so the shell is copied into the result before it
  // goes.
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      *found->pw_shell)
    s.login_shell = found->pw_shell;
  else if (const char* env = std::getenv("SHELL"); env && *env)
    s.login_shell = env;
  return s;
}

void shell_sources_replace(std::optional<ShellSources> sources) {
  replaced_sources.with([&](auto& r) { r = std::move(sources); });
}

std::vector<ShellInfo> shell_discovery() {
  // Copied out, so the guard isn't held while the files are examined.
  auto replaced = replaced_sources.with([](const auto& r) { return r; });
  return shell_discovery(replaced ? *replaced : system_shell_sources());
}

std::vector<ShellInfo> shell_discovery(const ShellSources& sources) {
  std::vector<std::string> candidates;
  if (sources.login_shell && !sources.login_shell->empty() && sources.login_shell->front() == '/')
    candidates.push_back(*sources.login_shell);
  for (auto& p : listed_shells(sources.shells_file)) candidates.push_back(std::move(p));

  std::vector<ShellInfo> list;
  std::set<std::filesystem::path> files;
  std::set<std::string> ids;
  for (const auto& path : candidates) {
    if (!executable_file(path)) continue;
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec) continue;
    auto shell = shell_for(path);
    // The first one wins, which keeps the login shell on top. If /bin links to /usr/bin, /bin/bash
    // and /usr/bin/bash are one file; two different files both named bash clash by id.
    if (!files.insert(real).second || !ids.insert(shell.id).second) continue;
    list.push_back(std::move(shell));
  }
  // Also done for a list from sources passed in, so shell_find() then answers from that list.
  shell_list_cache.with([&](auto& cache) { cache = list; });
  return list;
}

std::optional<ShellInfo> shell_find(const std::string& id) {
  auto lookup = [&id](const std::vector<ShellInfo>& list) -> std::optional<ShellInfo> {
    for (const auto& s : list)
      if (s.id == id) return s;
    return std::nullopt;
  };
  auto cached = shell_list_cache.with([](const auto& c) { return c; });
  if (cached)
    if (auto found = lookup(*cached)) return found;
  return lookup(shell_discovery());
}

// Leaves program and args out, so a tab can name a shell only by its id.
Json shells_json(const std::vector<ShellInfo>& shells) {
  Json out = Json::array();
  for (const auto& s : shells) {
    Json e;
    e["id"] = s.id;
    e["name"] = s.name;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace zarn
