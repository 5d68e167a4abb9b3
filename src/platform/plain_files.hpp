// Plain files read by descriptor where anything may stand in a file's place: a FIFO or a
// device there cannot hang the reader. Also a whole file written where the user chose.
// Blocking calls; failures carry the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zarn::platform {

class PlainFile {
 public:
  PlainFile() = default;
  ~PlainFile();
  PlainFile(PlainFile&& other) noexcept;
  PlainFile& operator=(PlainFile&& other) noexcept;
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;

  // Opens a regular file for reading, from the start. Others may go on writing or delete it
  // meanwhile. Anything but a regular file (after links) is refused.
  static std::expected<PlainFile, std::string> open_read(const std::filesystem::path& path);

  // Size and last-write time (whole seconds since 1970, negative before it) when opened.
  std::uint64_t size() const { return size_; }
  std::int64_t modified() const { return modified_; }

  // Reads go on from `offset` bytes after the start.
  std::expected<void, std::string> seek(std::uint64_t offset);
  // Up to buffer.size() bytes; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::int64_t modified_ = 0;
};

// Writes `bytes` as the whole file at `path`: a new file only the user may read (0600), or an
// existing one emptied first (it keeps its mode).
std::expected<void, std::string> plain_file_replace(const std::filesystem::path& path,
                                                    std::string_view bytes);

}  // namespace zarn::platform
