// The nine payloads a vault item carries, with their strict readers and their writers. Writers
// emit keys in a fixed order and leave out fields that hold their default, so that the same
// object always gives the same bytes (the synced hash depends on them).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hosts/host_types.hpp"
#include "tunnels/tunnel_record.hpp"

namespace zarn {

struct TunnelData {
  std::string host_id;
  std::string name;
  std::uint16_t local_port = 0;
  std::string remote_host;
  std::uint16_t remote_port = 0;
  bool auto_start = false;
  TunnelKind kind = TunnelKind::local;
  std::string local_host = "localhost";
  bool operator==(const TunnelData&) const = default;
};

struct SnippetData {
  std::string name;
  std::string command;
  bool operator==(const SnippetData&) const = default;
};

struct GroupData {
  std::string name;
  std::int64_t sort_order = 0;
  bool operator==(const GroupData&) const = default;
};

// One host with its secrets and file contents; the item id stands in for the host id.
struct HostData {
  std::string name;
  std::string hostname;
  std::uint16_t port = 0;
  std::string username;
  std::optional<std::string> group_id;
  std::string color;
  AuthType auth_type = AuthType::password;
  std::optional<std::string> secret;  // password, or the passphrase of the key
  std::optional<std::string> key;     // the private key file's text
  std::optional<std::string> jump_host_id;
  bool agent_forward = false;
  HostKind kind = HostKind::ssh;
  bool prod = false;
  std::int64_t sort_order = 0;
  std::optional<std::string> os;
  std::vector<std::string> tags;
  std::optional<std::string> startup;
  std::vector<EnvVar> env;
  std::optional<HostProxy> proxy;
  std::optional<std::string> proxy_secret;
  std::optional<std::string> notes;
  std::optional<std::string> theme_id;
  bool compress = false;
  std::optional<std::string> attach;
  bool sftp_only = false;
  std::optional<std::string> cert;  // the OpenSSH user certificate's text
  std::optional<HostAi> ai;
  bool operator==(const HostData&) const = default;
};

struct KnownHostData {
  std::string host;
  std::uint16_t port = 0;
  std::string key;  // OpenSSH public key text
  bool operator==(const KnownHostData&) const = default;
};

struct NoteData {
  std::string title;
  std::string body;
  bool operator==(const NoteData&) const = default;
};

struct VariableData {
  std::string name;
  std::string value;
  bool operator==(const VariableData&) const = default;
};

struct HostCaData {
  std::string patterns;
  std::string key;
  bool operator==(const HostCaData&) const = default;
};

// The synced preferences: any JSON value, carried unread. Its objects keep their keys sorted,
// so it is written in byte order of the keys whatever order it came in.
struct SettingsData {
  nlohmann::json value;
  bool operator==(const SettingsData&) const = default;
};

// In the order of the item kinds (see ItemKind).
using Payload = std::variant<TunnelData, SnippetData, GroupData, HostData, KnownHostData, SettingsData,
                             NoteData, VariableData, HostCaData>;

enum class ItemKind { tunnel, snippet, group, host, known_host, settings, note, variable, host_ca };

inline constexpr std::string_view kItemKindTexts[] = {
    "tunnel", "snippet", "group", "host", "known_host", "settings", "note", "variable", "host_ca"};
std::string_view to_text(ItemKind kind);
// Byte-exact; anything else (other case, plural, empty) is none.
std::optional<ItemKind> item_kind_parse(std::string_view text);
inline ItemKind kind_of(const Payload& p) { return static_cast<ItemKind>(p.index()); }

// Readers of the nested records and enumerations, as the payloads use them: null only where a
// field may be absent, unknown keys skipped.
std::expected<HostProxy, std::string> host_proxy_read(const nlohmann::json& v);
std::expected<HostAi, std::string> host_ai_read(const nlohmann::json& v);
std::expected<std::vector<EnvVar>, std::string> env_vars_read(const nlohmann::json& v);
std::expected<AuthType, std::string> auth_type_read(const nlohmann::json& v);
std::expected<HostKind, std::string> host_kind_read(const nlohmann::json& v);
std::expected<TunnelKind, std::string> tunnel_kind_read(const nlohmann::json& v);
std::expected<HostData, std::string> host_data_read(const nlohmann::json& v);

// The payload of `kind` from the value of `data`; the failure is the reader's text.
std::expected<Payload, std::string> item_payload_read(ItemKind kind, const nlohmann::json& data);
// One field of a payload object: a text, null, a number, a boolean, a list of texts, or a
// nested record (a proxy, the AI settings, the environment) as its JSON.
using PayloadValue = std::variant<std::string_view, std::nullptr_t, std::uint64_t, std::int64_t, bool,
                                  const std::vector<std::string>*, const ordered_json*>;
// Calls `field` for each key of the payload's object in writer order, leaving out the fields that
// hold their default: the one place that order and those rules are written. Settings have no
// fields here: their value is written as it stands. A nested record's JSON is wiped after its call.
void payload_fields(const Payload& payload,
                    const std::function<void(std::string_view key, const PayloadValue& value)>& field);
// The payload's object (any value for settings), keys in writer order.
ordered_json payload_write(const Payload& payload);

}  // namespace zarn
