#include "import/mobaxterm.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "import/import_text.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// The connection record's fields used here: type, host, port, user, the first gateway
// (hosts, ports, users) and the key file.
enum Field : std::size_t {
  kType = 0,
  kHost = 1,
  kPort = 2,
  kUser = 3,
  kGwHost = 8,
  kGwPort = 9,
  kGwUser = 10,
  kKey = 14
};
constexpr std::size_t kFields = kKey + 1;

// The first fields of the record; missing ones stay empty. Later fields are never cut out, so
// a line of millions of "%" costs no more than its length.
std::array<std::string_view, kFields> record_fields(std::string_view record) {
  std::array<std::string_view, kFields> out{};
  for (std::size_t i = 0; i < kFields; ++i) {
    const std::size_t cut = record.find('%');
    out[i] = record.substr(0, cut);
    if (cut == std::string_view::npos) break;
    record.remove_prefix(cut + 1);
  }
  return out;
}

// The third "#"-piece of the value, counted from its first "#"; none with fewer pieces.
std::optional<std::string_view> connection_record(std::string_view value) {
  const std::size_t first = value.find('#');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = value.find('#', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(second + 1);
  return rest.substr(0, rest.find('#'));
}

std::string before_bar(std::string_view text) { return trim(text.substr(0, text.find('|'))); }

// "[user@]host[:port]" of the first gateway of a chain, the port left out when it is 22.
std::optional<std::string> gateway_jump(const std::array<std::string_view, kFields>& f,
                                        std::string_view profile) {
  const std::string host = before_bar(moba_unescape(f[kGwHost], profile));
  if (host.empty()) return std::nullopt;
  const std::string user = before_bar(moba_unescape(f[kGwUser], profile));
  // The ports are split before unescaping: "__PIPE__" is the separator as written.
  const std::string_view ports = f[kGwPort];
  const std::uint16_t port = parse_port(ports.substr(0, ports.find("__PIPE__")), 22);
  std::string jump = user.empty() ? host : user + "@" + host;
  if (port != 22) jump += ":" + std::to_string(port);
  return jump;
}

std::optional<Candidate> session(std::string_view key, std::string_view value, std::string_view profile,
                                 const std::optional<std::string>& folder) {
  const auto record = connection_record(value);
  if (!record) return std::nullopt;
  const auto f = record_fields(*record);
  const bool ssh = f[kType] == "0";
  if (!ssh && f[kType] != "1") return std::nullopt;
  Candidate c;
  c.source = "mobaxterm";
  c.hostname = trim(moba_unescape(f[kHost], profile));
  if (c.hostname.empty()) return std::nullopt;
  c.name = utf8_first_chars(moba_unescape(key, profile), 80);
  c.port = parse_port(f[kPort], ssh ? 22 : 23);
  c.username = trim(moba_unescape(f[kUser], profile));
  c.group = folder;
  if (!ssh) {
    c.kind = "telnet";
    return c;
  }
  std::string key_path = trim(moba_unescape(f[kKey], profile));
  if (!key_path.empty()) {
    std::error_code ec;
    c.key_exists = std::filesystem::exists(key_path, ec);
    c.key_path = std::move(key_path);
  }
  c.jump = gateway_jump(f, profile);
  return c;
}

}  // namespace

std::vector<Candidate> parse_mobaxterm_sessions(std::string_view text, std::string_view profile) {
  std::vector<Candidate> out;
  bool in_sessions = false;
  std::optional<std::string> folder;
  for (std::size_t start = 0; start < text.size() && out.size() < kMaxCandidatesPerSource;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (line.ends_with('\r')) line.remove_suffix(1);

    const std::string trimmed = trim(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      const std::string_view name = std::string_view(trimmed).substr(1, trimmed.size() - 2);
      in_sessions = name == "Bookmarks" || name.starts_with("Bookmarks_");
      folder.reset();
      continue;
    }
    if (!in_sessions) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    if (key.empty() || key == "ImgNum") continue;
    if (key == "SubRep") {
      folder = folder_group(value);
      continue;
    }
    if (auto c = session(key, value, profile, folder)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace zarn
