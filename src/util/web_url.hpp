// Checks and normalises an address before it is handed to the system browser, the way a
// WHATWG-conforming URL parser reads an absolute URL.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zarn {

enum class WebUrlError {
  not_a_url,  // does not parse as a URL at all
  not_web,    // parses, but is not http(s) with a host
};

// The serialised http(s) URL: lower-cased scheme and host, IDN hosts in punycode, IPv4/IPv6
// in canonical form, default port dropped, dot segments resolved, unsafe bytes percent-encoded.
std::expected<std::string, WebUrlError> normalize_web_url(std::string_view input);

}  // namespace zarn
