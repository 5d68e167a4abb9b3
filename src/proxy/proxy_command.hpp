// A host's proxy command line: its placeholders and the values allowed in them, and the key
// under which this computer remembers that the user confirmed a team host's expanded line.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zarn {

// Trims the line and fills "%h" and "%n" (the address), "%p" (the port), "%r" (the user name)
// and "%%" (one "%"); any other "%" sequence, and a "%" at the end, stays as written. A value
// is checked only where its placeholder occurs; the error is the text the user sees.
std::expected<std::string, std::string> proxy_command_expand(std::string_view line,
                                                             std::string_view host,
                                                             std::uint16_t port,
                                                             std::string_view user);

// 1 to 255 bytes of ASCII letters, digits and "%-.:@[]_".
bool proxy_value_safe(std::string_view value);

// "proxy_cmd_ok:" + lower-case hex SHA-256 of the host id, one zero byte and the expanded line.
std::string proxy_command_trust_key(std::string_view host_id, std::string_view expanded);

}  // namespace zarn
