#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/open_url.hpp"
#include "platform/threads.hpp"

extern char** environ;

namespace zarn::platform {
namespace {

class XdgOpener : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string arg = url;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(std::string("xdg-open: ") + std::strerror(rc));
    // Nobody waits for the browser; only the exit of the helper is collected.
    (void)spawn_thread("", 64 * 1024, ThreadMode::detached, [pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    });
    return {};
  }
};

}  // namespace

std::shared_ptr<UrlOpener> system_url_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace zarn::platform
