/*
 * Makes folders with unique names through mkdtemp and deletes them with their contents on
 * destruction. TempHome builds on that: it swaps two environment variables for the whole process
 * and puts them back before its folder goes.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zarn::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zarn-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

TempHome::TempHome() {
  if (const char* h = getenv("HOME")) had_home_ = true, old_home_ = h;
  if (const char* x = getenv("XDG_DATA_HOME")) had_xdg_ = true, old_xdg_ = x;
  setenv("HOME", dir_.path().c_str(), 1);
  setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

TempHome::~TempHome() {
  // A variable that was unset before is unset again, not left as an empty string.
  had_home_ ? setenv("HOME", old_home_.c_str(), 1) : unsetenv("HOME");
  had_xdg_ ? setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

}  // namespace zarn::test
