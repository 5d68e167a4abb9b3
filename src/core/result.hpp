// Result<T>: what every fallible routine answers, a value or the AppError the page is told.
#pragma once

#include <expected>

#include "core/app_error.hpp"

namespace zarn {

template <typename T>
using Result = std::expected<T, AppError>;

// A failed result's error, to return as another result's.
template <typename T>
std::unexpected<AppError> error_of(const Result<T>& r) {
  return std::unexpected(r.error());
}

}  // namespace zarn
