// The remote one-shot scripts run for real under `sh -c`, as a server's shell runs them, with
// small stand-in programs on a PATH of their own, and their output read back by the parsers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "automation/agent_specs.hpp"
#include "automation/containers.hpp"
#include "automation/remote_info.hpp"
#include "automation/shell_start.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

// A server stand-in: bin/ is the whole PATH (the few system tools the scripts use, plus the
// stand-ins a test writes), home/ is HOME and work/ the working folder.
class FakeServer {
 public:
  FakeServer() {
    for (const char* d : {"bin", "home", "work"}) fs::create_directories(root() / d);
    for (const char* tool : {"sh", "head", "sed", "grep", "cut", "sort", "readlink", "uname", "basename"})
      for (const char* dir : {"/usr/bin", "/bin"})
        if (fs::exists(fs::path(dir) / tool)) {
          fs::create_symlink(fs::path(dir) / tool, bin() / tool);
          break;
        }
  }
  fs::path root() const { return dir_.path(); }
  fs::path bin() const { return root() / "bin"; }
  fs::path home() const { return root() / "home"; }
  fs::path work() const { return root() / "work"; }

  // An executable shell script at `path`.
  static void program_at(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  void program(const std::string& name, const std::string& body) const { program_at(bin() / name, body); }

  // The script's standard output; its standard error is dropped, as the exec collector does.
  std::string run(const std::string& script, std::map<std::string, std::string> env = {}) const {
    env.try_emplace("PATH", bin().string());
    env.try_emplace("HOME", home().string());
    env.try_emplace("SHELL", "/bin/sh");
    const fs::path out = root() / ("out-" + std::to_string(runs_++));
    ChildProcess sh({"sh", "-c", R"(cd "$1" && exec sh -c "$2" 2>/dev/null)", "sh", work().string(), script},
                    std::move(env), out);
    const auto status = sh.wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(status && status->exited()) << script;
    return test::read_file(out);
  }

 private:
  test::TempDir dir_;
  mutable int runs_ = 0;
};

TEST(ScriptsPeer, ContainerListing) {
  const std::string id64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string docker_rows =
      "[ \"$*\" = \"ps --format {{.ID}}|{{.Names}}|{{.Image}}|{{.Status}}\" ] || exit 3\n"
      "echo \"" +
      id64 + "|web,alias|nginx:1.25|Up 2 hours\"\necho \"abc|_bad|x|Up\"";
  const std::string kubectl_pods =
      "[ \"$*\" = \"get pods -A --no-headers --request-timeout=5s -o custom-columns=NS:.metadata.namespace,"
      "NAME:.metadata.name,PHASE:.status.phase,C:.spec.containers[*].name\" ] || "
      "{ echo \"error: unexpected arguments: $*\" >&2; exit 1; }\n"
      "echo \"default   web-1   Running   app,sidecar\"\necho \"kube-system   dns   Pending   <none>\"";
  const struct {
    std::string what;
    std::map<std::string, std::string> programs;
    std::string reply;
  } cases[] = {
      {"docker and kubectl; podman is not asked",
       {{"docker", docker_rows}, {"podman", "echo \"1|box|alpine|Up\""}, {"kubectl", kubectl_pods}},
       R"({"engine":"docker","containers":[{"id":"0123456789ab","name":"web","image":"nginx:1.25","status":"Up 2 hours"}],"engine_error":null,"kube":true,"pods":[{"namespace":"default","name":"web-1","phase":"Running","containers":["app","sidecar"]},{"namespace":"kube-system","name":"dns","phase":"Pending","containers":[]}],"kube_error":null})"},
      {"docker refused, kubectl cannot connect",
       {{"docker",
         "echo \"permission denied while trying to connect to the Docker daemon socket\" >&2\n"
         "echo \"second line\" >&2; exit 1"},
        {"kubectl", "echo \"The connection to the server localhost:8080 was refused\" >&2; exit 1"}},
       R"({"engine":"docker","containers":[],"engine_error":"permission denied while trying to connect to the Docker daemon socket","kube":true,"pods":[],"kube_error":"The connection to the server localhost:8080 was refused"})"},
      {"podman without docker",
       {{"podman", "echo \"1|box|alpine|Up\""}},
       R"({"engine":"podman","containers":[{"id":"1","name":"box","image":"alpine","status":"Up"}],"engine_error":null,"kube":false,"pods":[],"kube_error":null})"},
      {"docker with nothing running names no engine",
       {{"docker", "exit 0"}},
       R"({"engine":null,"containers":[],"engine_error":null,"kube":false,"pods":[],"kube_error":null})"},
      {"none of them",
       {},
       R"({"engine":null,"containers":[],"engine_error":null,"kube":false,"pods":[],"kube_error":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server;
    for (const auto& [name, body] : c.programs) server.program(name, body);
    // What "[*]" would match if the argument went unquoted: kubectl would then get this name.
    test::write_file(server.work() /
                         "custom-columns=NS:.metadata.namespace,NAME:.metadata.name,"
                         "PHASE:.status.phase,C:.spec.containers*.name",
                     "");
    EXPECT_EQ(to_json(container_list_parse(server.run(container_list_script()))).dump(), c.reply);
  }
}

TEST(ScriptsPeer, OsProbe) {
  FakeServer server;
  for (const char* tool : {"git", "kubectl", "docker", "mysql"}) server.program(tool, "exit 0");
  const RemoteInfo info =
      remote_info_parse(server.run(os_probe_script(), {{"SHELL", "/usr/local/bin/fish"}}));
  EXPECT_EQ(info.tools, (std::vector<std::string>{"docker", "kubectl", "git", "mysql"}));
  EXPECT_EQ(info.shell, "fish");
  EXPECT_EQ(info.un, "Linux");
  ASSERT_TRUE(info.os);
  EXPECT_FALSE(info.os->empty());
  EXPECT_TRUE(os_key_from_probe(info));

  const RemoteInfo no_shell = remote_info_parse(server.run(os_probe_script(), {{"SHELL", ""}}));
  EXPECT_EQ(no_shell.shell, "sh");
}

TEST(ScriptsPeer, AgentToolsProbe) {
  FakeServer server;
  FakeServer::program_at(server.home() / ".local/bin/claude", "exit 0");
  FakeServer::program_at(server.home() / ".nvm/versions/node/v20.11.0/bin/codex", "exit 0");
  server.program("tmux", "exit 0");
  std::vector<std::string> expected;
  for (std::string_view tool : {"claude", "codex", "gemini", "opencode", "tmux"}) {
    // The probe also looks in these folders of the machine itself.
    const bool elsewhere =
        fs::exists(fs::path("/usr/local/bin") / tool) || fs::exists(fs::path("/opt/homebrew/bin") / tool);
    if (tool == "claude" || tool == "codex" || tool == "tmux" || elsewhere) expected.emplace_back(tool);
  }
  EXPECT_EQ(ai_detect_parse(server.run(agent_tools_probe())), expected);
}

TEST(ScriptsPeer, AttachScriptMarkers) {
  const std::string login = "echo \"login $*\"";
  const std::string tmux =
      "case \"$1\" in has-session) [ \"$3\" = \"=zarn\" ];; new-session) echo \"tmux $*\";; *) exit 9;; esac";
  const std::string screen =
      "if [ \"$1\" = -ls ]; then printf \"There is a screen on:\\n\\t4242.zarn\\t(Detached)\\n\"; exit 1; "
      "fi\n"
      "echo \"screen $*\"";
  const struct {
    std::string what;
    AttachPlan plan;
    std::map<std::string, std::string> programs;
    std::string output;
  } cases[] = {
      {"no tmux", {"zarn", AttachTool::tmux}, {}, "\033]6973;missing\007\033]6973;new\007login -l\n"},
      {"no screen",
       {"zarn", AttachTool::screen},
       {{"tmux", tmux}},
       "\033]6973;missing\007\033]6973;new\007login -l\n"},
      {"tmux session there",
       {"zarn", AttachTool::tmux},
       {{"tmux", tmux}},
       "\033]6973;attach\007tmux new-session -A -s zarn\n"},
      {"tmux session of a longer name",
       {"zarn-x", AttachTool::tmux},
       {{"tmux", tmux}},
       "\033]6973;new\007tmux new-session -A -s zarn-x\n"},
      {"screen session there",
       {"zarn", AttachTool::screen},
       {{"screen", screen}},
       "\033]6973;attach\007screen -D -R -S zarn\n"},
      {"screen session of a prefix name",
       {"zar", AttachTool::screen},
       {{"screen", screen}},
       "\033]6973;new\007screen -D -R -S zar\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server;
    for (const auto& [name, body] : c.programs) server.program(name, body);
    server.program("login-shell", login);
    EXPECT_EQ(server.run(attach_script_build(c.plan), {{"SHELL", (server.bin() / "login-shell").string()}}),
              c.output);
  }
}

TEST(ScriptsPeer, ContainerShellArguments) {
  FakeServer server;
  server.program("kubectl", "printf \"<%s>\" \"$@\"");
  const auto command = container_shell_command({"kubectl", "web-1", "prod", "app"});
  ASSERT_TRUE(command);
  EXPECT_EQ(server.run(*command),
            "<exec><-it><-n><prod><web-1><-c><app><--><sh><-c>"
            "<if command -v bash >/dev/null 2>&1; then exec bash; else exec sh; fi>");
}

TEST(ScriptsPeer, WorkingFolderOfTheMarkedShell) {
  FakeServer server;
  const fs::path folder = server.root() / "project dir";
  fs::create_directories(folder);
  std::string marker = uuid_v4();
  std::erase(marker, '-');
  ChildProcess shell({"sh", "-c", R"(cd "$1" && exec sleep 120)", "sh", folder.string()},
                     {{"LC_ZARN_SESSION", marker}}, server.root() / "shell.log");
  const auto script = cwd_finder_script(marker);
  ASSERT_TRUE(script);
  std::optional<std::string> cwd;
  EXPECT_TRUE(test::eventually([&] {
    cwd = cwd_parse(server.run(*script));
    return cwd == fs::canonical(folder).string();
  })) << cwd.value_or("(nothing)");
}

}  // namespace
}  // namespace zarn
