// A temporary folder removed at the end of the test, and one that also stands in for the
// user's home and data folders, so nothing a test does reaches the real profile.
#pragma once

#include <filesystem>
#include <string>

namespace zarn::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HOME and XDG_DATA_HOME into a fresh TempDir for the test's life, and restores them.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data_home() const { return dir_.path() / "data"; }

 private:
  TempDir dir_;
  std::string old_home_, old_xdg_;
  bool had_home_ = false, had_xdg_ = false;
};

// Reads a whole file ("" when missing).
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);
// The permission bits of a file or folder (symbolic links followed), 0 when it is not there.
unsigned mode_of(const std::filesystem::path& p);

}  // namespace zarn::test
