/*
 * Builds one shell line that lists containers and pods, then turns its output into a ContainerList
 * and that into JSON. The two halves are tied by line tags: build_script hands them to listing,
 * which has sed put one before each line, and container_list_parse picks container_row or pod_row
 * by the same tag. The tags in kEngines must therefore change together with those in build_script.
 * Rows that the parsers cannot use are dropped without an error.
 */
#include "automation/containers.hpp"

#include <array>

#include "automation/container_names.hpp"
#include "automation/detail/output_lines.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::size_t kIdChars = 12;
constexpr std::size_t kErrorChars = 300;

struct Engine {
  std::string_view name, row, error;
};
constexpr std::array<Engine, 2> kEngines{{{"docker", "D|", "DERR|"}, {"podman", "P|", "PERR|"}}};

// Runs `command`; on success prints its non-empty lines (at most `limit`) after `row`, else its
// first line after `error`. Standard error is folded in, so a refusal of the socket or a
// daemon that is down arrives as the error line.
std::string listing(std::string_view command, std::string_view limit, std::string_view row,
                    std::string_view error) {
  // The assignment takes the exit status of the command inside $(…), so $? tells success from
  // failure. The tags are pasted into a double-quoted sed replacement and must hold no '/', '&',
  // backslash or quote.
  std::string s = "o=$(";
  s.append(command).append(" 2>&1); if [ $? -eq 0 ]; then printf \"%s\\n\" \"$o\" | head -");
  // In "/^$/d" the shell leaves the $ alone, since no variable name starts with '/'. head runs
  // before sed, so empty lines count towards the limit.
  s.append(limit).append(" | sed \"/^$/d; s/^/").append(row);
  s.append("/\"; else printf \"%s\\n\" \"$o\" | head -1 | sed \"s/^/").append(error).append("/\"; fi");
  return s;
}

std::string build_script() {
  std::string s = "F=\"{{.ID}}|{{.Names}}|{{.Image}}|{{.Status}}\"; ";
  s += "if command -v docker >/dev/null 2>&1; then ";
  s += listing("docker ps --format \"$F\"", "300", "D|", "DERR|");
  s += "; elif command -v podman >/dev/null 2>&1; then ";
  s += listing("podman ps --format \"$F\"", "300", "P|", "PERR|");
  s += "; fi; if command -v kubectl >/dev/null 2>&1; then ";
  // Quoted: unquoted, "[*]" is a glob that a file of the working folder could replace.
  s += listing(
      "kubectl get pods -A --no-headers --request-timeout=5s -o \"custom-columns=NS:.metadata.namespace,"
      "NAME:.metadata.name,PHASE:.status.phase,C:.spec.containers[*].name\"",
      "500", "K ", "KERR ");
  s += "; fi";
  return s;
}

void container_row(ContainerList& out, std::string_view rest) {
  std::array<std::string_view, 4> parts;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return;
    parts[i] = rest.substr(0, bar);
    rest.remove_prefix(bar + 1);
  }
  // Only the first three bars split the row; a later one stays in the status.
  parts[3] = rest;
  // Of several names joined by commas the first is kept: "web,db/web" gives "web". Without a comma
  // find returns npos and substr takes the whole field.
  const std::string_view name = parts[1].substr(0, parts[1].find(','));
  if (!valid_container_name(name)) return;
  out.containers.push_back({utf8_first_chars(parts[0], kIdChars), std::string(name), std::string(parts[2]),
                            std::string(parts[3])});
}

void pod_row(ContainerList& out, std::string_view rest) {
  const auto fields = detail::words(rest);
  // kubectl's "No resources found" arrives through the folded standard error with a "K " tag and
  // ends here, as its capital letter fails the name check.
  if (fields.size() < 3 || !valid_k8s_name(fields[0]) || !valid_k8s_name(fields[1])) return;
  PodRow pod{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), {}};
  if (fields.size() > 3) {
    // "<none>" and the like stand for no container and fail the check.
    std::string_view list = fields[3];
    for (;;) {
      const std::size_t comma = list.find(',');
      const std::string_view piece = list.substr(0, comma);
      if (valid_k8s_name(piece)) pod.containers.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  out.pods.push_back(std::move(pod));
}

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

const std::string& container_list_script() {
  // Built once, on the first call, even when threads race for it; the reference stays valid
  // afterwards.
  static const std::string script = build_script();
  return script;
}

ContainerList container_list_parse(std::string_view output) {
  ContainerList out;
  for (const std::string& raw : detail::output_lines(output)) {
    const std::string line = trim_end(raw);
    // The shortest tags are two bytes long.
    if (line.size() < 2) continue;
    const std::string_view l = line;
    for (const Engine& e : kEngines) {
      if (l.starts_with(e.row)) {
        // Set before the row is checked, so a dropped row still names the engine.
        out.engine = std::string(e.name);
        container_row(out, l.substr(e.row.size()));
      } else if (l.starts_with(e.error)) {
        out.engine = std::string(e.name);
        out.engine_error = utf8_first_chars(l.substr(e.error.size()), kErrorChars);
      }
    }
    if (l.starts_with("K ")) {
      out.kube = true;
      pod_row(out, l.substr(2));
    } else if (l.starts_with("KERR ")) {
      out.kube = true;
      out.kube_error = utf8_first_chars(l.substr(5), kErrorChars);
    }
  }
  return out;
}

Json to_json(const ContainerList& list) {
  Json containers = Json::array();
  for (const ContainerRow& c : list.containers)
    containers.push_back(Json{{"id", c.id}, {"name", c.name}, {"image", c.image}, {"status", c.status}});
  Json pods = Json::array();
  for (const PodRow& p : list.pods)
    pods.push_back(
        Json{{"namespace", p.ns}, {"name", p.name}, {"phase", p.phase}, {"containers", p.containers}});
  Json o = Json::object();
  o["engine"] = text_or_null(list.engine);
  o["containers"] = std::move(containers);
  o["engine_error"] = text_or_null(list.engine_error);
  o["kube"] = list.kube;
  o["pods"] = std::move(pods);
  o["kube_error"] = text_or_null(list.kube_error);
  return o;
}

}  // namespace zarn
