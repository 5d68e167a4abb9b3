// Threads the program starts itself: named, with a stack size of their choosing, and able
// to report a stack overflow before the process dies.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace zarn::platform {

// Installs the process-wide handler that turns a stack overflow into one line on standard
// error ("thread '<name>' (<id>) has overflowed its stack") and then lets the process die of
// the fault. Also prepares the calling thread's alternate signal stack. Call once, early, on
// the main thread.
void install_stack_overflow_handler();

// Gives the calling thread the alternate stack the overflow report runs on. Threads started
// with spawn_thread get one already; others (library-owned pools) call this first.
void prepare_thread_for_overflow_report();

// The program's own name of the calling thread, "" for one that has none. Kept by the program,
// not the OS: renaming the first thread on Linux would rename the process.
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

// The OS id of the calling thread (what `ps -L` shows).
long current_thread_id();

enum class ThreadMode { joined, detached };

// Runs `body` on a new thread with `stack_size` bytes of stack (0: the system default), named
// `name` ("" for unnamed). joined: waits for it before returning. detached: returns at once.
// Fails with the OS text when the thread cannot be created.
std::expected<void, std::string> spawn_thread(std::string name, std::size_t stack_size, ThreadMode mode,
                                              std::function<void()> body);

}  // namespace zarn::platform
