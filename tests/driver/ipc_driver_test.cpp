// zarn-ipc-driver as a test would use it: lines in, one answer line per call out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "app/app_context.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/strict_json.hpp"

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

// The driver in a fresh profile, with `input` on standard input.
test::ProcessResult drive(const test::TempHome& home, const std::string& input) {
  std::vector<std::string> argv{"env", "HOME=" + home.home().string(),
                                "XDG_DATA_HOME=" + home.data_home().string(), kDriver};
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

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(IpcDriver, ADeeplyNestedLineIsRefusedAndTheNextLinesAreAnswered) {
  test::TempHome home;
  const std::string deep = nested(100000);
  const std::string host =
      R"("name":"a","hostname":"h.example","port":22,"username":"u","color":"#7aa2f7","auth_type":"password")";
  const std::string input =
      R"({"id":1,"cmd":"save_host","args":{"input":{)" + host + R"(,"x":)" + deep + "}}}\n" +
      R"({"id":2,"cmd":"ssh_connect","args":{"hostId":"h","cols":80,"rows":24,"container":)" + deep +
      R"(,"onData":{"channel":"d"},"onEvent":{"channel":"e"}}})" + "\n" +
      R"({"cmd":"list_hosts","args":)" + deep + "}\n" +
      R"({"id":4,"cmd":"auth_status","args":{}})" + "\n" +
      // As deep as the reader allows: the call, args, input, then 61 levels of "x".
      R"({"id":5,"cmd":"save_host","args":{"input":{)" + host + R"(,"x":)" + nested(61) + "}}}\n" +
      R"({"id":6,"cmd":"list_hosts","args":{}})" + "\n";
  auto r = drive(home, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto answers = answers_of(r.out);
  const json too_deep = std::string(json_strict::kTooDeep);
  EXPECT_EQ(answers[1], (json{{"id", 1}, {"err", too_deep}}));
  EXPECT_EQ(answers[2], (json{{"id", 2}, {"err", too_deep}}));
  EXPECT_EQ(answers[0], (json{{"id", nullptr}, {"err", too_deep}}));  // no id to answer by
  EXPECT_EQ(answers[4], (json{{"id", 4}, {"ok", {{"configured", false}, {"account", nullptr}}}}));
  EXPECT_EQ(answers[5]["ok"]["name"], "a") << answers[5];
  ASSERT_EQ(answers[6]["ok"].size(), 1u) << answers[6];  // only the host within the limit
  EXPECT_EQ(answers[6]["ok"][0]["id"], answers[5]["ok"]["id"]);
}

TEST(IpcDriver, AnswersEveryLineThroughTheRealDispatcher) {
  test::TempHome home;
  auto r = test::run_process(
      {"env", "HOME=" + home.home().string(), "XDG_DATA_HOME=" + home.data_home().string(),
       kDriver},
      std::chrono::seconds(30),
      "{\"id\":1,\"cmd\":\"auth_status\",\"args\":{}}\n"
      "{\"id\":2,\"cmd\":\"no_such_command\",\"args\":{}}\n"
      "{\"id\":3,\"cmd\":\"sftp_cancel\",\"args\":{\"transferId\":7}}\n"
      "{\"id\":4,\"cmd\":\"sftp_cancel\",\"args\":{\"transferId\":\"t\"}}\n"
      "{\"id\":5,\"cmd\":\"save_group\",\"args\":{\"name\":\"a\",\"name\":\"b\"}}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], (json{{"id", 1}, {"ok", {{"configured", false}, {"account", nullptr}}}}));
  EXPECT_EQ(lines[1], (json{{"id", 2}, {"err", "Command no_such_command not found"}}));
  EXPECT_EQ(lines[2]["id"], 3);
  EXPECT_TRUE(lines[2]["err"].is_string());
  EXPECT_EQ(lines[3], (json{{"id", 4}, {"ok", nullptr}}));
  // A key given twice anywhere in a call is refused before any command runs.
  EXPECT_EQ(lines[4], (json{{"id", 5}, {"err", "invalid call: duplicate field `name`"}}));
  EXPECT_TRUE(std::filesystem::exists(home.data_home() / generate_context({}).identifier / "zarn.db"));
}

}  // namespace
}  // namespace zarn
