// The container listing: the script's tagged lines read into the reply.
#include "automation/containers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// The reply when no line of the output counts. It serves two rows below, empty output and output
// made up of lines that are too short or have an unknown tag.
constexpr std::string_view kNothing =
    R"({"engine":null,"containers":[],"engine_error":null,"kube":false,"pods":[],"kube_error":null})";

// Repeats a whole string rather than one char, because the letter used below takes two bytes in
// UTF-8. A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Replies are compared as whole JSON text, so the test also fixes the order of the keys and the
// difference between null and an empty list.
TEST(ContainerListParse, TaggedLinesToTheReply) {
  // A full-length id, which the reply cuts to 12 characters. In the row where a euro sign comes
  // before it, that sign takes three bytes but counts as one of the twelve, so the cut goes by
  // characters.
  const std::string id64(64, 'f');
  const struct {
    // In the docker rows the first of several names is kept (`web,alias` gives `web`), a further
    // bar stays in the status, and rows with a bad name or too few fields are dropped. In the pod
    // rows runs of blanks count as one separator, `Default` drops its whole row for the capital,
    // and `c_d` drops out of the container list while `a` and `b` stay.
    std::string what, output, reply;
  } cases[] = {
      {"nothing on the host", "", std::string(kNothing)},
      {"docker refused", "DERR|permission denied while trying to connect to the Docker daemon socket\n",
       R"({"engine":"docker","containers":[],"engine_error":"permission denied while trying to connect to the Docker daemon socket","kube":false,"pods":[],"kube_error":null})"},
      {"docker rows",
       "D|" + id64 +
           "|web,alias|nginx:1.25|Up 2 hours|healthy\r\nD|abc|_hidden|i|Up\nD|abc|a/b|i|Up\n"
           "D|abc|short|row\nD|\xE2\x82\xAC" +
           id64 + "|db|postgres|Up 5 minutes   \n",
       R"({"engine":"docker","containers":[{"id":"ffffffffffff","name":"web","image":"nginx:1.25","status":"Up 2 hours|healthy"},{"id":"€fffffffffff","name":"db","image":"postgres","status":"Up 5 minutes"}],"engine_error":null,"kube":false,"pods":[],"kube_error":null})"},
      {"podman row and a later error of its kind", "P|1|box|alpine|Up\nPERR|first\nPERR|second\n",
       R"({"engine":"podman","containers":[{"id":"1","name":"box","image":"alpine","status":"Up"}],"engine_error":"second","kube":false,"pods":[],"kube_error":null})"},
      {"pods",
       "K default web-1 Running app,<none>\nK kube-system dns Pending\nK Default up Running a\n"
       "K default only-name\nK  ns2\t pod2  Succeeded  a,b,c_d \n",
       R"({"engine":null,"containers":[],"engine_error":null,"kube":true,"pods":[{"namespace":"default","name":"web-1","phase":"Running","containers":["app"]},{"namespace":"kube-system","name":"dns","phase":"Pending","containers":[]},{"namespace":"ns2","name":"pod2","phase":"Succeeded","containers":["a","b"]}],"kube_error":null})"},
      {"a kubectl notice: no pod, but kubectl is there", "K W0101 notice: something\n",
       R"({"engine":null,"containers":[],"engine_error":null,"kube":true,"pods":[],"kube_error":null})"},
      {"kubectl errors: the later one stays",
       "KERR error: You must be logged in\nKERR Unable to connect to the server\n",
       R"({"engine":null,"containers":[],"engine_error":null,"kube":true,"pods":[],"kube_error":"Unable to connect to the server"})"},
      {"short and unknown lines", "D\n\nK\nX|1|a|b|c\n  D|1|a|b|c\n", std::string(kNothing)},
      {"broken bytes replaced", "D|1|box|img\xFF|Up\n",
       R"({"engine":"docker","containers":[{"id":"1","name":"box","image":"img�","status":"Up"}],"engine_error":null,"kube":false,"pods":[],"kube_error":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_json(container_list_parse(c.output)).dump(), c.reply);
  }
}

TEST(ContainerListParse, ErrorsAreCutByCharacters) {
  // 400 letters are 800 bytes. Cut to 300 characters, 600 bytes must remain; a cut at 300 bytes
  // would leave just 150 letters.
  const std::string long_error = repeat("ж", 400);
  // The two tags use different separators, a bar after DERR and a space after KERR, so both ways
  // of reading an error go through the cut.
  const auto list = container_list_parse("DERR|" + long_error + "\nKERR " + long_error + "\n");
  EXPECT_EQ(list.engine_error, repeat("ж", 300));
  EXPECT_EQ(list.kube_error, repeat("ж", 300));
}

// A script on one line and without single quotes can be put between single quotes as one shell
// word. A single quote inside it would end that word early and leave the rest to be read as
// separate shell text.
TEST(ContainerListScript, OneLineWithoutSingleQuotes) {
  const std::string& s = container_list_script();
  EXPECT_EQ(s.find('\''), std::string::npos);
  EXPECT_EQ(s.find('\n'), std::string::npos);
  // The custom-columns word is quoted: "[*]" must reach kubectl as it stands.
  EXPECT_NE(
      s.find(
          R"(-o "custom-columns=NS:.metadata.namespace,NAME:.metadata.name,PHASE:.status.phase,C:.spec.containers[*].name")"),
      std::string::npos);
}

}  // namespace
}  // namespace zarn
