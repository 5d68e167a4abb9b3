// The home folder in key and certificate paths written "~/…".
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace zarn::platform {
namespace {

// Sets HOME (or unsets it for nothing) for the scope, then restores it.
class HomeIs {
 public:
  explicit HomeIs(const std::optional<std::string>& value) {
    // The old value is copied into old_ before HOME changes, because getenv's pointer leads into
    // the environment that setenv is about to alter.
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value)
      setenv("HOME", value->c_str(), 1);
    else
      unsetenv("HOME");
  }
  ~HomeIs() {
    if (old_)
      setenv("HOME", old_->c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  // Empty means HOME was unset on entry, so the destructor unsets it again rather than leaving an
  // empty value.
  std::optional<std::string> old_;
};

TEST(ExpandHome, OnlyATildeOfItsOwnOrBeforeASlashIsTheHomeFolder) {
  test::TempHome temp;
  const std::string h = temp.home().string();
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // The answer wanted when HOME is unset or relative: "~/id" then falls back to the account's
  // folder from the password database.
  const std::string account = pw->pw_dir;
  struct Case {
    std::optional<std::string> home;
    std::string path, want;
  };
  // A slash ending HOME is not doubled: with HOME "/", "~/.ssh/id" gives "/.ssh/id" and not
  // "//.ssh/id".
  const Case cases[] = {
      {h, "~/.ssh/id_ed25519", h + "/.ssh/id_ed25519"},
      {h, "~", h},
      {h, "~/", h + "/"},
      {h + "/", "~/.ssh/id", h + "/.ssh/id"},
      {"/", "~/.ssh/id", "/.ssh/id"},
      {"/", "~", "/"},
      {h, "~bob/.ssh/id", "~bob/.ssh/id"},
      {h, "/etc/ssh/id", "/etc/ssh/id"},
      {h, "keys/~/id", "keys/~/id"},
      {h, "", ""},
      {"relative/home", "~/id", account + "/id"},
      {std::nullopt, "~/id", account + "/id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.path);
    // Destroyed at the end of each pass, so HOME is restored before the next case sets its own.
    HomeIs home(c.home);
    EXPECT_EQ(expand_home(c.path), c.want);
  }
}

}  // namespace
}  // namespace zarn::platform
