// Feeds arbitrary bytes, as a server's one-shot script might print them, to the readers of
// the container listing, the OS probe, the tools probe and the folder finder. Besides not
// crashing: every text they keep is valid UTF-8 within its cap (so the reply can be written
// as JSON), container and pod names pass their checks, and the tools are known ones in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "automation/agent_specs.hpp"
#include "automation/container_names.hpp"
#include "automation/containers.hpp"
#include "automation/remote_info.hpp"
#include "util/text.hpp"

namespace {

using namespace zarn;

void check_text(std::string_view s, std::size_t max_chars) {
  if (!is_valid_utf8(s) || code_points(s).size() > max_chars) std::abort();
}

void check_containers(std::string_view in) {
  const ContainerList list = container_list_parse(in);
  for (const auto& c : list.containers) {
    check_text(c.id, 12);
    if (!valid_container_name(c.name)) std::abort();
    check_text(c.image, in.size());
    check_text(c.status, in.size());
  }
  for (const auto& p : list.pods) {
    if (!valid_k8s_name(p.ns) || !valid_k8s_name(p.name)) std::abort();
    check_text(p.phase, in.size());
    for (const auto& c : p.containers)
      if (!valid_k8s_name(c)) std::abort();
  }
  if (list.engine_error) check_text(*list.engine_error, 300);
  if (list.kube_error) check_text(*list.kube_error, 300);
  if ((list.engine_error || !list.containers.empty()) && !list.engine) std::abort();
  if ((list.kube_error || !list.pods.empty()) && !list.kube) std::abort();
  (void)to_json(list).dump();
}

void check_probe(std::string_view in) {
  const RemoteInfo info = remote_info_parse(in);
  check_text(info.id, 40);
  check_text(info.like, 80);
  check_text(info.un, 40);
  if (info.os) check_text(*info.os, 120);
  if (info.shell) check_text(*info.shell, 30);
  for (const auto& t : info.tools) check_text(t, in.size());
  (void)os_key_from_probe(info);
}

void check_tools(std::string_view in) {
  const auto tools = ai_detect_parse(in);
  if (!tools) return;
  const std::vector<std::string_view> order{"claude", "codex", "gemini", "opencode", "tmux"};
  std::size_t at = 0;
  for (const auto& t : *tools) {
    while (at < order.size() && order[at] != t) ++at;
    if (at == order.size()) std::abort();
    ++at;
  }
}

void check_cwd(std::string_view in) {
  const auto cwd = cwd_parse(in);
  if (cwd && (!cwd->starts_with('/') || !is_valid_utf8(*cwd))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  check_containers(in);
  check_probe(in);
  check_tools(in);
  check_cwd(in);
  return 0;
}
