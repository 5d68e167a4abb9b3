// The cloud-log step of the sync run: A's finished cloud-tagged logs go to the service stand-in
// over HTTPS, sealed; B, the same account on its own device, opens what A sent with its own
// vault key, and the real gzip reads the text back. What the service answers, the team keys,
// the size limit and the time budget decide what stays on this computer and what the run says.
#include "vault/cloudlogs/cloud_log_upload.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <fstream>
#include <random>

#include "logs/log_store.hpp"
#include "sessions/session_registry.hpp"
#include "ssh/terminal_session.hpp"
#include "support/connect_args.hpp"
#include "support/moved_clock.hpp"
#include "team_commands_fixture.hpp"
#include "vault/cloudlogs/cloud_log_seal.hpp"
#include "vault/teams/team_keys.hpp"
#include "vault/teams/team_wire.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The moved clock, which also moves itself by `step` every time the pass reads the monotonic
// time: a backlog that takes long without the test waiting for it.
class StepClock final : public Clock {
 public:
  std::int64_t unix_seconds() const override { return moved_.unix_seconds(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    const auto now = moved_.steady_now();
    moved_.advance(std::chrono::nanoseconds(step.load()));
    return now;
  }
  std::chrono::nanoseconds boot_time() const override { return moved_.boot_time(); }

  std::atomic<std::int64_t> step{0};  // nanoseconds

 private:
  mutable test::MovedClock moved_;
};

class CloudLogUpload : public test::TeamCommandTest {
 protected:
  void place_states() override {
    states.place<Clock>(clock_);
    states.place(limits_);
  }
  void SetUp() override {
    TeamCommandTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(dir());
  }
  void TearDown() override {
    if (auto sessions = states.get<SessionRegistry>()) sessions->close_all();
    TeamCommandTest::TearDown();
  }

  fs::path dir() { return states.get<LogState>()->logs_dir; }
  void cloud_logs_on(bool on) {
    sql(states, on ? "INSERT OR REPLACE INTO device_settings (key, value) VALUES ('logs_cloud', '1');"
                   : "DELETE FROM device_settings WHERE key = 'logs_cloud';");
  }
  // A finished log as the writer leaves it: the header with its cloud tag, then the text.
  void write_log(const std::string& id, std::int64_t started, std::optional<std::string> team = {},
                 const std::string& text = "$ uptime\n up 3 days\n", const std::string& host = "web") {
    json h = {{"host", host}, {"host_id", "h-" + id}, {"kind", "ssh"}, {"started", started}};
    h["cloud"] = team ? json{{"team_id", *team}} : json::object();
    test::write_file(dir() / (id + ".log"), std::string(kLogHeaderPrefix) + h.dump() + "\n" + text);
  }
  void forget_logs() {
    for (const auto& e : fs::directory_iterator(dir())) fs::remove(e.path());
  }
  // Each listed log's upload state by id.
  std::map<std::string, std::string> states_of_logs() {
    std::map<std::string, std::string> out;
    for (const LogEntry& e : logs_list_all(*states.get<LogState>())) out[e.id] = e.cloud.value_or("local");
    return out;
  }
  json run_a() {
    auto a = call("sync_now");
    EXPECT_TRUE(a.ok) << a.value;
    return a.value;
  }
  std::string cloud_error() {
    return app_of(states).db.with([](Database& db) {
      return sync_state_get(db, "logs_cloud_error").value_or(std::nullopt).value_or("?");
    });
  }
  // The PUTs of logs, their paths with the query, in order.
  static std::vector<std::string> log_puts() {
    std::vector<std::string> out;
    for (const json& r : logged())
      if (r["method"] == "PUT" && r["path"].get<std::string>().starts_with("/v1/logs/"))
        out.push_back(r["path"]);
    return out;
  }
  static std::size_t log_requests() { return requests_under("/v1/logs"); }
  std::vector<std::uint8_t> stored_body(const std::string& id) {
    const json log = service_state()["logs"][id];
    auto bytes = base64_decode(log["body"].get<std::string>());
    EXPECT_TRUE(bytes) << log;
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
  }
  static std::vector<std::uint8_t> sealed_meta(const json& request) {
    auto bytes = base64_decode(request["headers"].value("x-zarn-meta", ""));
    EXPECT_TRUE(bytes) << request["headers"];
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
  }
  // What a log of A's would weigh sealed.
  std::size_t sealed_size(const std::string& id) {
    auto stream = cloud_log_gzip_file(dir() / (id + ".log"), std::size_t{64} << 20);
    EXPECT_TRUE(stream);
    return stream ? stream->size() + 40 : 0;
  }

  std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
  std::shared_ptr<CloudLogLimits> limits_ = std::make_shared<CloudLogLimits>();
};

// The body opened as a sealed blob is laid out: the nonce first, the tag last, by libsodium
// itself rather than the program's own opener.
std::optional<std::vector<std::uint8_t>> open_nonce_first(const Key32& key,
                                                          const std::vector<std::uint8_t>& blob,
                                                          const std::string& label) {
  constexpr std::size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  if (blob.size() < nonce + crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;
  std::vector<std::uint8_t> plain(blob.size() - nonce - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long n = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      plain.data(), &n, nullptr, blob.data() + nonce, blob.size() - nonce,
      reinterpret_cast<const unsigned char*>(label.data()), label.size(), blob.data(), key.bytes.data());
  if (rc != 0) return std::nullopt;
  plain.resize(n);
  return plain;
}

// A real SSH session's log: held back while the session is open, then one PUT without a query;
// on B the meta opens with the vault key, its data key opens the body, and gzip -d gives the
// file byte for byte.
TEST_F(CloudLogUpload, ASessionsLogGoesOnceItEndsAndOpensOnTheOtherDevice) {
  if (auto why = test::SshdPeer::unavailable_reason()) GTEST_SKIP() << *why;
  test::SshdPeer peer;
  unlocked(true);
  sql(states, "INSERT OR REPLACE INTO device_settings (key, value) VALUES ('logs_enabled', '1');");
  cloud_logs_on(true);
  std::ofstream(app_of(states).known_hosts_path, std::ios::app) << peer.known_hosts_line() << "\n";
  const json saved = ok("save_host", {{"input",
                                       {{"name", "harness"},
                                        {"hostname", peer.host()},
                                        {"port", peer.port()},
                                        {"username", peer.user()},
                                        {"color", "#7aa2f7"},
                                        {"auth_type", "key"},
                                        {"key_path", peer.client_key_path().string()}}}});
  const std::string host_id = saved["id"];
  auto s = open_session("ssh_connect", test::ssh_connect_args(host_id));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  auto record = states.get<SessionRegistry>()->find<SshSession>(s.id());
  ASSERT_TRUE(record && record->terminal);
  ASSERT_TRUE(test::eventually([&] { return !record->terminal->log->buffering(); }));
  const auto listed = logs_list_all(*states.get<LogState>());
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0].id;
  EXPECT_EQ(listed[0].cloud, "pending");

  // Open for writing: listed as pending, but not sent.
  run_a();
  EXPECT_EQ(log_puts(), std::vector<std::string>{});
  EXPECT_EQ(cloud_error(), "");

  ASSERT_TRUE(call("ssh_write", {{"sessionId", s.id()}, {"data", "echo mark-$((6*7)); exit\n"}}).ok);
  const auto open_logs = states.get<LogState>()->open;
  ASSERT_TRUE(
      test::eventually([&] { return open_logs->read([&](const auto& ids) { return !ids.contains(id); }); }));
  const std::string text = test::read_file(dir() / (id + ".log"));
  ASSERT_NE(text.find("mark-42"), std::string::npos) << text;

  const json report = run_a();
  EXPECT_EQ(cloud_error(), "");
  EXPECT_EQ(log_puts(), std::vector<std::string>{"/v1/logs/" + id});
  const auto put = requests("PUT", "/v1/logs/" + id);
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0]["headers"].value("content-type", ""), "application/octet-stream");
  EXPECT_TRUE(fs::exists(dir() / (id + ".up")));
  EXPECT_EQ(states_of_logs()[id], "uploaded");

  // B: same account, its own unlocked vault.
  const auto keys_b = vault_of(b_->states).keys();
  ASSERT_TRUE(keys_b);
  const auto meta = cloud_log_meta_open(LogSealContext::personal(*keys_b), id, sealed_meta(put[0]));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->host, "harness");
  EXPECT_EQ(meta->host_id, host_id);
  EXPECT_EQ(meta->kind, "ssh");
  EXPECT_EQ(meta->bytes, text.size());
  ASSERT_TRUE(meta->who);
  EXPECT_EQ(meta->who->login, peer.user());
  const auto dek_bytes = base64_decode(meta->dek);
  ASSERT_TRUE(dek_bytes && dek_bytes->size() == 32);
  const Key32 dek(std::span<const std::uint8_t, 32>(dek_bytes->data(), 32));
  const std::vector<std::uint8_t> body = stored_body(id);
  const auto stream = open_nonce_first(dek, body, cloud_log_body_label(id));
  ASSERT_TRUE(stream);
  EXPECT_EQ(body.size(), stream->size() + 40);
  const std::vector<std::uint8_t> gzip_header = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
  EXPECT_TRUE(std::equal(gzip_header.begin(), gzip_header.end(), stream->begin()));
  const auto unzipped = test::run_process({"gzip", "-dc"}, std::chrono::seconds(30),
                                          std::string(stream->begin(), stream->end()));
  EXPECT_EQ(unzipped.exit_code, 0) << unzipped.err;
  EXPECT_TRUE(unzipped.out == text) << unzipped.out.size() << " bytes back, " << text.size() << " written";

  // Sent once: the next run finds nothing pending.
  run_a();
  EXPECT_EQ(log_puts().size(), 1u);
  (void)report;
}

// A team log names its team and key version and its meta opens under that version's team key;
// two logs of a team with no key for this account say so once and stay, unsent.
TEST_F(CloudLogUpload, TeamLogsGoUnderTheTeamsCurrentKey) {
  unlocked();
  cloud_logs_on(true);
  const json created = ok("team_create", {{"name", "Ops"}});
  ASSERT_TRUE(created.is_string()) << created;
  const std::string team = created;
  const std::string keyless = "0f0e0d0c-0b0a-4908-8706-050403020100";
  write_log("100-a1", 300, team);
  write_log("100-b1", 200, keyless);
  write_log("100-b2", 100, keyless);
  const json report = run_a();
  EXPECT_EQ(log_puts(), std::vector<std::string>{"/v1/logs/100-a1?team=" + team + "&key_version=1"});
  EXPECT_EQ(cloud_error(), "журнали команди: ключа команди ще немає");
  const auto& errors = report["errors"];
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "журнали команди: ключа команди ще немає"), 1) << report;
  EXPECT_EQ(states_of_logs(), (std::map<std::string, std::string>{
                                  {"100-a1", "uploaded"}, {"100-b1", "pending"}, {"100-b2", "pending"}}));
  EXPECT_EQ(service_state()["logs"]["100-a1"]["key_version"], 1);

  const auto identity = slot_of(states);
  ASSERT_TRUE(identity);
  auto list = remote_request_now(remote_context_open(*auth, "TA"), "GET", "/v1/teams", std::nullopt);
  ASSERT_TRUE(list);
  const auto teams = teams_list_read(*list);
  ASSERT_TRUE(teams);
  const TeamInfo* info = team_find(*teams, team);
  ASSERT_NE(info, nullptr);
  const TeamKeys keys = team_keys_unwrap(*info, *identity);
  ASSERT_NE(keys.find(1), nullptr);
  const auto put = requests("PUT", "/v1/logs/100-a1?team=" + team + "&key_version=1");
  ASSERT_EQ(put.size(), 1u);
  const auto meta =
      cloud_log_meta_open(LogSealContext::team(team, 1, *keys.find(1)), "100-a1", sealed_meta(put[0]));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->host_id, "h-100-a1");
  EXPECT_FALSE(
      cloud_log_meta_open(LogSealContext::personal(*vault_of(states).keys()), "100-a1", sealed_meta(put[0])));

  // Without an identity this time: the team's logs find no key, a personal log goes all the same.
  slot_empty(states);
  control("POST", "/_test/switches", json{{"no_identity", true}});
  write_log("100-a2", 400, team);
  write_log("100-c1", 50);
  run_a();
  control("POST", "/_test/switches", json{{"no_identity", false}});
  EXPECT_EQ(cloud_error(), "журнали команди: ключа команди ще немає");
  EXPECT_EQ(log_puts().back(), "/v1/logs/100-c1");
  EXPECT_EQ(states_of_logs()["100-a2"], "pending");
  EXPECT_EQ(states_of_logs()["100-c1"], "uploaded");
}

// What the service answers a log's PUT: which logs are tried, which stay, and what is said.
TEST_F(CloudLogUpload, RepliesDecideWhatIsTriedAndSaid) {
  unlocked();
  cloud_logs_on(true);
  struct Case {
    const char* name;
    std::vector<json> replies;  // for the logs 1, 2, 3 in turn; null: the stand-in's own
    bool quota = false;         // the stand-in's store is full
    std::string said;           // logs_cloud_error; a trailing "…" matches any rest
    std::size_t tried;
    std::string uploaded;  // which of the three now carry their marker
  };
  const json own = nullptr;
  const std::vector<Case> cases = {
      {"bare 404",
       {{{"status", 404}}, {{"status", 404}}},
       false,
       "сервер ще не підтримує хмарні журнали",
       1,
       "---"},
      {"quota", {}, true, "хмарні журнали: місце (2 ГБ) вичерпано — нові лишаються на цьому ПК", 1, "---"},
      {"signed out", {{{"status", 401}}}, false, "хмарні журнали: Сесія недійсна — увійдіть знову", 1, "---"},
      {"dropped", {{{"drop", true}}}, false, "хмарні журнали: Немає зв'язку з сервером: …", 1, "---"},
      {"stale key", {{{"status", 409}, {"body", {{"error", "stale_key"}}}}}, false, "", 3, "-uu"},
      {"one failure twice, another once",
       {{{"status", 500}, {"body", {{"error", "boom"}}}},
        {{"status", 500}, {"body", {{"error", "boom"}}}},
        {{"status", 409}, {"body", {{"error", "nope"}}}}},
       false,
       "хмарні журнали: Сервер: boom; хмарні журнали: nope",
       3,
       "---"},
      {"one refused, the rest go",
       {own, {{"status", 500}, {"body", {{"error", "boom"}}}}},
       false,
       "хмарні журнали: Сервер: boom",
       3,
       "u-u"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_logs();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
      ids.push_back(std::to_string(200 + n) + "-" + std::to_string(i));
      write_log(ids.back(), 1000 - i);  // listed newest first: in this order
    }
    ++n;
    for (std::size_t i = 0; i < c.replies.size(); ++i)
      if (!c.replies[i].is_null()) reply_next("PUT", "/v1/logs/" + ids[i], c.replies[i]);
    control("POST", "/_test/switches", json{{"log_quota", c.quota}});
    const std::size_t before = log_puts().size();
    const json report = run_a();
    const std::string said = cloud_error();
    if (c.said.ends_with("…")) {
      EXPECT_TRUE(said.starts_with(c.said.substr(0, c.said.size() - std::string("…").size()))) << said;
      EXPECT_EQ(said.find("; "), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, c.said);
    }
    // The run's errors end with the same texts, each once.
    std::vector<std::string> texts;
    for (std::size_t at = 0; !said.empty() && at != std::string::npos;) {
      const auto next = said.find("; ", at);
      texts.push_back(said.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next == std::string::npos ? next : next + 2;
    }
    const std::vector<std::string> errors = report["errors"];
    ASSERT_GE(errors.size(), texts.size()) << report;
    EXPECT_EQ(
        std::vector<std::string>(errors.end() - static_cast<std::ptrdiff_t>(texts.size()), errors.end()),
        texts);
    EXPECT_EQ(log_puts().size() - before, c.tried);
    std::string marks;
    for (const std::string& id : ids) marks += fs::exists(dir() / (id + ".up")) ? "u" : "-";
    EXPECT_EQ(marks, c.uploaded);
  }
  control("POST", "/_test/switches", json{{"log_quota", false}});
}

// A body over what the service's front proxy lets through meets its bare 413: the quota text, and
// the loop ends there.
TEST_F(CloudLogUpload, AProxysBare413EndsTheLoopWithTheQuotaText) {
  unlocked();
  cloud_logs_on(true);
  limits_->max_sealed = std::size_t{32} << 20;
  // Random text hardly shrinks: the sealed body lands just over the stand-in's 24 MiB + 64.
  const std::size_t target = (std::size_t{24} << 20) + 64 + 2048;
  std::mt19937_64 random(7);
  std::string text;
  std::size_t length = target;
  std::size_t sealed = 0;
  for (int round = 0; round < 4; ++round) {
    while (text.size() < length) text.push_back(static_cast<char>(random()));
    text.resize(length);
    write_log("300-a", 2000, std::nullopt, text);
    sealed = sealed_size("300-a");
    if (sealed > target - 1024 && sealed <= target + 1024) break;
    length = length + target - sealed;
  }
  ASSERT_GT(sealed, target - 1024);
  ASSERT_LE(sealed, target + 1024);
  write_log("300-b", 1000);
  run_a();
  EXPECT_EQ(cloud_error(), "хмарні журнали: місце (2 ГБ) вичерпано — нові лишаються на цьому ПК");
  EXPECT_EQ(log_puts(), std::vector<std::string>{"/v1/logs/300-a"});
  EXPECT_EQ(states_of_logs(),
            (std::map<std::string, std::string>{{"300-a", "pending"}, {"300-b", "pending"}}));
}

// A log whose sealed body is exactly the limit goes; one byte over it stays, named by its host.
TEST_F(CloudLogUpload, ALogAtTheSizeLimitGoesAndOneByteOverStays) {
  unlocked();
  cloud_logs_on(true);
  write_log("400-a", 1000, std::nullopt, std::string(5000, 'x') + "\nend\n", "db-primary");
  const std::size_t sealed = sealed_size("400-a");
  limits_->max_sealed = sealed - 1;
  const json report = run_a();
  EXPECT_EQ(cloud_error(), "журнал «db-primary» завеликий для хмари — лишається на цьому ПК");
  EXPECT_EQ(report["errors"].back(), "журнал «db-primary» завеликий для хмари — лишається на цьому ПК");
  EXPECT_EQ(log_puts(), std::vector<std::string>{});
  EXPECT_EQ(states_of_logs()["400-a"], "pending");

  limits_->max_sealed = sealed;
  run_a();
  EXPECT_EQ(cloud_error(), "");
  EXPECT_EQ(log_puts(), std::vector<std::string>{"/v1/logs/400-a"});
  EXPECT_EQ(service_state()["logs"]["400-a"]["size"], sealed);
  EXPECT_EQ(states_of_logs()["400-a"], "uploaded");
}

// The loop starts no log once 60 s have passed (exactly 60 s still counts as within); a clock
// that went back counts as no time. The logs left wait for the next run, without a message.
TEST_F(CloudLogUpload, TheTimeBudgetLeavesTheRestForTheNextRun) {
  unlocked();
  cloud_logs_on(true);
  const struct {
    std::chrono::seconds step;  // how far the monotonic clock moves between the pass's looks
    std::string uploaded;
  } cases[] = {{std::chrono::seconds(30), "uu-"},
               {std::chrono::seconds(61), "---"},
               {std::chrono::seconds(-100), "uuu"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step.count());
    forget_logs();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
      ids.push_back(std::to_string(500 + n) + "-" + std::to_string(i));
      write_log(ids.back(), 1000 - i);
    }
    ++n;
    clock_->step = std::chrono::nanoseconds(c.step).count();
    run_a();
    clock_->step = 0;
    EXPECT_EQ(cloud_error(), "");
    std::string marks;
    for (const std::string& id : ids) marks += fs::exists(dir() / (id + ".up")) ? "u" : "-";
    EXPECT_EQ(marks, c.uploaded);
    // The next run, in time, sends the rest.
    run_a();
    for (const std::string& id : ids) EXPECT_TRUE(fs::exists(dir() / (id + ".up"))) << id;
  }
}

// Cloud logs off on this device: no request, and the last pass's text is cleared.
TEST_F(CloudLogUpload, CloudLogsOffSendNothingAndClearTheText) {
  unlocked();
  write_log("600-a", 1000);
  sql(states, "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('logs_cloud_error', 'stale');");
  const json report = run_a();
  EXPECT_EQ(log_requests(), 0u);
  EXPECT_EQ(cloud_error(), "");
  EXPECT_EQ(states_of_logs()["600-a"], "pending");
  for (const json& e : report["errors"])
    EXPECT_FALSE(e.get<std::string>().starts_with("хмарні журнали")) << e;
}

}  // namespace
}  // namespace zarn
