// The SFTP engine against OpenSSH's internal-sftp, over a terminal session's own connection:
// the server's limits and extensions, pipelined writes and reads that come back whole, and
// many requests of many callers at once.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "sessions/session_registry.hpp"
#include "sftp/sftp_client.hpp"
#include "sftp/sftp_files.hpp"
#include "ssh/terminal_session.hpp"
#include "support/eventually.hpp"
#include "support/program.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

class SftpClientPeer : public test::PeerTabTest {
 protected:
  void SetUp() override {
    PeerTabTest::SetUp();
    if (!tab_ || tab_->id.empty()) return;
    auto session = program_.states.get<SessionRegistry>()->find<SshSession>(tab_->id);
    ASSERT_TRUE(session);
    auto opened = run(SftpClient::open(session->handle.client));
    ASSERT_TRUE(opened) << opened.error().text;
    client_ = *opened;
    connection_ = session->handle.client;
  }
  void TearDown() override {
    // The client is taken apart on its connection's strand, which must still run for it.
    client_.reset();
    PeerTabTest::TearDown();
    EXPECT_TRUE(test::eventually([&] { return connection_.expired(); }));
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(program_.runtime.executor(), std::move(task), asio::use_future).get();
  }

  std::shared_ptr<SftpClient> client_;
  std::weak_ptr<SshConnection> connection_;
};

TEST_F(SftpClientPeer, OpenSshLimitsAndExtensions) {
  if (!client_) return;
  EXPECT_TRUE(client_->has_extension("limits@openssh.com"));
  EXPECT_TRUE(client_->has_extension("fsync@openssh.com"));
  EXPECT_TRUE(client_->has_extension("posix-rename@openssh.com"));
  // OpenSSH announces 255 KiB reads; a write with its header stays under the 256 KiB packet.
  EXPECT_EQ(client_->read_chunk(), 261120u);
  EXPECT_LE(client_->write_chunk(4) + 4 + 1 + 4 + 4 + 4 + 8 + 4, 262144u);
  auto home = run(sftp_home_dir(*client_));
  ASSERT_TRUE(home) << home.error().text;
  EXPECT_TRUE(home->starts_with("/"));
}

// 5 MiB and a tail written in 256 KiB blocks, read back in blocks of another size: byte for
// byte what the server's disk holds.
TEST_F(SftpClientPeer, PipelinedWriteAndReadComeBackWhole) {
  if (!client_) return;
  std::mt19937 rng(7);
  sftp::Bytes data(5 * 1024 * 1024 + 12345);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  const auto path = (peer().dir() / "big.bin").string();

  auto task = [&]() -> asio::awaitable<std::string> {
    auto h = co_await client_->open_file(path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
    if (!h) co_return "open: " + h.error().text;
    auto w = client_->writer(*h);
    for (std::size_t at = 0; at < data.size(); at += 262144) {
      const auto n = std::min<std::size_t>(262144, data.size() - at);
      auto ok = co_await w->write(sftp::Bytes(data.begin() + at, data.begin() + at + n));
      if (!ok) co_return "write: " + ok.error().text;
    }
    if (auto ok = co_await w->finish(); !ok) co_return "finish: " + ok.error().text;
    if (auto ok = co_await client_->fsync(*h); !ok) co_return "fsync: " + ok.error().text;
    if (auto ok = co_await client_->close_handle(*h); !ok) co_return "close: " + ok.error().text;
    co_return "";
  };
  ASSERT_EQ(run(task()), "");
  std::ifstream in(path, std::ios::binary);
  sftp::Bytes disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(disk.size(), data.size());
  EXPECT_TRUE(disk == data);

  auto back = [&]() -> asio::awaitable<std::expected<sftp::Bytes, std::string>> {
    auto h = co_await client_->open_file(path, sftp::kOpenRead);
    if (!h) co_return std::unexpected("open: " + h.error().text);
    auto r = client_->reader(*h);
    sftp::Bytes all;
    for (;;) {
      auto chunk = co_await r->read(100000);
      if (!chunk) co_return std::unexpected("read: " + chunk.error().text);
      if (chunk->empty()) break;
      all.insert(all.end(), chunk->begin(), chunk->end());
    }
    co_await client_->close_handle(*h);
    co_return all;
  };
  auto read = run(back());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), data.size());
  EXPECT_TRUE(*read == data);
}

// Two hundred requests from as many tasks at once, each matched to its own answer.
TEST_F(SftpClientPeer, ManyCallersAtOnce) {
  if (!client_) return;
  std::vector<std::future<SftpResult<SftpAttrs>>> stats;
  for (int i = 0; i < 200; ++i) {
    const std::string path = i % 2 ? peer().dir().string() : (peer().dir() / "missing").string();
    stats.push_back(asio::co_spawn(program_.runtime.executor(), client_->stat(path), asio::use_future));
  }
  for (int i = 0; i < 200; ++i) {
    auto s = stats[i].get();
    if (i % 2) {
      ASSERT_TRUE(s) << s.error().text;
      EXPECT_EQ(*s->permissions & 0170000, 0040000u);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text, "«" + (peer().dir() / "missing").string() + "» немає на сервері");
      EXPECT_EQ(s.error().status, sftp::kNoSuchFile);
    }
  }
}

}  // namespace
}  // namespace zarn
