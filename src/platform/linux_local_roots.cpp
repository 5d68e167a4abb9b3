/*
 * Builds the list of starting folders from the environment and the kernel's mount table.
 * local_roots fetches the table and the user name, mount_roots picks and decodes mount points from
 * that text alone, and local_roots then checks each with stat. Paths stay raw bytes until that
 * check and become valid UTF-8 only on the way out.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/local_roots.hpp"
#include "platform/small_file.hpp"
#include "util/text.hpp"

namespace zarn::platform {
namespace {

// Mount points are written with spaces, tabs, newlines and backslashes as \ooo.
std::string unescape_octal(std::string_view s) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The size test comes first so the three digit reads stay inside the view; a backslash without
    // three octal digits after it is copied as it is. For \040 the digits give 0 << 6 | 4 << 3 | 0
    // = 32, a space.
    if (s[i] == '\\' && i + 4 <= s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool under(std::string_view path, std::string_view folder) {
  // The slash test keeps /mnt2 from counting as under /mnt. The folder itself does not count
  // either, so mount_roots compares /mnt separately.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string current_user() {
  if (const char* u = std::getenv("USER"); u != nullptr && u[0] != '\0') return u;
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

}  // namespace

std::string local_home_text() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return "/";
  return replace_invalid_utf8(home);
}

std::vector<std::string> mount_roots(std::string_view mountinfo, std::string_view user) {
  std::vector<std::string> roots;
  const std::string media = "/media/" + std::string(user), run_media = "/run/media/" + std::string(user);
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    // id, parent id, major:minor, root, mount point, ...
    std::istringstream fields(line);
    std::string id, parent, device, root, escaped;
    if (!(fields >> id >> parent >> device >> root >> escaped)) continue;
    const std::string point = unescape_octal(escaped);
    const bool wanted = (!user.empty() && (under(point, media) || under(point, run_media))) ||
                        point == "/mnt" || under(point, "/mnt");
    if (wanted && std::find(roots.begin(), roots.end(), point) == roots.end()) roots.push_back(point);
  }
  return roots;
}

std::vector<std::string> local_roots() {
  std::vector<std::string> roots{"/"};
  auto table = read_small_file("/proc/self/mountinfo", 4u << 20);
  if (!table) return roots;
  for (auto& point : mount_roots(*table, current_user())) {
    struct stat st {};
    // stat gets the raw bytes, since a name with replaced characters may no longer match the real
    // folder.
    if (::stat(point.c_str(), &st) == 0) roots.push_back(replace_invalid_utf8(point));
  }
  return roots;
}

}  // namespace zarn::platform
