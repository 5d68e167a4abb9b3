// POSIX threads with an alternate signal stack each, so a SIGSEGV raised by running off the
// end of a stack can still be reported.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/threads.hpp"

namespace zarn::platform {
namespace {

// Room for the report itself; SIGSTKSZ alone is too tight for formatting on some libcs.
constexpr std::size_t kAltStackSize = 64 * 1024;
// How far below the lowest stack address a fault still counts as running off the stack: the
// guard page of a thread, or the gap the kernel keeps below the main stack.
constexpr std::size_t kBelowStackSlack = 256 * 1024;

thread_local std::string t_name;
// The alternate stack this layer installed for the thread, released when the thread ends.
struct AltStack {
  void* block = nullptr;
  ~AltStack() {
    if (block == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(block);
  }
};
thread_local AltStack t_alt_stack;
thread_local std::uintptr_t t_stack_lo = 0, t_stack_hi = 0;

struct sigaction g_previous_segv {};
struct sigaction g_previous_bus {};

void remember_stack_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    pthread_attr_getguardsize(&attr, &guard);
    t_stack_lo = reinterpret_cast<std::uintptr_t>(addr);
    t_stack_hi = t_stack_lo + size;
    // The guard page(s) lie just below the usable stack; a fault there is an overflow too.
    t_stack_lo -= std::max<std::size_t>(guard, kBelowStackSlack);
  }
  pthread_attr_destroy(&attr);
}

void write_all(const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Async-signal-safe: no allocation, no stdio.
void report_overflow() {
  char line[256];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    while (*s && n < sizeof line - 1) line[n++] = *s++;
  };
  put("thread '");
  put(t_name.empty() ? "<unknown>" : t_name.c_str());
  put("' (");
  char digits[24];
  long id = current_thread_id();
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id > 0 && d < 23);
  while (d > 0 && n < sizeof line - 1) line[n++] = digits[--d];
  put(") has overflowed its stack\n");
  write_all(line, n);
}

void on_fault(int sig, siginfo_t* info, void* ctx) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (t_stack_hi != 0 && addr >= t_stack_lo && addr < t_stack_hi) report_overflow();
  // Hand the fault back: restore what was there before and return, so the faulting
  // instruction runs again and the process ends as the OS ends it.
  const struct sigaction& prev = sig == SIGSEGV ? g_previous_segv : g_previous_bus;
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, ctx);
    return;
  }
  if (prev.sa_handler != SIG_IGN && prev.sa_handler != SIG_DFL && prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
}

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  prepare_thread_for_overflow_report();
  set_current_thread_name(std::move(start->name));
  start->body();
  return nullptr;
}

}  // namespace

void prepare_thread_for_overflow_report() {
  remember_stack_bounds();
  if (t_alt_stack.block != nullptr) return;
  // A stack someone else installed (a sanitizer's runtime, a library) is kept and used.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  void* block = std::malloc(kAltStackSize);
  if (block == nullptr) return;
  stack_t ss{};
  ss.ss_sp = block;
  ss.ss_size = kAltStackSize;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, nullptr) != 0) {
    std::free(block);
    return;
  }
  t_alt_stack.block = block;
}

void install_stack_overflow_handler() {
  prepare_thread_for_overflow_report();
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &g_previous_segv);
  sigaction(SIGBUS, &sa, &g_previous_bus);
}

void set_current_thread_name(std::string name) { t_name = std::move(name); }

const std::string& current_thread_name() { return t_name; }

long current_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

std::expected<void, std::string> spawn_thread(std::string name, std::size_t stack_size, ThreadMode mode,
                                              std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    if (const int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(std::strerror(rc));
    }
  }
  if (mode == ThreadMode::detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{std::move(name), std::move(body)};
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::unexpected(std::strerror(rc));
  }
  if (mode == ThreadMode::joined) pthread_join(tid, nullptr);
  return {};
}

}  // namespace zarn::platform
