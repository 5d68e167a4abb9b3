// The test build's guard on dialling: test programs, the IPC driver and the test window turn it
// on at start, and from then on a name other than "localhost" is not looked up, and an address
// outside 127.0.0.0/8 and ::1 is neither connected to nor probed. Each refusal is written to
// standard error. The shipped program never turns it on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/asio.hpp"

namespace zarn {

void dial_only_loopback();
bool dialling_only_loopback();

// Nothing when `host`, a name or a literal address, may be looked up and dialled; else the
// refusal's text, already logged.
std::optional<std::string> dial_refusal(std::string_view host);
std::optional<std::string> dial_refusal(const asio::ip::address& address);

// The first refusal among a lookup's answers.
template <typename Endpoints>
std::optional<std::string> endpoints_refusal(const Endpoints& found) {
  for (const auto& entry : found)
    if (auto refused = dial_refusal(entry.endpoint().address())) return refused;
  return std::nullopt;
}

// The same for the host of an address such as "https://host:port/path".
std::optional<std::string> url_dial_refusal(std::string_view url);

// Makes a libcurl easy handle refuse, with a log line, every connection the guard refuses.
void guard_curl_dials(void* curl);

}  // namespace zarn
