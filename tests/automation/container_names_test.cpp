// Name checks at their boundaries: these names go into remote command lines unquoted.
#include "automation/container_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// The lengths sit on both sides of the limit: 128 passes and 129 does not. `_`, `.` and `-` are
// accepted inside a name but not as its first character, and a leading `-` could otherwise be read
// as an option.
TEST(ContainerNames, DockerAndPodmanNames) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"a", true},
      {"web_1.prod-2", true},
      {"9lives", true},
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"", false},
      {"_web", false},
      {".web", false},
      {"-web", false},
      {"web/1", false},
      {"web 1", false},
      {"web;id", false},
      {"web$(id)", false},
      {"web'", false},
      {"w\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_container_name(c.name), c.ok);
  }
}

TEST(ContainerNames, KubernetesNames) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"a", true},
      {"7", true},
      {"kube-system", true},
      {"api.v1-2", true},
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
      {"", false},
      {"-web", false},
      {"web-", false},
      {".web", false},
      {"web.", false},
      {"Web", false},
      {"web_1", false},
      {"web 1", false},
      {"<none>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_k8s_name(c.name), c.ok);
  }
}

}  // namespace
}  // namespace zarn
