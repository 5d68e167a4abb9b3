// The real program with WebDriver automation allowed and a few extra commands that let
// browser tests and benchmarks drive channels and calls. Built with the tests only.
#include "app/runtime.hpp"
#include "commands/registry.hpp"
#include "platform/threads.hpp"
#include "shell/run.hpp"

namespace zarn {
namespace {

using json = Json;

CommandRegistry e2e_commands() {
  CommandRegistry r = program_commands();
  // Sends `count` messages on onData: `size` bytes each when binary, else {"n": i}.
  r.add_async("test_channel_burst", Mode::async,
              {{"count", ArgKind::u32}, {"size", ArgKind::u32}, {"binary", ArgKind::boolean},
               {"onData", ArgKind::channel}},
              {}, [](Invocation inv) -> asio::awaitable<Result<Json>> {
                const auto count = inv.args.unsigned_number("count");
                const auto size = inv.args.unsigned_number("size");
                const bool binary = inv.args.boolean("binary");
                auto ch = inv.args.channel("onData");
                std::vector<unsigned char> block(size);
                for (std::uint64_t i = 0; i < count; ++i) {
                  if (binary) {
                    for (std::size_t j = 0; j < block.size(); ++j)
                      block[j] = static_cast<unsigned char>((i + j) & 0xff);
                    ch->send_bytes(block);
                  } else {
                    ch->send(json{{"n", i}});
                  }
                }
                co_return count;
              });
  r.add_async("test_noop_async", Mode::async, {}, {},
              [](Invocation) -> asio::awaitable<Result<Json>> { co_return nullptr; });
  r.add_sync("test_fail_invalid", Mode::sync, {}, {}, [](Invocation&) -> Result<Json> {
    return std::unexpected(AppError::invalid_error("Zarn заблоковано"));
  });
  return r;
}

}  // namespace
}  // namespace zarn

int main() {
  zarn::platform::install_stack_overflow_handler();
  zarn::platform::set_current_thread_name("main");
  static const zarn::CommandRegistry commands = zarn::e2e_commands();
  zarn::shell::run(commands, {.automation = true});
}
