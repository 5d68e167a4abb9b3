// Log files written by hand, in the layout the session writer uses: the header line, then the
// body. Tests of the store, the search and the log commands build their folders from these.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "logs/log_store.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

// `more`: further members, each starting with a comma.
inline std::string header_line(std::string_view host, std::string_view host_id, std::int64_t started,
                               std::string_view more = "") {
  return std::string(kLogHeaderPrefix) + R"({"host":")" + std::string(host) + R"(","host_id":")" +
         std::string(host_id) + R"(","kind":"ssh","started":)" + std::to_string(started) + std::string(more) +
         "}\n";
}

inline std::filesystem::path write_log(const std::filesystem::path& dir, std::string_view id,
                                       const std::string& text) {
  std::filesystem::create_directories(dir);
  const auto path = dir / (std::string(id) + ".log");
  write_file(path, text);
  return path;
}

inline void set_mtime(const std::filesystem::path& p, std::int64_t unix_seconds) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix_seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace zarn::test
