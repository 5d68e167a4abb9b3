// OS keys from distribution ids: only whole, known ids count.
#include "import/os_key.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Outer blanks go first, then the quotes at both ends, which need not balance, and then case is
// folded. Blanks inside the quotes are not trimmed afterwards, so "\" ubuntu \"" matches no id.
// Several ids can share one key, as "rhel" and "redhat" do, and a known id with a version added,
// such as "ubuntu22", is not cut back to the part that is known.
TEST(OsKeyFromDistro, KnownIdsOnlyWholeAndFolded) {
  const struct {
    std::string_view id;
    std::optional<std::string> key;
  } cases[] = {
      {"Ubuntu", "ubuntu"},
      {"  ubuntu  ", "ubuntu"},
      {"\"ubuntu\"", "ubuntu"},
      {"\t\"\"DEBIAN\"\n", "debian"},
      {"rhel", "redhat"},
      {"redhat", "redhat"},
      {"almalinux", "alma"},
      {"archarm", "arch"},
      {"manjaro-arm", "manjaro"},
      {"linuxmint", "mint"},
      {"pop", "popos"},
      {"raspbian", "raspberrypi"},
      {"opensuse-tumbleweed", "opensuse"},
      {"opensuse-microos", "opensuse"},
      {"sled", "suse"},
      {"openwrt", "openwrt"},
      {"pfsense", "pfsense"},
      {"FreeBSD", "freebsd"},
      {"ubuntu22", std::nullopt},
      {"ubuntu-22.04", std::nullopt},
      // Keys that are not also ids are not recognised when given back.
      {"alma", std::nullopt},
      {"mint", std::nullopt},
      {"popos", std::nullopt},
      {"linux", std::nullopt},
      {"windows", std::nullopt},
      {"darwin", std::nullopt},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\" ubuntu \"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(os_key_from_distro(c.id), c.key);
  }
}

}  // namespace
}  // namespace zarn
