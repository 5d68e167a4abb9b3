/*
 * Checks which mount points count as roots, feeding mount_roots a fixed table and a user name,
 * while local_roots reads the real machine and so has just its first entry pinned.
 */
#include "platform/local_roots.hpp"

#include <gtest/gtest.h>

namespace zarn::platform {
namespace {

TEST(LocalRoots, MountsForTheUserUnderTheDesktopFolders) {
  // id parent major:minor root mount-point options ... - type source
  const std::string table =
      "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "30 22 8:17 / /media/anna/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
      "31 22 8:33 / /media/bob/Other rw - vfat /dev/sdc1 rw\n"
      "32 22 8:49 / /run/media/anna/Card rw - exfat /dev/sdd1 rw\n"
      "33 22 8:65 / /mnt rw - ext4 /dev/sde1 rw\n"
      "34 22 8:81 / /mnt/data rw - ext4 /dev/sdf1 rw\n"
      "35 22 0:40 / /mnt/data rw - tmpfs tmpfs rw\n"
      "36 22 0:41 / /mntx rw - tmpfs tmpfs rw\n"
      "37 22 0:42 / /media/anna rw - tmpfs tmpfs rw\n"
      "broken line\n";
  // The octal \040 becomes a space, /mnt/data is mounted twice but listed once, and /mntx,
  // /media/anna itself and the malformed line are left out.
  EXPECT_EQ(mount_roots(table, "anna"),
            (std::vector<std::string>{"/media/anna/USB STICK", "/run/media/anna/Card", "/mnt", "/mnt/data"}));
  // Without a user name, no folder under /media or /run/media qualifies.
  EXPECT_EQ(mount_roots(table, ""), (std::vector<std::string>{"/mnt", "/mnt/data"}));
}

TEST(LocalRoots, TheRootIsAlwaysFirst) {
  const auto roots = local_roots();
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots.front(), "/");
}

}  // namespace
}  // namespace zarn::platform
