// Process entry: prepares the main thread and hands it to the shell, which never returns.
#include "commands/registry.hpp"
#include "platform/threads.hpp"
#include "shell/run.hpp"
#include "util/start_trace.hpp"

int main() {
  zarn::start_trace("main");
  zarn::platform::install_stack_overflow_handler();
  zarn::platform::set_current_thread_name("main");
  static const zarn::CommandRegistry commands = zarn::program_commands();
  zarn::shell::run(commands);
}
