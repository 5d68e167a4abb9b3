/*
 * Turns the text of one session file into a Candidate. parse_securecrt_session cuts the text into
 * lines, and read_line stores each recognised value in a Settings array indexed by Key. Values are
 * interpreted only after the last line, so the order of settings in the file does not matter. An
 * unset slot means the key never appeared, which is kept distinct from a key present with empty
 * text.
 */
#include "import/securecrt.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "import/import_text.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// The settings read; every other key is passed over.
enum Key : std::size_t {
  kHostname,
  kProtocol,
  kSshPort,
  kTelnetPort,
  kUsername,
  kIdentityV2,
  kIdentity,
  kKeyCount
};
// Same order as Key: the position of a match here is the slot in Settings, so a new key goes at
// the same place in both lists.
constexpr std::array<std::string_view, kKeyCount> kKeys{
    "Hostname", "Protocol Name",        "[SSH2] Port",       "Port",
    "Username", "Identity Filename V2", "Identity Filename",
};

using Settings = std::array<std::optional<std::string>, kKeyCount>;

// A D value: trimmed "+"? hex digits of at most 32 bits, as decimal text; "" when not one.
std::string hex_to_decimal(std::string_view value) {
  const std::string t = trim(value);
  std::string_view digits = t;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return {};
  std::uint64_t n = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return {};
    }
    n = n * 16 + static_cast<std::uint64_t>(d);
    // Tested after each digit, so n fits 32 bits before the next multiplication and cannot
    // overflow, however long the input. Leading zeros are harmless: "00000016" gives "22".
    if (n > 0xFFFFFFFFu) return {};
  }
  return std::to_string(n);
}

void read_line(std::string_view line, Settings& settings) {
  if (!line.starts_with("S:\"") && !line.starts_with("D:\"")) return;
  // In D:"[SSH2] Port"=00000016 the closing quote is at 14, so the key is the 11 characters from 3
  // and the value starts at 16.
  const std::size_t close = line.find("\"=", 3);
  if (close == std::string_view::npos) return;
  const std::string_view key = line.substr(3, close - 3);
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    if (key != kKeys[i]) continue;
    const std::string_view value = line.substr(close + 2);
    // A repeated key overwrites the earlier value. A malformed D value still fills the slot, with
    // "".
    settings[i] = line.front() == 'D' ? hex_to_decimal(value) : std::string(value);
    return;
  }
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The key file of an SSH session: the V2 entry wins even when empty; what follows "::" in it
// is the key's own text. A path with a variable in it cannot be resolved here.
std::optional<std::string> key_path(const Settings& settings) {
  const auto& raw = settings[kIdentityV2] ? settings[kIdentityV2] : settings[kIdentity];
  if (!raw) return std::nullopt;
  // Without "::" find gives npos, and substr then keeps the whole value.
  std::string path = trim(std::string_view(*raw).substr(0, raw->find("::")));
  if (path.empty() || path.find("${") != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

std::optional<Candidate> parse_securecrt_session(std::string_view text, std::string_view name,
                                                 std::optional<std::string> group) {
  Settings settings;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
    while (line.ends_with('\r')) line.remove_suffix(1);
    read_line(line, settings);
  }

  Candidate c;
  c.source = "securecrt";
  c.hostname = trim(settings[kHostname].value_or(""));
  if (c.hostname.empty()) return std::nullopt;
  // The default covers only a missing key; a protocol present but empty matches neither branch and
  // gives no candidate.
  const std::string protocol = ascii_lower(settings[kProtocol].value_or("ssh2"));
  if (protocol == "telnet") {
    c.kind = "telnet";
    c.port = parse_port(settings[kTelnetPort].value_or(""), 23);
  } else if (protocol == "ssh2") {
    c.port = parse_port(settings[kSshPort].value_or(""), 22);
    if ((c.key_path = key_path(settings))) {
      std::error_code ec;
      // With ec passed, a failed lookup yields false instead of throwing.
      c.key_exists = std::filesystem::exists(*c.key_path, ec);
    }
  } else {
    return std::nullopt;
  }
  c.name = name;
  c.group = std::move(group);
  c.username = trim(settings[kUsername].value_or(""));
  return c;
}

}  // namespace zarn
