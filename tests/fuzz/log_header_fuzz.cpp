// Feeds arbitrary first lines to the log header reader. Besides not crashing: a header it
// accepts, written again the way the session writer writes one, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "logs/log_store.hpp"

namespace {

using json = nlohmann::ordered_json;

std::string written(const zarn::Header& h) {
  json out{{"host", h.host}, {"host_id", h.host_id}, {"kind", h.kind}, {"started", h.started}};
  if (h.who) {
    json w = json::object();
    if (h.who->email) w["email"] = *h.who->email;
    if (h.who->name) w["name"] = *h.who->name;
    w["os_user"] = h.who->os_user;
    w["pc"] = h.who->pc;
    if (h.who->login) w["login"] = *h.who->login;
    if (h.who->local_ip) w["local_ip"] = *h.who->local_ip;
    if (h.who->seen_ip) w["seen_ip"] = *h.who->seen_ip;
    out["who"] = std::move(w);
  }
  if (h.cloud) {
    json tag = json::object();
    if (h.cloud->team_id) tag["team_id"] = *h.cloud->team_id;
    out["cloud"] = std::move(tag);
  }
  return std::string(zarn::kLogHeaderPrefix) + out.dump() + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto header = zarn::log_header_parse(line);
  if (!header) return 0;
  const auto again = zarn::log_header_parse(written(*header));
  if (!again || *again != *header) std::abort();
  return 0;
}
