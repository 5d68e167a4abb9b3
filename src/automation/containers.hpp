// What a server offers to open a shell in: running Docker or Podman containers and the pods
// kubectl sees. One fixed script lists them; its tagged lines are parsed here. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"

namespace zarn {

struct ContainerRow {
  std::string id;  // at most 12 characters
  std::string name;
  std::string image;
  std::string status;
  bool operator==(const ContainerRow&) const = default;
};

struct PodRow {
  std::string ns;
  std::string name;
  std::string phase;
  std::vector<std::string> containers;
  bool operator==(const PodRow&) const = default;
};

struct ContainerList {
  std::optional<std::string> engine;  // "docker" or "podman": the one that answered
  std::vector<ContainerRow> containers;
  std::optional<std::string> engine_error;  // at most 300 characters
  bool kube = false;                        // kubectl exists on the server
  std::vector<PodRow> pods;
  std::optional<std::string> kube_error;  // at most 300 characters
};

// One line of POSIX shell without a single quote. It prints "D|id|names|image|status" rows
// (Docker; "P|" for Podman, tried only without Docker; at most 300), "K ns name phase
// containers" rows (at most 500), or one "DERR|", "PERR|" or "KERR " line with the tool's
// first line of output when it fails.
const std::string& container_list_script();

// Reads the script's output (any bytes). Rows of the wrong shape or with names that fail
// their check are dropped; a later error line of a kind replaces an earlier one.
ContainerList container_list_parse(std::string_view output);

// {"engine","containers":[{"id","name","image","status"}],"engine_error","kube",
//  "pods":[{"namespace","name","phase","containers"}],"kube_error"}
Json to_json(const ContainerList& list);

}  // namespace zarn
