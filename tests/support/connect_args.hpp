// What ssh_connect gets from the page for a plain terminal tab of 80×24, with `changes` put
// over it (a one-time secret, files only, an attach name, the tab's channels, …).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zarn::test {

inline nlohmann::json ssh_connect_args(const std::string& host_id,
                                       const nlohmann::json& changes = nlohmann::json::object()) {
  nlohmann::json args = {{"hostId", host_id},    {"cols", 80},           {"rows", 24},
                         {"secret", nullptr},    {"remember", false},    {"attachName", nullptr},
                         {"filesOnly", nullptr}, {"container", nullptr}, {"agent", nullptr}};
  args.update(changes);
  return args;
}

// `args` with the page's two channels of a tab: output bytes on 1, events on 2.
inline nlohmann::json with_tab_channels(nlohmann::json args) {
  args["onData"] = "__CHANNEL__:1";
  args["onEvent"] = "__CHANNEL__:2";
  return args;
}

}  // namespace zarn::test
