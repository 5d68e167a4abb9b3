// Boost.Asio with the one include its 1.74 coroutine header forgets, and a way out to a thread
// of its own for blocking work.
#pragma once

// clang-format off
#include <utility>  // before asio: its coroutine header uses std::exchange unincluded
#include <boost/asio.hpp>
// clang-format on

#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace zarn {
namespace asio = boost::asio;

// Moves the awaiting task onto `strand`, where it runs until its next wait (a timer or socket
// wait resumes on the task's own executor: come back after it). A bare
// `co_await asio::post(strand, asio::use_awaitable)` only passes through the strand and goes on
// wherever the task's own executor runs it.
template <typename Strand>
auto resume_on(const Strand& strand) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [strand](auto handler) {
        // Called here, on the strand, rather than through the task's own executor.
        asio::post(strand, [h = std::move(handler)]() mutable { std::move(h)(); });
      },
      asio::use_awaitable);
}

// Runs `fn` on a new thread of its own and resumes the awaiting task with its result.
template <typename Fn>
auto run_on_own_thread(Fn fn) -> asio::awaitable<decltype(fn())> {
  using T = decltype(fn());
  // Held by pointer: the initiation below may be relocated byte by byte inside a coroutine
  // frame, which a captured string would not survive.
  auto task = std::make_shared<Fn>(std::move(fn));
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
      [task](auto handler) mutable {
        std::thread([task, handler = std::move(handler)]() mutable {
          std::exception_ptr error;
          std::optional<T> value;
          try {
            value.emplace((*task)());
          } catch (...) {
            error = std::current_exception();
          }
          auto home = asio::get_associated_executor(handler);
          asio::dispatch(home, [handler = std::move(handler), error, value = std::move(value)]() mutable {
            std::move(handler)(error, value ? std::move(*value) : T{});
          });
        }).detach();
      },
      asio::use_awaitable);
}
}  // namespace zarn
