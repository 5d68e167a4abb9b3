// A saved tunnel: the record, its JSON forms, and its rows in the `tunnels` table. Rows are
// written only through tunnel_upsert, which holds every rule a stored tunnel obeys.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/database.hpp"

namespace zarn {

enum class TunnelKind { local, remote, dynamic };

// "local", "remote" or "dynamic", as the table and JSON write it.
std::string_view to_text(TunnelKind kind);

struct Tunnel {
  std::string id;
  std::string host_id;
  std::string name;
  std::uint16_t local_port = 0;
  std::string remote_host;
  std::uint16_t remote_port = 0;
  bool auto_start = false;
  TunnelKind kind = TunnelKind::local;
  std::string local_host = "localhost";

  bool operator==(const Tunnel&) const = default;
};

// The object form, its keys in field order.
nlohmann::ordered_json tunnel_json(const Tunnel& tunnel);

// The `tunnel` argument: an object (host_id, name, local_port, remote_host and remote_port
// required; unknown keys skipped) or an array of six to nine fields in field order. What is
// wrong with it, in the strict reader's wording, otherwise.
std::expected<Tunnel, std::string> tunnel_from_json(const nlohmann::json& value);

// Every saved tunnel by name (ASCII case folded). A remote tunnel of a team host lists without
// auto-start, whatever is stored (the host may have joined the team later). A stored value of
// the wrong type, or a port outside 0..65535, fails the whole read with "storage".
Result<std::vector<Tunnel>> tunnels_list(Database& db);
// The tunnel with exactly this id; not_found "тунель" when there is none.
Result<Tunnel> tunnel_get(Database& db, std::string_view id);
// Checks and normalises `tunnel`, writes it (insert, or update of the row with its id) and
// returns it as it now reads back. A remote tunnel of a team host is stored without
// auto-start: connecting to a shared host must not open a port into this computer's network.
Result<Tunnel> tunnel_upsert(Database& db, Tunnel tunnel);
Result<void> tunnel_delete_row(Database& db, std::string_view id);

}  // namespace zarn
