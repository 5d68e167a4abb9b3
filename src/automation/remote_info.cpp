/*
 * Builds two one-line shell scripts and turns their printed text into typed values. The probe's
 * text goes through remote_info_parse into a RemoteInfo, from which os_key_from_probe picks an OS
 * key; the folder finder's text goes through cwd_parse. Calls share no changing state, since the
 * one stored object is the constant probe script.
 */
#include "automation/remote_info.hpp"

#include <algorithm>
#include <array>

#include "automation/detail/output_lines.hpp"
#include "import/os_key.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// The value of a "KEY=" line trimmed and cut to `chars` characters.
std::string value(std::string_view rest, std::size_t chars) { return utf8_first_chars(trim(rest), chars); }

std::optional<std::string> unless_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> os_key_from_uname(std::string_view uname) {
  // Lowercasing covers ASCII letters, so "Darwin" matches "darwin" and gives "macos", while
  // "MINGW64_NT-10.0" is caught by the prefix test below.
  std::string u = trim(uname);
  for (char& c : u)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> exact{
      {{"linux", "linux"}, {"darwin", "macos"}, {"freebsd", "freebsd"}, {"openbsd", "openbsd"}}};
  for (const auto& [name, key] : exact)
    if (u == name) return std::string(key);
  // Git Bash, MSYS2 and Cygwin on Windows name themselves with a version behind.
  if (u.starts_with("mingw") || u.starts_with("msys") || u.starts_with("cygwin")) return "windows";
  return std::nullopt;
}

}  // namespace

const std::string& os_probe_script() {
  // The ~ in the raw string delimiters is needed: the script itself holds a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  static const std::string script =
      R"~([ -r /etc/os-release ] && . /etc/os-release; echo "OS=${PRETTY_NAME:-$(uname -sr)}"; )~"
      R"~(echo "ID=${ID:-}"; echo "LIKE=${ID_LIKE:-}"; echo "UN=$(uname -s)"; )~"
      R"~(echo "SH=$(basename "${SHELL:-sh}")"; for c in docker podman systemctl apt dnf yum apk pacman )~"
      R"~(zypper brew kubectl git python3 node nginx psql mysql; do command -v $c >/dev/null 2>&1 && )~"
      R"~(echo "T=$c"; done)~";
  return script;
}

RemoteInfo remote_info_parse(std::string_view output) {
  RemoteInfo info;
  for (const std::string& line : detail::output_lines(output)) {
    const std::string_view l = line;
    // Prefixes are tested at the line start with their equals sign, so "LIKE=debian" cannot be
    // taken for an "ID=" line.
    if (l.starts_with("OS="))
      info.os = unless_empty(value(l.substr(3), 120));
    else if (l.starts_with("ID="))
      info.id = value(l.substr(3), 40);
    else if (l.starts_with("LIKE="))
      info.like = value(l.substr(5), 80);
    else if (l.starts_with("UN="))
      info.un = value(l.substr(3), 40);
    else if (l.starts_with("SH="))
      info.shell = unless_empty(value(l.substr(3), 30));
    else if (l.starts_with("T="))
      info.tools.push_back(trim(l.substr(2)));
  }
  return info;
}

std::optional<std::string> cwd_finder_script(std::string_view marker) {
  // Hex digits mean nothing special to the shell or to grep, whereas a quote, a dollar sign or a
  // dot would change the command or the pattern.
  if (marker.empty() || !std::ranges::all_of(marker, is_hex)) return std::nullopt;
  // For a hit in /proc/812/environ, cut takes the third slash-separated field, 812. The numeric
  // sort puts the lowest process id first, and the loop stops at the first one whose cwd link can
  // be read.
  std::string s = R"(for p in $(grep -lsa "LC_ZARN_SESSION=)";
  s.append(marker);
  s +=
      R"(" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | sort -n); do readlink /proc/$p/cwd && break; done)";
  return s;
}

std::optional<std::string> cwd_parse(std::string_view output) {
  const auto lines = detail::output_lines(output);
  if (lines.empty()) return std::nullopt;
  std::string first = trim(lines.front());
  // Anything not starting with a slash, such as a message, is not taken for a folder.
  if (!first.starts_with('/')) return std::nullopt;
  return first;
}

std::optional<std::string> os_key_from_probe(const RemoteInfo& info) {
  if (auto key = os_key_from_distro(info.id)) return key;
  for (std::string_view word : detail::words(info.like))
    if (auto key = os_key_from_distro(word)) return key;
  // The kernel name comes last because it says least: "Linux" yields just "linux", whatever the
  // distribution.
  return os_key_from_uname(info.un);
}

}  // namespace zarn
