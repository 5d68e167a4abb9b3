/*
 * Puts backup items into the local store one at a time and gathers the outcome in a report that
 * can be turned into JSON. The items are sorted by kind first; then each is tested for team
 * ownership and either skipped or applied. A failed item does not stop the ones after it. The
 * apply output is shared by the whole loop, and its messages and settings move into the report at
 * the end.
 */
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

bool item_team_owned(Database& db, const Item& item) {
  const ItemKind kind = item.item.kind();
  if (kind == ItemKind::host) return has_team(host_get(db, item.id));
  if (const auto* tunnel = std::get_if<TunnelData>(&item.item.data))
    return has_team(host_get(db, tunnel->host_id));
  if (kind == ItemKind::group) {
    auto team = group_team_id(db, item.id);
    return team && *team && **team;
  }
  if (kind == ItemKind::snippet) {
    auto team = snippet_team_id(db, item.id);
    return team && *team;
  }
  if (kind == ItemKind::note) return has_team(note_get(db, item.id));
  if (kind == ItemKind::variable) return has_team(variable_get(db, item.id));
  return false;  // trusted host keys, host CAs and settings belong to no team
}

RestoreReport backup_restore_items(ApplyContext& ctx, std::vector<Item> items) {
  // Groups before the hosts in them, hosts before what points at them; file order otherwise.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return item_kind_rank(to_text(a.item.kind())) < item_kind_rank(to_text(b.item.kind()));
  });
  const BlankScope scope;
  ApplyOutput out;
  RestoreReport report;
  for (const Item& item : items) {
    if (ctx.db.with([&](Database& db) { return item_team_owned(db, item); })) {
      ++report.skipped;
      continue;
    }
    auto applied = items_apply(ctx, scope, item.id, item.item, out);
    if (applied) {
      ++report.counts[std::string(to_text(item.item.kind()))];
    } else {
      ++report.skipped;
      // A marker means the apply step has put its own message in `out` already.
      if (!(applied.error().size() >= 2 && applied.error().starts_with("__")))
        report.errors.push_back(applied.error());
    }
  }
  // A returned value is an error text here, and an empty one means there is nothing to report.
  // This waits for the loop to end because a host may name a jump host that is applied after it.
  if (auto fixed = fix_jump_hosts_after_import(ctx)) report.errors.push_back(*fixed);
  // Appended last, so `errors` does not follow item order: item failures, then the fix-up, then
  // these messages.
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
