// Runs proxy dials and transport reads on a strand of a small runtime, for tests that wait
// for the result on their own thread.
#pragma once

#include <future>
#include <string>

#include "core/runtime.hpp"
#include "net/transport.hpp"

namespace zarn::test {

class DialLoop {
 public:
  Strand strand() { return strand_; }

  template <typename T>
  T run(asio::awaitable<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    asio::co_spawn(strand_, std::move(task), [&done](std::exception_ptr e, T value) {
      if (e)
        done.set_exception(e);
      else
        done.set_value(std::move(value));
    });
    return result.get();
  }

  // Up to `limit` bytes, fewer at the end of the stream.
  std::string read(Transport& t, std::size_t limit) { return run(read_task(t, limit)); }
  void write(Transport& t, std::string bytes) { run(write_task(t, std::move(bytes))); }
  // Drops the transport on its strand.
  void drop(std::unique_ptr<Transport> t) {
    asio::post(strand_, [t = std::move(t)]() mutable { t.reset(); });
    run(nothing());
  }

 private:
  static asio::awaitable<std::string> read_task(Transport& t, std::size_t limit) {
    std::string out;
    char buf[512];
    while (out.size() < limit) {
      const std::size_t n = co_await t.read_some(asio::buffer(buf, std::min(sizeof buf, limit - out.size())));
      if (n == 0) break;
      out.append(buf, n);
    }
    co_return out;
  }
  static asio::awaitable<int> write_task(Transport& t, std::string bytes) {
    co_await t.write_all(asio::buffer(bytes));
    co_return 0;
  }
  static asio::awaitable<int> nothing() { co_return 0; }

  Runtime runtime_{1, 1};
  Strand strand_ = asio::make_strand(runtime_.executor());
};

}  // namespace zarn::test
