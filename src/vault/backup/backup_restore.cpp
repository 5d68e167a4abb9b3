#include "vault/backup/backup_restore.hpp"

#include <algorithm>

#include "hosts/groups.hpp"
#include "hosts/host_row.hpp"
#include "hosts/items.hpp"
#include "vault/engine/items_apply.hpp"

namespace zarn {
namespace {

template <typename Row>
bool has_team(const Result<Row>& row) {
  return row && row->team_id.has_value();
}

}  // namespace

bool item_team_owned(Database& db, const vault::Item& item) {
  const std::string& kind = item.kind;
  if (kind == "host") return has_team(host_get(db, item.id));
  if (kind == "tunnel") {
    const auto host_id = item.data.find("host_id");
    if (host_id == item.data.end() || !host_id->is_string()) return false;
    return has_team(host_get(db, host_id->get<std::string>()));
  }
  if (kind == "group") {
    auto team = group_team_id(db, item.id);
    return team && *team && **team;
  }
  if (kind == "snippet") {
    auto team = snippet_team_id(db, item.id);
    return team && *team;
  }
  if (kind == "note") return has_team(note_get(db, item.id));
  if (kind == "variable") return has_team(variable_get(db, item.id));
  return false;  // trusted host keys, host CAs and settings belong to no team
}

RestoreReport backup_restore_items(ApplyContext& ctx, std::vector<vault::Item> items) {
  // Groups before the hosts in them, hosts before what points at them; file order otherwise.
  std::stable_sort(items.begin(), items.end(), [](const vault::Item& a, const vault::Item& b) {
    return item_kind_rank(a.kind) < item_kind_rank(b.kind);
  });
  const BlankScope scope;
  ApplyOutput out;
  RestoreReport report;
  for (const vault::Item& item : items) {
    if (ctx.db.with([&](Database& db) { return item_team_owned(db, item); })) {
      ++report.skipped;
      continue;
    }
    nlohmann::json envelope = {{"kind", item.kind}, {"data", nlohmann::json::parse(item.data.dump())}};
    auto data = item_data_read(envelope);
    if (!data) {
      ++report.skipped;
      report.errors.push_back(data.error());
      continue;
    }
    auto applied = items_apply(ctx, scope, item.id, *data, out);
    if (applied) {
      ++report.counts[item.kind];
    } else {
      ++report.skipped;
      // A marker means the apply step has put its own message in `out` already.
      if (!(applied.error().size() >= 2 && applied.error().starts_with("__")))
        report.errors.push_back(applied.error());
    }
  }
  if (auto fixed = fix_jump_hosts_after_import(ctx)) report.errors.push_back(*fixed);
  for (std::string& m : out.messages) report.errors.push_back(std::move(m));
  report.settings = std::move(out.settings);
  return report;
}

nlohmann::ordered_json restore_report_json(const RestoreReport& report) {
  nlohmann::ordered_json o;
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& [kind, n] : report.counts) counts[kind] = n;
  o["counts"] = std::move(counts);
  o["skipped"] = report.skipped;
  o["errors"] = report.errors;
  o["settings"] =
      report.settings ? nlohmann::ordered_json(*report.settings) : nlohmann::ordered_json(nullptr);
  return o;
}

}  // namespace zarn
