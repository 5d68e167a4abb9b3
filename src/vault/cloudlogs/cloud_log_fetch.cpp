#include "vault/cloudlogs/cloud_log_fetch.hpp"

#include "settings/device_settings.hpp"

namespace zarn {

Result<void> cloud_logs_require(AppState& app) {
  if (APP_LOCKED) return std::unexpected(AppError::invalid_error("Zarn заблоковано"));
  auto enabled = app.db.with([](Database& db) { return sync_state_get(db, "enabled"); });
  if (!enabled) return error_of(enabled);
  if (!*enabled || **enabled != "1")
    return std::unexpected(AppError::auth_error(std::string(kCloudLogsNeedSync)));
  return {};
}

}  // namespace zarn
