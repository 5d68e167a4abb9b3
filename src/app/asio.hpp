// Boost.Asio with the one include its 1.74 coroutine header forgets.
#pragma once

// clang-format off
#include <utility>  // before asio: its coroutine header uses std::exchange unincluded
#include <boost/asio.hpp>
// clang-format on

namespace zarn {
namespace asio = boost::asio;
}  // namespace zarn
