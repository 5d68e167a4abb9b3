// zarn-ipc-driver as a test would use it: lines in, one answer line per call out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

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
