// A blocking task of a vault, account or sync command as the blocking pool runs it: whatever
// it throws ends the command as "auth" with the text, never the program.
#pragma once

#include <exception>
#include <expected>
#include <utility>

#include "core/app_error.hpp"

namespace zarn {

template <typename Fn>
auto service_task(Fn fn) {
  return [fn = std::move(fn)]() mutable -> decltype(fn()) {
    try {
      return fn();
    } catch (const std::exception& e) {
      return std::unexpected(AppError::auth_error(e.what()));
    }
  };
}

}  // namespace zarn
