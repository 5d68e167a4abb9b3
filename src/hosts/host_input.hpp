// HostInput: what the page sends to save a host, read strictly from the command argument, and
// the ordered checks every host passes before it is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "hosts/host_types.hpp"

namespace zarn {

// A field that distinguishes "left out" from "given as null" from a value.
template <typename T>
struct Tristate {
  bool present = false;  // the key was there (null or a value)
  std::optional<T> value;
  bool missing() const { return !present; }
};

struct HostInput {
  std::optional<std::string> id;
  std::string name;
  std::string hostname;
  std::uint16_t port = 0;
  std::string username;
  std::optional<std::string> group_id;
  std::string color;
  AuthType auth_type = AuthType::password;
  std::optional<std::string> key_path;
  std::optional<std::string> cert_path;
  std::optional<std::string> jump_host_id;
  std::optional<std::string> secret;
  HostKind kind = HostKind::ssh;
  std::optional<SerialConfig> serial;
  Tristate<HostProxy> proxy;
  std::optional<std::string> proxy_secret;
  bool agent_forward = false;
  std::optional<bool> compress;
  std::optional<std::string> attach;
  Tristate<HostAi> ai;
  std::optional<bool> sftp_only;
  bool prod = false;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> startup;
  std::optional<std::vector<EnvVar>> env;
  std::optional<std::string> notes;
  std::optional<std::string> theme_id;
  std::optional<std::int64_t> sort_order;
};

// Reads the argument object; the error is the reader's text ("missing field `name`", ...).
Decoded<HostInput> host_input_from_arg(const nlohmann::json& v);

// C functions (getaddrinfo, libssh) read an address or user name only up to a NUL, and other
// control characters (C0, DEL, C1) have no place there either: such a name could reach another
// host than the one the trust is looked up for.
inline constexpr std::string_view kHostnameControlText = "Адреса хоста містить керівні символи";
inline constexpr std::string_view kUsernameControlText = "Ім'я користувача містить керівні символи";
// A name is written into the tab's lines ("… через {name}…"), where an escape would act.
inline constexpr std::string_view kNameControlText = "Назва містить керівні символи";
// The check before any dial: the text for the first of the two that holds one, or nothing.
std::optional<std::string> dial_target_refusal(std::string_view hostname, std::string_view username);

// The first rule that fails, as kind "invalid" with its message.
std::optional<AppError> host_input_validate(const HostInput& in);
std::optional<AppError> serial_config_validate(const SerialConfig& s);
std::optional<AppError> host_proxy_validate(const HostProxy& p);
std::optional<AppError> env_vars_validate(const std::vector<EnvVar>& env);

}  // namespace zarn
