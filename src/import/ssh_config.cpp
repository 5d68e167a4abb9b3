#include "import/ssh_config.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "import/import_text.hpp"
#include "platform/small_file.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIncludesTooLarge =
    "Конфігурацію SSH прочитано не повністю: файли Include разом завеликі (понад 16 МБ)";
constexpr std::string_view kConfigTooLarge = "Конфігурацію SSH не прочитано: файл завеликий (понад 16 МБ)";
constexpr std::string_view kTooManyHosts =
    "Конфігурацію SSH прочитано не повністю: у ній забагато хостів (понад 10 000 або 4 МБ)";
constexpr std::string_view kConfigOutOfMemory = "Не вдалося прочитати конфігурацію SSH: забракло пам'яті";

// A file too large for the rest of the budget; a file that cannot be read at all is none.
struct Utf8Read {
  std::optional<std::string> text;
  bool too_large = false;
};

Utf8Read read_utf8(const fs::path& path, std::size_t cap) {
  auto text = platform::read_small_file(path, cap);
  if (!text) return {std::nullopt, text.error().kind == platform::SmallFileError::Kind::too_large};
  if (!is_valid_utf8(*text)) return {};
  return {std::move(*text)};
}

// The file's identity for telling an Include cycle: its path with links resolved.
std::string file_identity(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? std::string() : real.string();
}

// One text being read line by line; an Include puts the texts it names above it.
struct OpenText {
  std::string text;
  std::string identity;  // empty when unknown
  std::size_t at = 0;
  std::optional<std::string_view> next_line() {
    if (at >= text.size()) return std::nullopt;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    at = end + 1;
    return line;
  }
};

// The text cut at runs of white space.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_char_length(s, i);
    if (white_space_at(s, i, len)) {
      if (!word.empty()) out.push_back(std::move(word)), word.clear();
    } else {
      word.append(s.substr(i, len));
    }
    i += len;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

struct Line {
  std::string keyword;  // ASCII lower-cased
  std::string value;
};

std::optional<Line> split_line(std::string_view raw) {
  const std::string line = trim(raw);
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::size_t cut = std::string::npos, len = 0;
  for (std::size_t i = 0; i < line.size(); i += len) {
    len = utf8_char_length(line, i);
    if (line[i] == '=' || white_space_at(line, i, len)) {
      cut = i;
      break;
    }
  }
  if (cut == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(line).substr(cut);
  while (!rest.empty()) {
    const std::size_t l = utf8_char_length(rest, 0);
    if (rest.front() != '=' && !white_space_at(rest, 0, l)) break;
    rest.remove_prefix(l);
  }
  std::string value = trim_end(rest);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return Line{ascii_lower(std::string_view(line).substr(0, cut)), std::move(value)};
}

void set_once(std::optional<std::string>& slot, const std::string& value) {
  if (!slot) slot = value;
}

// One setting line into a block; the first value of each setting wins.
void apply(SshConfigBlock& b, const Line& l) {
  if (l.keyword == "hostname") {
    set_once(b.host_name, l.value);
  } else if (l.keyword == "user") {
    set_once(b.user, l.value);
  } else if (l.keyword == "port") {
    // 0 is no port a host can be saved with; like any other bad value it leaves the port unset.
    const std::uint16_t p = parse_port(l.value, 0);
    if (!b.port && p != 0) b.port = p;
  } else if (l.keyword == "identityfile") {
    set_once(b.identity_file, l.value);
  } else if (l.keyword == "certificatefile") {
    set_once(b.certificate_file, l.value);
  } else if (l.keyword == "proxyjump") {
    if (l.value != "none") set_once(b.proxy_jump, l.value);
  } else if (l.keyword == "proxycommand") {
    if (l.value != "none") set_once(b.proxy_command, l.value);
  }
}

struct Parsed {
  SshConfigBlock global;
  std::vector<SshConfigBlock> blocks;
  bool too_large = false;  // an Include went past the budget and was left out
};

// The lines are read where they stand: an Include's texts are put on a stack above the text
// that names them, so they come next and nothing is copied line by line.
Parsed parse(std::string_view text, std::string identity, const IncludeResolver& include) {
  Parsed out;
  std::vector<OpenText> open;
  open.push_back(OpenText{std::string(text), std::move(identity)});
  std::size_t budget = kSshConfigReadBytes > text.size() ? kSshConfigReadBytes - text.size() : 0;
  std::optional<SshConfigBlock> current;
  bool skipping = false, seen_block = false;
  std::uint32_t includes = 0;
  while (!open.empty()) {
    auto raw = open.back().next_line();
    if (!raw) {
      open.pop_back();
      continue;
    }
    auto line = split_line(*raw);
    if (!line) continue;
    if (line->keyword == "host") {
      if (current) out.blocks.push_back(std::move(*current));
      current = SshConfigBlock{};
      current->names = words(line->value);
      skipping = false;
      seen_block = true;
    } else if (line->keyword == "match") {
      if (current) out.blocks.push_back(std::move(*current));
      current.reset();
      skipping = true;
      seen_block = true;
    } else if (line->keyword == "include") {
      if (++includes > kMaxSshConfigIncludes) continue;
      std::vector<OpenText> spliced;
      for (const std::string& word : words(line->value)) {
        if (out.too_large) break;
        IncludeRead read = include(word, budget);
        out.too_large = read.too_large;
        for (IncludedText& file : read.texts) {
          // A file that is being read already would only splice itself in again.
          const bool cycle = !file.identity.empty() && std::ranges::any_of(open, [&](const OpenText& o) {
            return o.identity == file.identity;
          });
          if (cycle) continue;
          if (file.text.size() > budget) {
            out.too_large = true;
            break;
          }
          budget -= file.text.size();
          spliced.push_back(OpenText{std::move(file.text), std::move(file.identity)});
        }
      }
      std::move(spliced.rbegin(), spliced.rend(), std::back_inserter(open));
    } else if (!skipping) {
      if (current)
        apply(*current, *line);
      else if (!seen_block)
        apply(out.global, *line);
    }
  }
  if (current) out.blocks.push_back(std::move(*current));
  return out;
}

bool is_wildcard(const SshConfigBlock& b) {
  return std::ranges::all_of(b.names, [](const std::string& n) { return n == "*"; });
}

// "~" or "~/…" (also "~\…") against the home folder; anything else as written.
std::string expand_tilde(const std::string& path, const fs::path& home) {
  if (path == "~") return home.string();
  if (path.starts_with("~/") || path.starts_with("~\\")) return (home / path.substr(2)).string();
  return path;
}

// How long `value` can grow when every `token` in it becomes `by`.
std::size_t expanded_bytes(std::string_view value, std::string_view token, std::size_t by) {
  std::size_t n = 0;
  for (std::size_t at = value.find(token); at != std::string_view::npos;
       at = value.find(token, at + token.size()))
    ++n;
  return value.size() + n * by;
}

std::string expand_file(std::string value, const fs::path& home, const std::string& host) {
  replace_all(value, "%d", home.string());
  replace_all(value, "%h", host);
  return expand_tilde(value, home);
}

bool has_glob(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Every path the pattern names, component by component; a folder that cannot be listed adds
// nothing.
std::vector<fs::path> glob_paths(const fs::path& pattern) {
  std::vector<fs::path> found{pattern.has_root_path() ? pattern.root_path() : fs::path()};
  for (const fs::path& part : pattern.relative_path()) {
    const std::string piece = part.string();
    std::vector<fs::path> next;
    for (const fs::path& base : found) {
      if (!has_glob(piece)) {
        next.push_back(base / part);
        continue;
      }
      std::vector<std::string> names;
      std::error_code ec;
      for (fs::directory_iterator it(base.empty() ? fs::path(".") : base, ec), end; !ec && it != end;
           it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (glob_match(piece, name)) names.push_back(std::move(name));
      }
      std::ranges::sort(names);
      for (const std::string& name : names) next.push_back(base / name);
    }
    found = std::move(next);
  }
  return found;
}

// Where a bracket class at `p` ends (the index after "]"), and whether `c` is in it; none when
// the class is not closed.
std::optional<std::pair<std::size_t, bool>> bracket(std::string_view p, std::size_t i, char c) {
  ++i;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) negate = true, ++i;
  bool in = false, first = true;
  for (; i < p.size(); first = false) {
    if (p[i] == ']' && !first) return std::pair{i + 1, in != negate};
    const char lo = p[i];
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      const auto u = static_cast<unsigned char>(c);
      if (u >= static_cast<unsigned char>(lo) && u <= static_cast<unsigned char>(p[i + 2])) in = true;
      i += 3;
    } else {
      if (c == lo) in = true;
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

bool glob_match(std::string_view p, std::string_view n) {
  // One star remembered at a time: linear back-tracking, so no pattern can blow up.
  std::size_t pi = 0, ni = 0, star = std::string_view::npos, star_n = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_n = ni;
      continue;
    }
    if (pi < p.size() && p[pi] == '[') {
      auto cls = bracket(p, pi, n[ni]);
      if (!cls) return false;
      if (cls->second) {
        pi = cls->first;
        ++ni;
        continue;
      }
    } else if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
      continue;
    }
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    ni = ++star_n;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

IncludeRead resolve_include(const fs::path& home, std::string_view word, std::size_t budget) {
  fs::path path = expand_tilde(std::string(word), home);
  if (!path.is_absolute()) path = home / ".ssh" / path;
  IncludeRead out;
  // A pattern such as "/usr/share/*/*" names thousands of files: none is read past the budget.
  for (const fs::path& match : glob_paths(path)) {
    Utf8Read read = read_utf8(match, budget);
    if (read.too_large) {
      out.too_large = true;
      break;
    }
    if (!read.text) continue;
    budget -= read.text->size();
    out.texts.push_back({std::move(*read.text), file_identity(match)});
  }
  return out;
}

namespace {

SshConfigRead config_candidates(std::string_view text, std::string identity, const fs::path& home,
                                std::string_view default_user, IncludeResolver include) {
  if (!include)
    include = [&home](std::string_view word, std::size_t budget) {
      return resolve_include(home, word, budget);
    };
  const Parsed parsed = parse(text, std::move(identity), include);
  SshConfigRead read;
  if (parsed.too_large) read.note = std::string(kIncludesTooLarge);
  std::vector<const SshConfigBlock*> lenders;
  for (const SshConfigBlock& b : parsed.blocks)
    if (is_wildcard(b)) lenders.push_back(&b);
  lenders.push_back(&parsed.global);

  std::vector<Candidate> out;
  std::size_t room = kSshConfigHostBytes;
  // Most hosts name the same few keys: each is looked up on the disk once.
  std::unordered_map<std::string, bool> key_seen;
  for (const SshConfigBlock& own : parsed.blocks) {
    if (is_wildcard(own)) continue;
    auto resolve = [&](auto member) {
      if (own.*member) return own.*member;
      for (const SshConfigBlock* b : lenders)
        if (b->*member) return b->*member;
      return std::remove_cvref_t<decltype(own.*member)>{};
    };
    for (const std::string& alias : own.names) {
      if (alias.find_first_of("*?!") != std::string::npos) continue;
      // Every alias copies what the "Host *" blocks lend it, and "%h" repeats the alias: the
      // list stops before it outgrows its bound, whatever few lines ask for more.
      const std::size_t host_bytes =
          own.host_name ? expanded_bytes(*own.host_name, "%h", alias.size()) : alias.size();
      auto path_bytes = [&](const std::optional<std::string>& v) {
        if (!v) return std::size_t{0};
        return expanded_bytes(*v, "%d", home.native().size()) + expanded_bytes(*v, "%h", host_bytes) +
               home.native().size();
      };
      auto text_bytes = [](const std::optional<std::string>& v) { return v ? v->size() : 0; };
      const std::size_t bytes = alias.size() + host_bytes + text_bytes(resolve(&SshConfigBlock::user)) +
                                path_bytes(resolve(&SshConfigBlock::identity_file)) +
                                path_bytes(resolve(&SshConfigBlock::certificate_file)) +
                                text_bytes(resolve(&SshConfigBlock::proxy_jump)) +
                                text_bytes(resolve(&SshConfigBlock::proxy_command));
      if (out.size() == kMaxCandidatesPerSource || bytes > room) {
        read.note = std::string(kTooManyHosts);
        read.candidates = std::move(out);
        return read;
      }
      room -= bytes;
      Candidate c;
      c.source = "ssh_config";
      c.name = alias;
      c.hostname = own.host_name.value_or(alias);
      replace_all(c.hostname, "%h", alias);
      c.port = resolve(&SshConfigBlock::port).value_or(22);
      c.username = resolve(&SshConfigBlock::user).value_or(std::string(default_user));
      if (auto id = resolve(&SshConfigBlock::identity_file)) {
        c.key_path = expand_file(*id, home, c.hostname);
        auto known = key_seen.find(*c.key_path);
        if (known == key_seen.end()) {
          std::error_code ec;
          known = key_seen.emplace(*c.key_path, fs::exists(*c.key_path, ec)).first;
        }
        c.key_exists = known->second;
      }
      if (auto cert = resolve(&SshConfigBlock::certificate_file))
        c.cert_path = expand_file(*cert, home, c.hostname);
      c.jump = resolve(&SshConfigBlock::proxy_jump);
      if (!c.jump) c.proxy_command = resolve(&SshConfigBlock::proxy_command);
      out.push_back(std::move(c));
    }
  }
  read.candidates = std::move(out);
  return read;
}

}  // namespace

std::vector<Candidate> ssh_config_candidates(std::string_view text, const fs::path& home,
                                             std::string_view default_user, IncludeResolver include) {
  return config_candidates(text, {}, home, default_user, std::move(include)).candidates;
}

SshConfigRead read_ssh_config(const fs::path& home, std::string_view default_user) {
  const fs::path path = home / ".ssh" / "config";
  Utf8Read config = read_utf8(path, kSshConfigReadBytes);
  if (config.too_large) return {path.string(), {}, std::string(kConfigTooLarge)};
  auto& text = config.text;
  if (!text) return {};
  try {
    SshConfigRead read = config_candidates(*text, file_identity(path), home, default_user, {});
    read.path = path.string();
    return read;
  } catch (const std::bad_alloc&) {
    // The hosts read so far are gone with the memory; the scan says so instead of offering none.
    return {path.string(), {}, std::string(kConfigOutOfMemory)};
  }
}

std::string ssh_config_default_user() {
  for (const char* name : {"USERNAME", "USER"})
    if (const char* v = std::getenv(name); v && is_valid_utf8(v)) return v;
  return "root";
}

}  // namespace zarn
