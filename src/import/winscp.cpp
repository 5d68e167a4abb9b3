/*
 * Turns the text of a "WinSCP.ini" into candidates in one pass over its lines. A session header
 * opens a pending record, the key lines below it fill that record, and the next header or the end
 * of the text closes it into a candidate or drops it. Values are kept as stored while reading;
 * trimming, decoding and range checks wait for winscp_session_candidate, so a record read from
 * elsewhere gets the same treatment.
 */
#include "import/winscp.hpp"

#include <filesystem>
#include <system_error>

#include "import/import_text.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// Trimmed "+"? decimal digits as an unsigned 32-bit number; none for anything else.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  const std::string t = trim(text);
  std::string_view digits = t;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the next multiplication starts below 2^32 and cannot overflow
    // 64 bits; "4294967296" gives none.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

constexpr std::string_view kWinscpBom = "\xEF\xBB\xBF";

// The result views the argument's memory, so a caller passing a temporary must copy it within the
// same expression.
std::string_view without_boms(std::string_view line) {
  while (line.starts_with(kWinscpBom)) line.remove_prefix(kWinscpBom.size());
  return line;
}

struct Pending {
  std::string stored_name;
  WinScpSession session;
};

void close_session(std::optional<Pending>& pending, std::vector<Candidate>& out) {
  if (!pending) return;
  if (auto c = winscp_session_candidate(pending->stored_name, pending->session)) out.push_back(std::move(*c));
  pending.reset();
}

void read_key(WinScpSession& s, std::string_view key, std::string_view value) {
  if (key == "HostName") {
    s.host_name = value;
  } else if (key == "UserName") {
    s.user_name = value;
  } else if (key == "PublicKeyFile") {
    s.public_key_file = value;
  } else if (key == "PortNumber") {
    // An unreadable port becomes 22 here, while 0 or 70000 is stored and only replaced by
    // winscp_session_candidate.
    s.port_number = parse_u32(value).value_or(22);
  } else if (key == "FSProtocol") {
    s.fs_protocol = parse_u32(value);
  }
}

}  // namespace

std::optional<Candidate> winscp_session_candidate(std::string_view stored_name, const WinScpSession& s) {
  const std::string decoded = percent_decode(stored_name);
  // Compared after decoding, so the stored form "Default%20Settings" is caught too.
  if (decoded == "Default Settings") return std::nullopt;
  std::string host = trim(s.host_name);
  if (host.empty()) return std::nullopt;
  if (s.fs_protocol && *s.fs_protocol >= 3) return std::nullopt;

  Candidate c;
  c.source = "winscp";
  // "My%20Servers/web" decodes to "My Servers/web": the name is "web" and the group comes from "My
  // Servers".
  const std::size_t slash = decoded.rfind('/');
  if (slash == std::string::npos) {
    c.name = decoded;
  } else {
    c.name = decoded.substr(slash + 1);
    c.group = folder_group(std::string_view(decoded).substr(0, slash));
  }
  c.hostname = std::move(host);
  c.port = s.port_number >= 1 && s.port_number <= 65535 ? static_cast<std::uint16_t>(s.port_number) : 22;
  c.username = percent_decode(trim(s.user_name));
  std::string key_path = percent_decode(trim(s.public_key_file));
  if (!key_path.empty()) {
    // With an error code the check does not throw; a path that cannot be examined counts as not
    // there.
    std::error_code ec;
    c.key_exists = std::filesystem::exists(key_path, ec);
    c.key_path = std::move(key_path);
  }
  return c;
}

std::vector<Candidate> parse_winscp_ini(std::string_view text) {
  std::vector<Candidate> out;
  std::optional<Pending> pending;
  for (std::size_t start = 0; start < text.size() && out.size() < kMaxCandidatesPerSource;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // Byte order marks are dropped at the start of any line, not only the first.
    const std::string line = trim(without_boms(trim(raw)));

    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      close_session(pending, out);
      const std::string_view section = std::string_view(line).substr(1, line.size() - 2);
      // 9 is the length of "Sessions\". After any other header nothing is pending, so that
      // section's keys are skipped.
      if (section.starts_with("Sessions\\")) pending = Pending{std::string(section.substr(9)), {}};
      continue;
    }
    if (!pending) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(line).substr(0, eq));
    if (!key.empty()) read_key(pending->session, key, std::string_view(line).substr(eq + 1));
  }
  // The last session has no header after it to close it. When the loop stopped because the list
  // was full, the session just opened must stay out.
  if (out.size() < kMaxCandidatesPerSource) close_session(pending, out);
  return out;
}

}  // namespace zarn
