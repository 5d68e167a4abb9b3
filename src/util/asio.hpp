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
