// Reading a small file whole (keys, certificates, known hosts), with a size cap.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace zarn::platform {

struct SmallFileError {
  enum class Kind {
    missing,    // no such file
    open,       // it is there but cannot be opened
    read,       // a read failed part way
    too_large,  // longer than the cap, before or while reading
  };
  Kind kind;
  int error = 0;  // errno; EFBIG for too_large
  // The system's reason, as strerror gives it.
  std::string text() const;
};

// The whole file at `path`, at most `cap` bytes. Opened non-blocking, so a FIFO put where a
// file should be cannot hang the caller. What a failure drops, and every buffer the read
// outgrows, is wiped first: key files hold secrets.
std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path,
                                                           std::size_t cap);

}  // namespace zarn::platform
