// A stand-in for the desktop's xdg-open in a folder of its own: it only notes each call's
// arguments in a file. Put path_env() first on PATH to show a program never hands an address
// to the desktop.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace zarn::test {

class FakeXdgOpen {
 public:
  FakeXdgOpen() {
    std::filesystem::create_directory(dir_.path() / "bin");
    const auto script = dir_.path() / "bin" / "xdg-open";
    write_file(script, "#!/bin/sh\necho \"$@\" >> '" + log().string() + "'\n");
    ::chmod(script.c_str(), 0755);
  }
  // A PATH with the stand-in ahead of the current one.
  std::string path_env() const {
    const char* path = std::getenv("PATH");
    return (dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  // Every call's arguments, a line each; empty when it never ran.
  std::string calls() const { return read_file(log()); }

 private:
  std::filesystem::path log() const { return dir_.path() / "calls"; }
  TempDir dir_;
};

}  // namespace zarn::test
