#include "automation/command_dangers.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

namespace zarn {
namespace {

constexpr std::array<std::string_view, 10> kRiskNames = {
    "deletes_files", "wipes_disk", "permissions", "remote_script", "power_off",
    "firewall",      "kills_ssh",  "database",    "force_push",    "fork_bomb",
};

// RE2's defaults are what the table needs: `^` is the start of the text only (no multi-line
// mode), and `\s` and negated classes such as `[^|;]` also match line breaks, so one search
// covers every line of a pasted text. The text is read as bytes (Latin-1): every pattern's
// literal is ASCII and `\b`, `\w` and `\s` are ASCII either way, so valid UTF-8 gives the
// same answer, and a stray invalid byte cannot stop `[^|;]*` and hide what follows it. A
// letter outside ASCII next to a command name counts as a boundary, which only flags more.
RE2::Options danger_re_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

using DangerPatterns = std::array<std::unique_ptr<const RE2>, dangerous_command_table.size()>;

const DangerPatterns& danger_patterns() {
  static const DangerPatterns table = [] {
    DangerPatterns c;
    for (std::size_t i = 0; i < c.size(); ++i)
      c[i] = std::make_unique<const RE2>(dangerous_command_table[i].pattern, danger_re_options());
    return c;
  }();
  return table;
}

}  // namespace

constexpr std::array<DangerPattern, 16> dangerous_command_table = {{
    {R"(\brm\s+(?:-[a-zA-Z]*[rf][a-zA-Z]*\s+)+)", RiskKind::deletes_files},
    {R"(\bfind\b[^|;]*\s-delete\b)", RiskKind::deletes_files},
    {R"(\b(?:mkfs(?:\.\w+)?|wipefs|shred)\b)", RiskKind::wipes_disk},
    {R"(\bdd\b[^|;]*\bof=/dev/)", RiskKind::wipes_disk},
    {R"(>\s*/dev/(?:sd|nvme|vd|hd))", RiskKind::wipes_disk},
    {R"(\bch(?:mod|own)\s+(?:-[a-zA-Z]*R[a-zA-Z]*\s+))", RiskKind::permissions},
    {R"(\bchmod\s+(?:-\w+\s+)*0?777\b)", RiskKind::permissions},
    {R"(\b(?:curl|wget)\b[^|]*\|\s*(?:sudo\s+)?(?:ba|z|da)?sh\b)", RiskKind::remote_script},
    {R"(\b(?:shutdown|reboot|halt|poweroff)\b|\binit\s+[06]\b|systemctl\s+(?:reboot|poweroff|halt))",
     RiskKind::power_off},
    {R"(\biptables\s+(?:-\w+\s+)*-F\b|\bufw\s+(?:disable|reset)\b|\bnft\s+flush\b)", RiskKind::firewall},
    {R"(systemctl\s+(?:stop|disable|mask)\s+(?:sshd?|ssh\.service|sshd\.service)\b|\bkill(?:all)?\b[^;|]*\bsshd\b)",
     RiskKind::kills_ssh},
    {R"((?i)\b(?:drop\s+(?:database|table|schema)|truncate\s+table)\b)", RiskKind::database},
    {R"(\bgit\s+push\b[^;|]*(?:--force\b|\s-f\b))", RiskKind::force_push},
    {R"(:\(\)\s*\{\s*:\|:&\s*\};:)", RiskKind::fork_bomb},
    {R"((?i)(?:^|[>#]\s*)(?:reload|reboot)\b)", RiskKind::power_off},
    {R"((?i)(?:^|[>#]\s*)(?:write\s+erase|erase\s+(?:/all\s+)?(?:startup-config|nvram:|flash:|bootflash:)|format\s+(?:flash|bootflash|disk\d?|usbflash\d?):?))",
     RiskKind::wipes_disk},
}};

std::string_view risk_kind_name(RiskKind kind) { return kRiskNames[static_cast<std::size_t>(kind)]; }

std::vector<RiskKind> scan_command_dangers(std::string_view command) {
  std::vector<RiskKind> found;
  const auto& patterns = danger_patterns();
  const re2::StringPiece text(command.data(), command.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const RiskKind kind = dangerous_command_table[i].kind;
    if (std::find(found.begin(), found.end(), kind) != found.end()) continue;
    if (RE2::PartialMatch(text, *patterns[i])) found.push_back(kind);
  }
  return found;
}

Json risk_kinds(std::span<const RiskKind> kinds) {
  Json names = Json::array();
  for (RiskKind kind : kinds) names.push_back(risk_kind_name(kind));
  return names;
}

}  // namespace zarn
