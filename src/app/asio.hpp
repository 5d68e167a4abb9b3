// Boost.Asio with the one include its 1.74 coroutine header forgets.
#pragma once

#include <utility>

#include <boost/asio.hpp>

namespace zarn {
namespace asio = boost::asio;
}  // namespace zarn
