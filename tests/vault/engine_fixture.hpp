// One device's local item store for the engine tests: a real database file and keys folder
// in a temporary folder, the program's credential-store path over an in-memory store.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app_context.hpp"
#include "core/schema.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "vault/engine/local_store.hpp"

namespace zarn::test {

inline constexpr const char* kEngineService = "test.zarn.vault";
inline const std::string kFixtures = std::string(ZARN_TEST_SOURCE_DIR) + "/keys/fixtures/openssh/";

inline Database open_device_db(const std::filesystem::path& file) {
  auto db = Database::open(file);
  if (!db) throw std::runtime_error(db.error().message);
  if (auto m = migrate_schema(*db); !m) throw std::runtime_error(m.error().message);
  return std::move(*db);
}

// One "device": its own folder, database, keys folder, known_hosts and credential entries.
struct Device {
  Device() {
    auto ctx = std::make_shared<AppContext>();
    ctx->identifier = kEngineService;
    states.place(ctx);
    states.place<platform::CredentialStore>(store);
  }

  void sql(const std::string& text) {
    ASSERT_TRUE(db.with([&](Database& d) { return d.exec_batch(text); })) << text;
  }
  std::optional<std::string> column(const std::string& table, const std::string& id, const std::string& col) {
    return db.with([&](Database& d) -> std::optional<std::string> {
      auto st = d.prepare("SELECT " + col + " FROM " + table + " WHERE id = ?1");
      st->bind(1, id);
      auto row = st->step();
      if (!row || !*row) return std::string("<no row>");
      return st->column_text(0);
    });
  }
  std::optional<std::string> secret(const std::string& user) {
    auto all = store->entries();
    auto it = all.find({kEngineService, user});
    return it == all.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  TempDir dir;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  ManagedStates states;
  Guarded<Database> db{open_device_db(dir.path() / "zarn.db")};
  StoreHostSecrets secrets{states};
  ApplyContext ctx{dir.path() / "keys", db, secrets, dir.path() / "known_hosts"};
};

}  // namespace zarn::test
