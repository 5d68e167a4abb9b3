// The structured parts of a saved host: the two enumerations kept as text and the six JSON
// columns. Each type has one JSON form, a lenient decoder for stored text (never fails) and a
// strict decoder for command arguments (reports what is wrong).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

using ordered_json = nlohmann::ordered_json;

enum class AuthType { password, key, agent };
enum class HostKind { ssh, serial, telnet };

std::string_view to_text(AuthType t);
std::string_view to_text(HostKind k);
// Stored texts: anything unknown reads as password / ssh.
AuthType auth_type_parse(std::string_view s);
HostKind host_kind_parse(std::string_view s);

struct SerialConfig {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;
  std::string parity = "none";  // none, odd, even
  std::uint8_t stop_bits = 1;
  std::string flow = "none";  // none, software, hardware
  std::string enter = "cr";   // cr, crlf, lf
  bool local_echo = false;
  bool operator==(const SerialConfig&) const = default;
};

struct EnvVar {
  std::string name;
  std::string value;
  bool operator==(const EnvVar&) const = default;
};

struct HostProxy {
  std::string type;  // command, http, socks5
  std::string command;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  bool operator==(const HostProxy&) const = default;
};

struct HostAi {
  std::string agent;
  std::string dir;
  bool resume = false;
  bool yolo = false;
  std::string custom;
  bool plain_open = false;
  std::string uploads;
  bool operator==(const HostAi&) const = default;
};

struct AiSeen {
  std::vector<std::string> tools;
  std::int64_t at = 0;
  bool operator==(const AiSeen&) const = default;
};

ordered_json to_json(const SerialConfig& s);
ordered_json to_json(const EnvVar& e);
ordered_json to_json(const std::vector<EnvVar>& env);
ordered_json to_json(const HostProxy& p);
ordered_json to_json(const HostAi& a);  // only the keys that are not empty or false
ordered_json to_json(const AiSeen& a);

template <typename T>
using Decoded = std::expected<T, std::string>;

// Strict decoders of argument values.
Decoded<std::string> decode_auth_type(const nlohmann::json& v);
Decoded<std::string> decode_host_kind(const nlohmann::json& v);
Decoded<SerialConfig> decode_serial(const nlohmann::json& v);
Decoded<EnvVar> decode_env_var(const nlohmann::json& v);
Decoded<std::vector<EnvVar>> decode_env(const nlohmann::json& v);
Decoded<HostProxy> decode_proxy(const nlohmann::json& v);
Decoded<HostAi> decode_ai(const nlohmann::json& v);
Decoded<AiSeen> decode_ai_seen(const nlohmann::json& v);

// Lenient decoders of stored column text (absent for NULL).
std::optional<SerialConfig> serial_config_from_json(const std::optional<std::string>& text);
std::vector<std::string> tags_from_json(const std::optional<std::string>& text);
std::vector<EnvVar> env_from_json(const std::optional<std::string>& text);
std::optional<HostProxy> host_proxy_from_json(const std::optional<std::string>& text);
std::optional<HostAi> host_ai_from_json(const std::optional<std::string>& text);
std::optional<AiSeen> ai_seen_from_json(const std::optional<std::string>& text);

}  // namespace zarn
