// zarn-ipc-driver as a test would use it: lines in, one answer line per call out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/app_context.hpp"
#include "support/eventually.hpp"
#include "support/fake_xdg_open.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/strict_json.hpp"
#include "vault/crypto/age.hpp"

namespace zarn {
namespace {

using nlohmann::json;

const std::string kDriver = std::string(ZARN_BINARY_DIR) + "/tests/zarn-ipc-driver";

std::vector<json> lines_of(const std::string& out) {
  std::vector<json> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(json::parse(out.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The driver in a fresh profile, with `input` on standard input and `path` as PATH if given.
test::ProcessResult drive(const test::TempHome& home, const std::string& input,
                          const std::string& path = {}) {
  std::vector<std::string> argv{"env", "HOME=" + home.home().string(),
                                "XDG_DATA_HOME=" + home.data_home().string()};
  if (!path.empty()) argv.push_back("PATH=" + path);
  argv.push_back(kDriver);
  return test::run_process(argv, std::chrono::seconds(60), input);
}

// The answer lines by call id; a line that is no JSON, or a second answer, fails the test.
std::map<int, json> answers_of(const std::string& out) {
  std::map<int, json> by_id;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    const json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not one JSON value: " << line.substr(0, 200);
    if (j.is_discarded() || !j.contains("id")) continue;
    const int id = j["id"].is_number() ? j["id"].get<int>() : 0;  // a null id is kept as 0
    EXPECT_TRUE(by_id.emplace(id, j).second) << "answered twice: " << line.substr(0, 200);
  }
  return by_id;
}

// The driver kept running between calls, as the window keeps its back end: each call written
// on its standard input once the one before was answered, the answers read from its log.
class LiveDriver {
 public:
  explicit LiveDriver(const test::TempHome& home) : fifo_(home.home() / "calls"), log_(home.home() / "log") {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    child_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"sh", "-c", "exec \"$0\" < \"$1\"", kDriver, fifo_.string()},
        std::map<std::string, std::string>{{"HOME", home.home().string()},
                                           {"XDG_DATA_HOME", home.data_home().string()}},
        log_);
    in_ = ::open(fifo_.c_str(), O_WRONLY);  // once the driver has it open
  }
  ~LiveDriver() {
    if (in_ >= 0) ::close(in_);
    child_->wait_for(std::chrono::seconds(30));
  }
  pid_t pid() const { return child_->pid(); }

  json call(const std::string& cmd, const json& args) {
    const int id = ++calls_;
    const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    json got;
    EXPECT_TRUE(test::eventually(
        [&] {
          std::ifstream in(log_);
          for (std::string l; std::getline(in, l);) {
            if (!l.starts_with("{\"id\":")) continue;  // the sanitizers write to the same log
            const json j = json::parse(l, nullptr, false);
            if (!j.is_discarded() && j["id"] == id) got = j;
          }
          return !got.is_null();
        },
        std::chrono::seconds(60)))
        << cmd;
    return got;
  }

 private:
  std::filesystem::path fifo_;
  std::filesystem::path log_;
  std::unique_ptr<test::ChildProcess> child_;
  int in_ = -1;
  int calls_ = 0;
};

// How often `needle` stands in the private writable memory of process `pid` (its heap, stacks
// and anonymous mappings; the sanitizers' shadow, far larger than any heap, is left out).
std::optional<std::size_t> copies_in_memory(pid_t pid, std::string_view needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (mem < 0) return std::nullopt;
  std::size_t found = 0;
  std::string region;
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w' || to - from > (1ul << 30)) continue;
    region.resize(to - from);
    const auto n = ::pread(mem, region.data(), region.size(), static_cast<off_t>(from));
    if (n <= 0) continue;
    const std::string_view in(region.data(), static_cast<std::size_t>(n));
    for (auto at = in.find(needle); at != std::string_view::npos; at = in.find(needle, at + 1)) ++found;
  }
  ::close(mem);
  return found;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(IpcDriver, ADeeplyNestedLineIsRefusedAndTheNextLinesAreAnswered) {
  test::TempHome home;
  const std::string deep = nested(100000);
  const std::string host =
      R"("name":"a","hostname":"h.example","port":22,"username":"u","color":"#7aa2f7","auth_type":"password")";
  const std::string input =
      R"({"id":1,"cmd":"save_host","args":{"input":{)" + host + R"(,"x":)" + deep + "}}}\n" +
      R"({"id":2,"cmd":"ssh_connect","args":{"hostId":"h","cols":80,"rows":24,"container":)" + deep +
      R"(,"onData":{"channel":"d"},"onEvent":{"channel":"e"}}})" + "\n" + R"({"cmd":"list_hosts","args":)" +
      deep + "}\n" + R"({"id":4,"cmd":"auth_cancel","args":{}})" + "\n" +
      // As deep as the reader allows: the call, args, input, then 61 levels of "x".
      R"({"id":5,"cmd":"save_host","args":{"input":{)" + host + R"(,"x":)" + nested(61) + "}}}\n";
  auto r = drive(home, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto answers = answers_of(r.out);
  const json too_deep = std::string(json_strict::kTooDeep);
  EXPECT_EQ(answers[1], (json{{"id", 1}, {"err", too_deep}}));
  EXPECT_EQ(answers[2], (json{{"id", 2}, {"err", too_deep}}));
  EXPECT_EQ(answers[0], (json{{"id", nullptr}, {"err", too_deep}}));  // no id to answer by
  EXPECT_EQ(answers[4], (json{{"id", 4}, {"ok", nullptr}}));
  EXPECT_EQ(answers[5]["ok"]["name"], "a") << answers[5];
  // save_host runs on a thread of its own: the list is read once the driver has answered it.
  const auto second = drive(home, std::string(R"({"id":6,"cmd":"list_hosts","args":{}})") + "\n");
  auto listed = answers_of(second.out);
  ASSERT_EQ(listed[6]["ok"].size(), 1u) << listed[6];  // only the host within the limit
  EXPECT_EQ(listed[6]["ok"][0]["id"], answers[5]["ok"]["id"]);
}

TEST(IpcDriver, ManyAnswersAtOnceComeOutOnWholeLinesOncePerCall) {
  test::TempHome home;
  constexpr int kCalls = 4000;
  std::string input;
  for (int id = 1; id <= kCalls; ++id) {
    // Mostly async calls answered from the runtime's threads, some sync ones from the reader.
    input += id % 10 == 0
                 ? R"({"id":)" + std::to_string(id) + R"(,"cmd":"auth_cancel","args":{}})" + "\n"
                 : R"({"id":)" + std::to_string(id) + R"(,"cmd":"ssh_write","args":{"sessionId":"s)" +
                       std::to_string(id) + R"(","data":"x"}})" + "\n";
  }
  auto r = drive(home, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto answers = answers_of(r.out);
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kCalls);
  for (int id = 1; id <= kCalls; ++id) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(answers.contains(id));
    if (id % 10 == 0)
      EXPECT_TRUE(answers[id].contains("ok"));
    else
      EXPECT_EQ(answers[id]["err"], (json{{"kind", "not_found"}, {"what", "сесію"}}));
  }
}

TEST(IpcDriver, LinksAreRecordedNeverHandedToTheDesktop) {
  test::TempHome home;
  test::FakeXdgOpen desktop;
  auto r = drive(home,
                 R"({"id":1,"cmd":"open_url","args":{"url":" HTTPS://Example.COM/a b"}})"
                 "\n"
                 R"({"id":2,"cmd":"open_url","args":{"url":"mailto:x@example.com"}})"
                 "\n"
                 R"({"id":3,"cmd":"open_hubra","args":{}})"
                 "\n",
                 desktop.path_env());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\"opened\":\"https://example.com/a%20b\"}\n"
      "{\"id\":1,\"ok\":null}\n"
      "{\"id\":2,\"err\":{\"kind\":\"invalid\",\"message\":\"Відкриваються лише посилання http і https\"}}\n"
      "{\"id\":3,\"ok\":null}\n");
  EXPECT_EQ(desktop.calls(), "");
}

// The driver dials nothing outside loopback: an update feed at this computer's own outer
// address or under a name is neither fetched nor looked up, and its log says so.
TEST(IpcDriver, DialsOnlyLoopback) {
  const auto outer = test::own_outer_address();
  if (!outer) GTEST_SKIP() << "this computer has no address outside loopback";
  std::vector<unsigned char> key{'E', 'd'};
  key.resize(42, 7);
  const struct {
    std::string feed;
    std::string refused;
  } rows[] = {
      {"https://" + *outer + ":1/updates/latest.json", *outer},
      {"https://feed.invalid/updates/latest.json", "a lookup of \"feed.invalid\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.feed);
    test::TempHome home;
    auto r = test::run_process(
        {"env", "HOME=" + home.home().string(), "XDG_DATA_HOME=" + home.data_home().string(),
         "ZARN_TEST_UPDATE_FEED=" + row.feed, "ZARN_TEST_UPDATE_PUBKEY=" + base64_encode(key), kDriver},
        std::chrono::seconds(60),
        R"({"id":1,"cmd":"update_check","args":{}})"
        "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string refusal = "the test build dials only loopback, not " + row.refused;
    EXPECT_EQ(
        json::parse(r.out, nullptr, false),
        (json{{"id", 1},
              {"err", {{"kind", "connection"}, {"message", "Не вдалося перевірити оновлення: " + refusal}}}}))
        << r.out;
    EXPECT_NE(r.err.find("zarn: " + refusal + "\n"), std::string::npos) << r.err;
  }
}

TEST(IpcDriver, AnswersEveryLineThroughTheRealDispatcher) {
  test::TempHome home;
  auto r = test::run_process(
      {"env", "HOME=" + home.home().string(), "XDG_DATA_HOME=" + home.data_home().string(), kDriver},
      std::chrono::seconds(30),
      "{\"id\":1,\"cmd\":\"auth_cancel\",\"args\":{}}\n"
      "{\"id\":2,\"cmd\":\"no_such_command\",\"args\":{}}\n"
      "{\"id\":3,\"cmd\":\"sftp_cancel\",\"args\":{\"transferId\":7}}\n"
      "{\"id\":4,\"cmd\":\"sftp_cancel\",\"args\":{\"transferId\":\"t\"}}\n"
      "{\"id\":5,\"cmd\":\"save_group\",\"args\":{\"name\":\"a\",\"name\":\"b\"}}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], (json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(lines[1], (json{{"id", 2},
                            {"err",
                             {{"kind", "unknown_command"},
                              {"name", "no_such_command"},
                              {"message", "Command no_such_command not found"}}}}));
  EXPECT_EQ(lines[2]["id"], 3);
  EXPECT_TRUE(lines[2]["err"].is_string());
  EXPECT_EQ(lines[3], (json{{"id", 4}, {"ok", nullptr}}));
  // A key given twice anywhere in a call is refused before any command runs.
  EXPECT_EQ(lines[4], (json{{"id", 5}, {"err", "invalid call: duplicate field `name`"}}));
  EXPECT_TRUE(std::filesystem::exists(home.data_home() / generate_context({}).identifier / "zarn.db"));
}

// The PIN and a backup phrase travel from the page into the back end; once the application is
// locked no copy of either is left in its memory for someone who reads it.
TEST(IpcDriver, AfterALockNoCopyOfThePinOrTheBackupPhraseStaysInMemory) {
  test::TempHome home;
  LiveDriver driver(home);
  const std::string pin = "58203917";
  const std::string phrase = "сосна-вітер-тиша-ріка-7";
  const std::string file = (home.home() / "zarn-backup.age").string();
  ASSERT_EQ(driver.call("lock_setup", {{"kind", "pin"}, {"secret", pin}}),
            (json{{"id", 1}, {"ok", nullptr}}));
  auto exported = [&](const json& confirm) {
    return driver.call("backup_export",
                       {{"path", file}, {"passphrase", phrase}, {"settings", nullptr}, {"confirm", confirm}});
  };
  EXPECT_EQ(exported(nullptr)["ok"]["need"], "pin");
  EXPECT_EQ(exported(pin)["ok"]["done"], true);
  EXPECT_TRUE(driver.call("password_strength", {{"password", phrase}}).contains("ok"));
  EXPECT_TRUE(driver.call("backup_inspect", {{"path", file}, {"passphrase", phrase}}).contains("ok"));
  EXPECT_EQ(driver.call("lock_engage", json::object())["ok"], nullptr);
  EXPECT_EQ(driver.call("lock_unlock", {{"secret", pin}})["ok"]["ok"], true);
  EXPECT_EQ(driver.call("lock_engage", json::object())["ok"], nullptr);

  const auto pins = copies_in_memory(driver.pid(), pin);
  if (!pins) GTEST_SKIP() << "this machine lets no test read its child's memory";
  EXPECT_EQ(*pins, 0u) << "the PIN";
  EXPECT_EQ(copies_in_memory(driver.pid(), phrase), 0u) << "the backup phrase";
}

// A file whose scrypt run needs more memory than the back end can have says so, where a
// damaged file would be reported.
TEST(IpcDriver, ABackupThatNeedsMoreMemoryThanThereIsSaysSo) {
  test::TempHome home;
  LiveDriver driver(home);
  // The driver's own limit, found with a file of a quick factor and the wrong phrase.
  const auto quick = home.home() / "quick.age";
  std::ofstream(quick, std::ios::binary) << age_encrypt("{}", "the right phrase", 10).value();
  EXPECT_EQ(
      driver.call("backup_inspect", {{"path", quick.string()}, {"passphrase", "a wrong phrase"}})["err"],
      (json{{"kind", "invalid"}, {"message", "Неправильна фраза"}}));

  // Within the work the reader accepts here, yet needing 128 · 8 · 2^21 bytes (2 GiB), while the
  // driver may map only a quarter of that more.
  const int log_n = std::min(21, age_work_factor_limit());
  const std::uint64_t needed = std::uint64_t{1} << (log_n + 10);
  std::ifstream statm("/proc/" + std::to_string(driver.pid()) + "/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const rlimit limit{static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + needed / 4),
                     static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + needed / 4)};
  if (::prlimit(driver.pid(), RLIMIT_AS, &limit, nullptr) != 0)
    GTEST_SKIP() << "the driver's memory cannot be limited: " << std::strerror(errno);
  // Only the stanza matters: the run fails before the wrapped key is looked at.
  const std::string header = "age-encryption.org/v1\n-> scrypt " + std::string(22, 'A') + " " +
                             std::to_string(log_n) + "\n" + std::string(43, 'A') + "\n--- " +
                             std::string(43, 'A') + "\n";
  const auto big = home.home() / "big.age";
  std::ofstream(big, std::ios::binary) << header << std::string(16 + 40, '\0');
  EXPECT_EQ(
      driver.call("backup_inspect", {{"path", big.string()}, {"passphrase", "a phrase"}})["err"],
      (json{{"kind", "invalid"},
            {"message", "Для розшифрування файлу потрібно більше пам'яті, ніж є на цьому комп'ютері"}}));
}

}  // namespace
}  // namespace zarn
