// The Tailscale command line run for real: fake `tailscale` scripts in a temporary folder
// given as the search path, for the arguments and streams it gets, the places tried, start
// failures, and the time limit with everything it started killed and collected.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "import/tailscale.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the scan on a pool of two threads, as on the program's runtime.
TailscaleScan scan(std::string search_path) {
  asio::thread_pool pool(2);
  auto done = asio::co_spawn(pool, read_tailscale_peers(std::move(search_path)), asio::use_future);
  return done.get();
}

void write_script(const fs::path& file, const std::string& body, fs::perms mode = fs::perms(0755)) {
  fs::create_directories(file.parent_path());
  test::write_file(file, "#!/bin/sh\n" + body);
  fs::permissions(file, mode);
}

// Gone, or a zombie that only its new parent still has to collect.
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

pid_t pid_in(const fs::path& file) {
  pid_t pid = 0;
  EXPECT_TRUE(test::eventually([&] { return (pid = std::atoi(test::read_file(file).c_str())) > 0; }, 5s));
  return pid;
}

bool fixed_places_empty() {
  return !fs::exists("/usr/bin/tailscale") && !fs::exists("/usr/local/bin/tailscale");
}

constexpr const char* kPeers = R"(cat <<'JSON_END'
{"BackendState": "Running", "Peer": {
  "1": {"HostName": "beta", "TailscaleIPs": ["100.64.0.3"], "Online": false},
  "2": {"HostName": "alpha2", "TailscaleIPs": ["100.64.0.2"], "Online": true},
  "3": {"HostName": "Alpha", "TailscaleIPs": ["100.64.0.1"], "Online": true}}}
JSON_END
)";

std::string names(const TailscaleScan& s) {
  std::string out;
  for (const Candidate& c : s.candidates) out += (out.empty() ? "" : ",") + c.name;
  return out;
}

class TailscaleRun : public ::testing::Test {
 protected:
  fs::path bin() const { return dir.path() / "bin"; }
  test::TempDir dir;
};

TEST_F(TailscaleRun, OutputOfTheProgramIsRead) {
  struct Case {
    const char* what;
    std::string body;
    std::string note, names;
  };
  const Case cases[] = {
      // The arguments are exactly the two, standard input is /dev/null, the exit code is not looked at.
      {"running, exit 3",
       "[ $# = 2 ] && [ \"$1\" = status ] && [ \"$2\" = --json ] || { echo \"args: $*\" >&2; exit 1; }\n"
       "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || { echo 'stdin is open' >&2; exit 1; }\n"
       "echo 'Warning: client version differs' >&2\n" +
           std::string(kPeers) + "exit 3\n",
       "", "Alpha,alpha2,beta"},
      {"stopped", "echo '{\"BackendState\": \"Stopped\"}'\n",
       "Tailscale вимкнено — увімкніть його й відкрийте імпорт знову", ""},
      {"daemon down",
       "echo 'failed to connect to local TailscaleD (which must already be running as root)' >&2\nexit 1\n",
       "Tailscale не запущено — запустіть Tailscale й відкрийте імпорт знову", ""},
      {"other error", "printf '  bad things happened \\n' >&2\nexit 2\n",
       "Tailscale повернув помилку: bad things happened", ""},
      {"too much output", "head -c 17000000 /dev/zero | tr '\\0' ' '\necho '{}'\n",
       "Не вдалося прочитати відповідь Tailscale: вивід довший за 16 МіБ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_script(bin() / "tailscale", c.body);
    const TailscaleScan s = scan(bin().string());
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.note.value_or(""), c.note);
    EXPECT_EQ(names(s), c.names);
  }
}

TEST_F(TailscaleRun, MissingPlacesAreSkippedUntilOneStarts) {
  write_script(dir.path() / "second" / "tailscale", kPeers);
  test::write_file(dir.path() / "a-file", "");
  const std::string path = (dir.path() / "none").string() + ":" + (dir.path() / "a-file").string() + ":" +
                           (dir.path() / "second").string();
  const TailscaleScan s = scan(path);
  EXPECT_TRUE(s.found);
  EXPECT_FALSE(s.note);
  EXPECT_EQ(names(s), "Alpha,alpha2,beta");
}

TEST_F(TailscaleRun, AFileThatCannotBeStartedEndsTheSearch) {
  write_script(bin() / "tailscale", kPeers, fs::perms(0644));
  write_script(dir.path() / "later" / "tailscale", kPeers);
  const TailscaleScan s = scan(bin().string() + ":" + (dir.path() / "later").string());
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.note.value_or(""), "Не вдалося запустити Tailscale: Permission denied");
  EXPECT_TRUE(s.candidates.empty());
}

TEST_F(TailscaleRun, TheCurrentFolderIsNeverSearched) {
  if (!fixed_places_empty()) GTEST_SKIP() << "a real tailscale is installed";
  write_script(dir.path() / "tailscale", "touch ran\n" + std::string(kPeers));
  write_script(dir.path() / "bin" / "tailscale", "touch ran\n" + std::string(kPeers));
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  for (const char* path : {"", ".", ":", "::", ".:", "bin", "./bin", "bin/"}) {
    SCOPED_TRACE(path);
    const TailscaleScan s = scan(path);
    EXPECT_FALSE(s.found);
    EXPECT_FALSE(s.note);
    EXPECT_TRUE(s.candidates.empty());
  }
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

TEST_F(TailscaleRun, NoneAnywhereIsNotFound) {
  if (!fixed_places_empty()) GTEST_SKIP() << "a real tailscale is installed";
  fs::create_directories(bin());
  const TailscaleScan s = scan(bin().string() + ":/nonexistent-zarn-folder");
  EXPECT_FALSE(s.found);
  EXPECT_FALSE(s.note);
  EXPECT_TRUE(s.candidates.empty());
}

// A program that hangs, or whose background child keeps its output open after it exited:
// after the time limit the note, and nothing it started is left running or unreaped.
TEST_F(TailscaleRun, AHangingProgramIsKilledAfterTheLimit) {
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"sleeps", "echo $$ >\"$0.pid\"\nsleep 30 &\necho $! >\"$0.child\"\nwait\n"},
      {"background child holds the pipe", "echo $$ >\"$0.pid\"\nsleep 30 &\necho $! >\"$0.child\"\nexit 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path program = bin() / "tailscale";
    fs::remove(program.string() + ".pid");
    fs::remove(program.string() + ".child");
    write_script(program, c.body);
    const auto start = std::chrono::steady_clock::now();
    const TailscaleScan s = scan(bin().string());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.note.value_or(""), "Tailscale не відповідає — спробуйте пізніше");
    EXPECT_GE(took, kTailscaleTimeout - 100ms);
    EXPECT_LT(took, kTailscaleTimeout + 3s);
    // Our own child is collected before the scan returns: not even a zombie is left.
    const pid_t pid = pid_in(program.string() + ".pid");
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Its child was in its group and got the signal too; its new parent collects it.
    const pid_t child = pid_in(program.string() + ".child");
    EXPECT_TRUE(test::eventually([&] { return ended(child); }, 5s));
  }
}

}  // namespace
}  // namespace zarn
