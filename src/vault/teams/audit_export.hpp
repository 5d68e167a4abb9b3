// A team's audit trail as a CSV file for spreadsheets: a UTF-8 byte order mark, a header, one
// line per event in Ukrainian or English, values a spreadsheet would run as a formula defused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/teams/team_audit.hpp"

namespace zarn {

// The text of an action, a connection method, an item kind, a role or a field name; none for a
// key not in the table.
std::optional<std::string_view> audit_label(std::string_view key, bool english);
// How many keys the table holds.
std::size_t audit_label_count();

// An apostrophe before a leading = + - @ TAB or CR, then quotes around a value holding a comma,
// a quote, CR or LF, its quotes doubled.
std::string audit_csv_escape(std::string_view value);

// This computer's local time as "2025-03-01 14:05:09 +02:00"; a time out of the calendar's
// range as its decimal seconds.
std::string audit_time_format(std::int64_t unix_seconds);

// "en" exactly is English, anything else Ukrainian. `team_name` names "team." events whose own
// name did not open.
std::string audit_export_render(std::string_view lang, std::string_view team_name,
                                const std::vector<AuditEventView>& events);

}  // namespace zarn
