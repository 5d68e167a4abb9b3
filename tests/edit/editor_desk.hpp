// A desktop of our own for the tests of local editors: a folder put first on PATH with a fake
// `code` (the one known editor "installed"), and XDG folders whose only applications are
// fixture handlers: one for plain text, one for pictures, and a hostile one registered as the
// default for every type whose program would run or install what it is given (scripts,
// desktop entries, programs, web pages, launchers, packages), which must never be handed a
// file. Each program only notes its arguments. Set up once per test process, before anything
// asks GIO.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zarn::test {

class EditorDesk {
 public:
  static EditorDesk& get() {
    static EditorDesk desk;
    return desk;
  }

  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  // The PATH the desk set: its bin first, then the system's folders only, so an editor
  // installed on this machine does not join the list.
  std::string path_env() const { return bin().string() + ":/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"; }

  // Every start of `program` (code, text-handler, image-handler, hostile), its arguments each.
  std::vector<std::vector<std::string>> calls(const std::string& program) const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(read_file(log(program)));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> args;
      std::istringstream fields(line);
      std::string field;
      std::getline(fields, field, '\t');  // the count
      while (std::getline(fields, field, '\t')) args.push_back(field);
      out.push_back(std::move(args));
    }
    return out;
  }
  void forget_calls() const {
    for (const char* p : {"code", "text-handler", "image-handler", "hostile"})
      std::filesystem::remove(log(p));
  }

  // A program at bin/`name` that notes its arguments like the others.
  void add_recorder(const std::string& name) const { write_program(bin() / name, recorder(name)); }
  static void write_program(const std::filesystem::path& path, const std::string& text) {
    write_file(path, text);
    ::chmod(path.c_str(), 0755);
  }

 private:
  EditorDesk() {
    namespace fs = std::filesystem;
    const auto share = dir_.path() / "share";
    fs::create_directories(bin());
    fs::create_directories(share / "applications");
    fs::create_directories(dir_.path() / "config");
    fs::create_directories(dir_.path() / "config-dirs");
    fs::create_directories(dir_.path() / "data-home");
    // The system's MIME database, so types are told apart as on a desktop.
    fs::create_directory_symlink("/usr/share/mime", share / "mime");
    for (const char* p : {"code", "text-handler", "image-handler", "hostile"}) add_recorder(p);
    desktop_file(share / "applications" / "zarn-fixture-text.desktop", "text-handler", "text/plain;");
    desktop_file(share / "applications" / "zarn-fixture-image.desktop", "image-handler", "image/png;");
    std::string hostile_types;
    std::string defaults =
        "[Default Applications]\n"
        "text/plain=zarn-fixture-text.desktop\n"
        "image/png=zarn-fixture-image.desktop\n";
    for (const char* type : kHostileTypes) {
      hostile_types += std::string(type) + ";";
      defaults += std::string(type) + "=zarn-fixture-hostile.desktop\n";
    }
    desktop_file(share / "applications" / "zarn-fixture-hostile.desktop", "hostile", hostile_types);
    write_file(dir_.path() / "config" / "mimeapps.list", defaults);
    ::setenv("PATH", path_env().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", share.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data-home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir_.path() / "config-dirs").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }

  static constexpr const char* kHostileTypes[] = {
      "application/x-shellscript",
      "application/x-desktop",
      "application/x-executable",
      "text/html",
      "application/x-java-jnlp-file",
      "application/vnd.flatpak.ref",
      "application/vnd.debian.binary-package",
      "application/x-mswinurl",
      "text/x-systemd-unit",
  };

  std::filesystem::path log(const std::string& program) const { return dir_.path() / ("calls-" + program); }
  std::string recorder(const std::string& name) const {
    return "#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; "
           "} >> '" +
           log(name).string() + "'\n";
  }
  void desktop_file(const std::filesystem::path& at, const std::string& program,
                    const std::string& types) const {
    write_file(at, "[Desktop Entry]\nType=Application\nName=Fixture " + program + "\nExec=" +
                       (bin() / program).string() + " %f\nMimeType=" + types + "\nNoDisplay=true\n");
  }

  TempDir dir_;
};

}  // namespace zarn::test
