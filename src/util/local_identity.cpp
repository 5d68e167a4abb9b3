/*
 * Gathers the user and computer names afresh at each call, from the environment and the kernel.
 * Sources are tried in order, and only the chosen name is cut to length.
 */
#include "util/local_identity.hpp"

#include <cstdlib>
#include <initializer_list>

#include "platform/known_folders.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::size_t kIdentityChars = 64;

// A variable that is set but blank or not UTF-8 does not end the search; the next name is tried.
std::optional<std::string> first_env(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto value = env_text(name)) return value;
  return std::nullopt;
}

// Invalid bytes in the kernel's name are replaced, whereas an environment value holding them is
// passed over.
std::string computer_name_text() {
  if (auto named = env_text("COMPUTERNAME")) return *named;
  // The kernel's host name: what /proc/sys/kernel/hostname holds and the hostname program prints.
  if (auto kernel = trim(replace_invalid_utf8(platform::computer_name())); !kernel.empty()) return kernel;
  return env_text("HOSTNAME").value_or("");
}

}  // namespace

LocalIdentity local_identity() {
  LocalIdentity identity;
  identity.user = utf8_first_chars(first_env({"USERNAME", "USER", "LOGNAME"}).value_or(""), kIdentityChars);
  identity.computer = utf8_first_chars(computer_name_text(), kIdentityChars);
  return identity;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  auto text = trim(value);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace zarn
