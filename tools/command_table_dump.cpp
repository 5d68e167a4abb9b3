// zarn-command-table-dump: the command table as JSON on standard output, one object per row
// in table order, for tools/gen_api.py. `body` says whether the program's registry, built
// here as the program builds it, holds a body for the row.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "commands/registry.hpp"

namespace {

using zarn::ArgKind;
using zarn::Mode;

std::string_view kind_name(ArgKind k) {
  switch (k) {
    case ArgKind::text:
      return "text";
    case ArgKind::optional_text:
      return "optional_text";
    case ArgKind::boolean:
      return "boolean";
    case ArgKind::optional_bool:
      return "optional_bool";
    case ArgKind::u16:
      return "u16";
    case ArgKind::u32:
      return "u32";
    case ArgKind::u64:
      return "u64";
    case ArgKind::i64:
      return "i64";
    case ArgKind::optional_i64:
      return "optional_i64";
    case ArgKind::text_list:
      return "text_list";
    case ArgKind::optional_text_list:
      return "optional_text_list";
    case ArgKind::optional_json:
      return "optional_json";
    case ArgKind::json_object:
      return "json_object";
    case ArgKind::key_kind:
      return "key_kind";
    case ArgKind::lock_kind:
      return "lock_kind";
    case ArgKind::channel:
      return "channel";
    case ArgKind::host_input:
      return "host_input";
    case ArgKind::optional_target:
      return "optional_target";
    case ArgKind::candidate_list:
      return "candidate_list";
    case ArgKind::tunnel:
      return "tunnel";
    case ArgKind::cloud_creds:
      return "cloud_creds";
  }
  return "unknown";
}

std::string_view mode_name(Mode m) {
  switch (m) {
    case Mode::sync:
      return "sync";
    case Mode::inline_body:
      return "inline_body";
    case Mode::async:
      return "async";
    case Mode::async_dispatcher:
      return "async_dispatcher";
  }
  return "unknown";
}

// Names, keys and types of the table are plain ASCII without quotes or backslashes; anything
// else is escaped so the output stays JSON whatever a row holds.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main() {
  const zarn::CommandRegistry registry = zarn::program_commands();
  std::string out = "[\n";
  bool first = true;
  for (const zarn::CommandRow& row : zarn::command_table()) {
    if (!first) out += ",\n";
    first = false;
    out += "{\"name\": " + quoted(row.name) + ", \"mode\": " + quoted(mode_name(row.mode)) + ", \"args\": [";
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      if (i) out += ", ";
      out +=
          "{\"key\": " + quoted(row.args[i].key) + ", \"kind\": " + quoted(kind_name(row.args[i].kind)) + "}";
    }
    out += "], \"method\": " + quoted(row.method) +
           ", \"locked\": " + quoted(row.locked == zarn::Locked::refuses ? "refuses" : "answers") +
           ", \"result\": " + quoted(row.result) +
           ", \"body\": " + (registry.find(row.name) ? "true" : "false") + "}";
  }
  out += "\n]\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}
