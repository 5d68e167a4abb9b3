/*
 * Reads a shell command text without running it and lists the kinds of risk it shows. A reader
 * splits the text into simple commands with quotes removed; a matcher then strips wrappers such as
 * `sudo` and judges each command by its name and arguments. Strings that hold commands, as in `sh
 * -c` or `eval`, go back through the same scan one level deeper, and the depth limit ends that
 * recursion. Every pass sets bits in one shared set, so a risk found twice is reported once.
 * Patterns over the raw text add device commands, SQL and fork bombs.
 */
#include "automation/command_dangers.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <initializer_list>
#include <string>

namespace zarn {
namespace {

// Indexed by the numeric value of RiskKind, so the order must follow the enum's. The length also
// fixes the width of Found.
constexpr std::array<std::string_view, 10> kRiskNames = {
    "deletes_files", "wipes_disk", "permissions", "remote_script", "power_off",
    "firewall",      "kills_ssh",  "database",    "force_push",    "fork_bomb",
};

using Found = std::bitset<kRiskNames.size()>;

// `bitset::set` throws for a position outside the set, so a new RiskKind needs its name in the
// table first.
void flag_risk(Found& found, RiskKind kind) { found.set(static_cast<std::size_t>(kind)); }

// Nested substitutions and `sh -c` strings deeper than this are read as plain words: a hostile
// text cannot exhaust the stack, and no honest line nests this far.
constexpr int kMaxNesting = 16;

// One simple command as the shell would run it: its words with quotes and backslashes removed,
// the targets of its output redirections and the text it was read from.
struct SimpleCommand {
  // A substitution adds no text to its word: `kill $(pgrep sshd)` gives `kill` and an empty word,
  // and `pgrep sshd` becomes a command of its own.
  std::vector<std::string> words;
  std::vector<std::string> redirects;
  // A view into the reader's text, which must outlive the command. It still spans the
  // substitutions that the words leave out.
  std::string_view raw;
  // Given when the command is begun, not when it is kept, so ids have gaps and are not positions
  // in the result.
  int id = 0;
  int outer = -1;    // the command whose `$(…)`, backquotes or `<(…)` hold this one
  int pipeline = 0;  // commands joined by `|` share it
};

// Reads a text into simple commands: separators `;` `&` `&&` `||` `|` newlines and
// parentheses, quotes, backslashes, `$'…'`, `${…}`, `$((…))`, and command and process
// substitutions, whose commands are read as commands of their own.
class ShellReader {
 public:
  explicit ShellReader(std::string_view text) : s_(text) {}

  // Good for one call per reader: the result is moved out and the position stays at the end.
  std::vector<SimpleCommand> read() {
    list(0, '\0', -1);
    return std::move(out_);
  }

 private:
  // `\r` counts as blank so that a line ending in CRLF does not leave it glued to the last word.
  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  // Quotes, `$` and the backquote are missing here on purpose of the word reader: it handles them
  // inside a word, so `a"b c"d` stays one word.
  static bool breaks_word(char c) {
    return blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' ||
           c == '>';
  }

  // Reads commands until `close` (`)` or a backquote) or the end; answers at the position after it.
  void list(int depth, char close, int outer) {
    SimpleCommand cur = fresh(outer, pipelines_++);
    std::size_t start = i_;
    // Keeps the command if it has words or redirections, then begins the next one. After a pipe
    // the next command inherits the pipeline number, else it takes a new one: in `a | b; c` the
    // numbers are 0, 0 and 1.
    const auto finish = [&](bool piped) {
      if (!cur.words.empty() || !cur.redirects.empty()) {
        cur.raw = s_.substr(start, i_ - start);
        out_.push_back(std::move(cur));
      }
      cur = fresh(outer, piped ? cur.pipeline : pipelines_++);
      start = i_;
    };
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (blank(c)) {
        ++i_;
      } else if (close != '\0' && c == close) {
        // Runs before the closing character is passed, which keeps that character out of `raw`.
        finish(false);
        ++i_;
        return;
      } else if (c == '|') {
        // Decided before the position moves, since both tests look at the character after `|`.
        // `||` starts a new pipeline, while `|&` pipes just as `|` does.
        const bool pipe = next_is(1, '|') ? false : true;
        i_ += next_is(1, '|') || next_is(1, '&') ? 2 : 1;
        finish(pipe);
        continued();
      } else if (c == '&' && next_is(1, '>')) {
        // `&>` and `&>>` must be caught before the branch below, which would take the `&` for a
        // separator and end the command.
        i_ += next_is(2, '>') ? 3 : 2;
        redirect(cur, depth, true);
      } else if (c == '\n' || c == ';' || c == '&' || c == '(' || c == ')') {
        const bool and_list = c == '&' && next_is(1, '&');
        i_ += (c == ';' || c == '&') && next_is(1, c) ? 2 : 1;
        finish(false);
        if (and_list) continued();
      } else if ((c == '<' || c == '>') && next_is(1, '(')) {
        // Tested before plain redirections, or the `<` of `<(` would be read as one and the inner
        // commands would lose their link to the outer one.
        i_ += 2;
        substitution(cur, depth, ')');
      } else if (c == '<' || c == '>') {
        // `<>` also opens its target for writing, so it counts as output. The loop after this
        // swallows the rest of operators such as `>>`, `>|` and `>&`.
        const bool output = c == '>' || next_is(1, '>');
        ++i_;
        while (i_ < s_.size() && (s_[i_] == '<' || s_[i_] == '>' || s_[i_] == '|' || s_[i_] == '&')) ++i_;
        redirect(cur, depth, output);
      } else {
        std::string w = word(cur, depth, close);
        // A file descriptor number glued to a redirection belongs to it.
        if (i_ < s_.size() && (s_[i_] == '<' || s_[i_] == '>') && !w.empty() &&
            std::all_of(w.begin(), w.end(), [](char d) { return d >= '0' && d <= '9'; }))
          continue;
        // An empty word is kept too, so arguments hold their positions when one of them is `""` or
        // a substitution.
        cur.words.push_back(std::move(w));
      }
    }
    // The last command usually has no separator after it and is kept here.
    finish(false);
  }

  SimpleCommand fresh(int outer, int pipeline) {
    SimpleCommand c;
    c.id = ids_++;
    c.outer = outer;
    c.pipeline = pipeline;
    return c;
  }

  // After `|`, `&&` and `||` the command may follow on the next line.
  void continued() {
    while (i_ < s_.size() && (blank(s_[i_]) || s_[i_] == '\n')) ++i_;
  }

  bool next_is(std::size_t ahead, char c) const { return i_ + ahead < s_.size() && s_[i_ + ahead] == c; }

  void redirect(SimpleCommand& cur, int depth, bool output) {
    while (i_ < s_.size() && blank(s_[i_])) ++i_;
    // No target follows, so the character is left for the caller. In `> >(tee log)` the second `>`
    // stops here and `list` then reads `>(` as a process substitution.
    if (i_ >= s_.size() || breaks_word(s_[i_])) return;
    std::string target = word(cur, depth, '\0');
    // An input target is read only to move past it; otherwise it would be taken for an argument.
    if (output) cur.redirects.push_back(std::move(target));
  }

  // `$(…)`, backquotes, `<(…)`: the commands inside are read at the next depth.
  void substitution(SimpleCommand& cur, int depth, char close) {
    // The opening is already passed and nothing more is consumed, so the inner text carries on in
    // the current command.
    if (depth >= kMaxNesting) return;
    // The outer command is unfinished at this point, but its id is fixed. The inner commands
    // therefore enter the result before it, already pointing to it.
    list(depth + 1, close, cur.id);
  }

  // Reads one word from the current position, joining quoted and bare pieces as the shell does.
  // Commands met in substitutions go to the shared result through `cur.id`, not into the word.
  std::string word(SimpleCommand& cur, int depth, char close) {
    std::string w;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (breaks_word(c) || (close != '\0' && c == close)) break;
      if (c == '\\') {
        // A backslash before a newline continues the line, so both vanish; before another
        // character it keeps that character literally, which is how `\;` becomes the word `;`.
        if (i_ + 1 < s_.size() && s_[i_ + 1] != '\n') w += s_[i_ + 1];
        i_ += 2;
      } else if (c == '\'') {
        // Nothing is special between single quotes, so a search for the next one is enough.
        // Without one, the rest of the text is the word.
        const std::size_t end = s_.find('\'', i_ + 1);
        const std::size_t stop = end == std::string_view::npos ? s_.size() : end;
        w.append(s_.substr(i_ + 1, stop - i_ - 1));
        i_ = stop + 1;
      } else if (c == '"') {
        ++i_;
        // Separators are plain characters in here, but `$` forms and backquotes still work, so
        // their commands are read even when quoted.
        while (i_ < s_.size() && s_[i_] != '"') {
          if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
            const char e = s_[i_ + 1];
            if (e != '\n') {
              // Between double quotes a backslash escapes only these characters and the newline:
              // `"\$x"` gives `$x`, while `"\d"` keeps both characters.
              if (e != '"' && e != '\\' && e != '$' && e != '`') w += '\\';
              w += e;
            }
            i_ += 2;
          } else if (!dollar(cur, depth, w)) {
            if (s_[i_] == '`') {
              ++i_;
              substitution(cur, depth, '`');
            } else {
              w += s_[i_++];
            }
          }
        }
        ++i_;
      } else if (c == '`') {
        ++i_;
        substitution(cur, depth, '`');
      } else if (!dollar(cur, depth, w)) {
        w += s_[i_++];
      }
    }
    // An unclosed quote or a last backslash ends the text.
    i_ = std::min(i_, s_.size());
    return w;
  }

  // The forms that begin with `$`; answers false when the `$` is a plain character.
  bool dollar(SimpleCommand& cur, int depth, std::string& w) {
    // A false answer leaves the position untouched, so callers must then take the `$` themselves,
    // or their loops would not advance.
    if (s_[i_] != '$' || i_ + 1 >= s_.size()) return false;
    const char n = s_[i_ + 1];
    if (n == '(' && next_is(2, '(')) {
      // Arithmetic is skipped whole and a digit stands in for its result: `$((1+2))` becomes `0`.
      // Tested before `$(`, which would read the sum as a command.
      i_ = matching(i_ + 1, '(', ')');
      w += '0';
    } else if (n == '(') {
      i_ += 2;
      substitution(cur, depth, ')');
    } else if (n == '{') {
      // A braced variable adds nothing to the word, since its value is unknown: `a${x}b` reads as
      // `ab`. A bare `$x` stays as written.
      i_ = matching(i_ + 1, '{', '}');
    } else if (n == '\'') {
      // The escaped character is added without being tested as the end, so `$'a\'b'` gives `a'b`.
      for (i_ += 2; i_ < s_.size() && s_[i_] != '\''; ++i_) {
        if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
        w += s_[i_];
      }
      ++i_;
    } else {
      return false;
    }
    return true;
  }

  // The position after the `close` that pairs with the `open` at `at`, or the end.
  std::size_t matching(std::size_t at, char open, char close) const {
    // Counts every pair, quoted or not: for `((1+2))` the level goes 1, 2, 1, 0, and the position
    // after the last parenthesis is returned.
    int level = 0;
    for (std::size_t k = at; k < s_.size(); ++k) {
      if (s_[k] == open) ++level;
      if (s_[k] == close && --level == 0) return k + 1;
    }
    return s_.size();
  }

  std::string_view s_;
  // Shared by all the methods: a nested `list` advances it past its own closing character, and the
  // outer word resumes from there.
  std::size_t i_ = 0;
  // In the order in which commands end, so those of a substitution come before the command that
  // holds it.
  std::vector<SimpleCommand> out_;
  int ids_ = 0;
  int pipelines_ = 0;
};

bool word_in(std::string_view w, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), w) != names.end();
}

// Lets `/sbin/reboot` match the same rules as `reboot`.
std::string_view command_base_name(std::string_view w) {
  const auto slash = w.rfind('/');
  return slash == std::string_view::npos ? w : w.substr(slash + 1);
}

// Accepts only what the shell takes for a variable name before the first `=`: `A1=x` passes, while
// `1A=x`, `=x` and `--opt=x` do not.
bool is_assignment(std::string_view w) {
  const auto eq = w.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  for (std::size_t k = 0; k < eq; ++k) {
    const char c = w[k];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(k > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A lone `-` and words that begin with `--` are not clusters.
bool short_options(std::string_view w) { return w.size() > 1 && w[0] == '-' && w[1] != '-'; }

// A short option cluster such as `-vfr` that holds one of `letters`.
bool has_short(std::string_view w, std::string_view letters) {
  return short_options(w) && w.substr(1).find_first_of(letters) != std::string_view::npos;
}

// A long option, or an unambiguous abbreviation of it as GNU tools accept (`--rec`).
bool is_long(std::string_view w, std::string_view name, std::size_t shortest = 3) {
  if (!w.starts_with("--")) return false;
  // The text between `--` and an optional `=`. For `--rec` it is `rec`, three characters and a
  // prefix of `recursive`, so it matches; `--re` is too short.
  std::string_view given =
      w.substr(2, w.find('=') == std::string_view::npos ? std::string_view::npos : w.find('=') - 2);
  return given.size() >= shortest && name.starts_with(given);
}

using WordSpan = std::span<const std::string>;

// The arguments up to a `--`, which ends a tool's options.
WordSpan options_of(WordSpan args) {
  // Without a `--` all arguments remain. With `rm -- -rf` none do, because there `-rf` is a file
  // name.
  const auto end = std::find(args.begin(), args.end(), "--");
  return args.first(static_cast<std::size_t>(end - args.begin()));
}

// The suffix is optional, so `sshd` and `sshd.service` give the same answer. Also applied to
// command names, for init scripts run by path.
bool ssh_unit(std::string_view unit) {
  for (std::string_view suffix : {".service", ".socket"})
    if (unit.ends_with(suffix)) unit.remove_suffix(suffix.size());
  return unit == "ssh" || unit == "sshd" || unit == "openssh" || unit == "openssh-server";
}

bool block_device(std::string_view path) {
  static const RE2 re(R"(/dev/(?:sd|hd|vd|xvd|nvme|mmcblk|md|dm-|mapper/|disk/|loop|sr))");
  // The pattern may match anywhere, so the prefix test rejects `/mnt/dev/sda`. The end is open:
  // `/dev/sda1` counts as well, and `/dev/null` does not.
  return RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), re) && path.starts_with("/dev/");
}

// Declared early because it and `match_command` call each other; every such call passes a greater
// depth.
void scan_text(std::string_view text, int depth, Found& found);

// Skips the wrappers that run the rest of the line as a command, with their options, and
// matches what remains. `listed`: the command is run over a list of names (`xargs`, `find -exec`).
// Answers the name of the command that runs, or an empty text.
std::string_view match_command(WordSpan w, const SimpleCommand& cmd, int depth, bool listed, Found& found) {
  std::size_t k = 0;
  const auto skip_options = [&](std::initializer_list<std::string_view> with_argument) {
    while (k < w.size() && w[k].size() > 1 && w[k][0] == '-') {
      if (w[k] == "--") {
        ++k;
        return;
      }
      const bool takes = word_in(w[k], with_argument);
      // May step past the end when the argument is missing, so `k` is compared with the size
      // before it is used as an index. In `sudo -u root rm -rf x` it goes from 1 to 3, the place
      // of `rm`.
      k += takes ? 2 : 1;
    }
  };
  // Joins with single spaces after quotes are gone, much as `eval` does, so the result can be read
  // again as shell text.
  const auto rest = [&]() {
    std::string joined;
    for (std::size_t j = k; j < w.size(); ++j) joined += (j > k ? " " : "") + w[j];
    return joined;
  };
  // Each round removes one wrapper, which unwinds chains such as `sudo nohup env A=1 rm`. The
  // keywords skipped first let `then rm -rf x` be judged by `rm`.
  for (int hops = 0; hops < 64 && k < w.size(); ++hops) {
    while (k < w.size() &&
           (is_assignment(w[k]) || word_in(w[k], {"!", "{", "}", "if", "then", "else", "elif", "do", "while",
                                                  "until", "fi", "done", "time"})))
      ++k;
    if (k >= w.size()) return {};
    const std::string_view name = command_base_name(w[k]);
    if (word_in(name, {"sudo", "doas"})) {
      ++k;
      skip_options({"-u", "-g", "-h", "-p", "-C", "-D", "-r", "-t", "-U", "-T", "-R"});
    } else if (name == "env") {
      ++k;
      // `env` allows assignments after its options, so both are passed in one loop.
      while (k < w.size() && (w[k].starts_with("-") || is_assignment(w[k]))) {
        if (w[k] == "--") {
          ++k;
          break;
        }
        if (w[k] == "-S" || w[k] == "--split-string") {
          if (depth < kMaxNesting && k + 1 < w.size()) {
            ++k;
            // The argument holds a command line of its own, which needs splitting again. The empty
            // answer follows because the nested scan has already judged it.
            scan_text(rest(), depth + 1, found);
          }
          return {};
        }
        k += word_in(w[k], {"-u", "-C", "--unset", "--chdir"}) ? 2 : 1;
      }
    } else if (name == "command") {
      ++k;
      // `command -v rm` only looks the name up and runs nothing.
      if (k < w.size() && (has_short(w[k], "vV"))) return {};
      skip_options({});
    } else if (word_in(name, {"nice", "ionice", "chrt", "taskset"})) {
      ++k;
      skip_options({"-n", "-c", "-p", "--adjustment", "--class", "--classdata"});
      if (word_in(name, {"chrt", "taskset"}) && k < w.size()) ++k;
    } else if (name == "timeout") {
      ++k;
      skip_options({"-s", "-k", "--signal", "--kill-after"});
      if (k < w.size()) ++k;  // the duration
    } else if (word_in(name,
                       {"nohup", "exec", "builtin", "setsid", "stdbuf", "unbuffer", "flock", "chroot"})) {
      ++k;
      skip_options({"-a", "-i", "-o", "-e", "-w", "-E", "--userspec", "--groups"});
      if (word_in(name, {"flock", "chroot"}) && k < w.size()) ++k;  // the lock file, the new root
    } else if (name == "xargs") {
      ++k;
      skip_options({"-I", "-n", "-P", "-d", "-L", "-s", "-E", "-a", "--arg-file", "--delimiter", "--max-args",
                    "--max-procs", "--max-lines", "--max-chars", "--replace"});
      if (k >= w.size() || depth >= kMaxNesting) return {};
      // The names come from the input and are not seen here, so `listed` is set: `ls | xargs rm`
      // is flagged although `rm` has no option.
      return match_command(w.subspan(k), cmd, depth + 1, true, found);
    } else if (word_in(name, {"eval", "watch"})) {
      ++k;
      skip_options({"-n", "--interval"});
      if (depth < kMaxNesting) scan_text(rest(), depth + 1, found);
      return name;
    } else {
      break;
    }
  }
  if (k >= w.size()) return {};
  // The name is a view into the caller's words, so it is valid only as long as they are.
  const std::string_view name = command_base_name(w[k]);
  const WordSpan args = w.subspan(k + 1);
  const WordSpan opts = options_of(args);
  const auto any_opt = [&](auto&& test) { return std::any_of(opts.begin(), opts.end(), test); };
  const auto any_arg = [&](auto&& test) { return std::any_of(args.begin(), args.end(), test); };

  if (word_in(name, {"sh", "bash", "zsh", "dash", "ksh", "ash", "mksh", "su"})) {
    for (std::size_t j = 0; j < args.size(); ++j) {
      const bool dash_c = name == "su" ? (args[j] == "-c" || args[j] == "--command" || args[j] == "-")
                                       : has_short(args[j], "c");
      if (name == "su" && args[j].starts_with("--command=")) {
        // 10 is the length of `--command=`.
        if (depth < kMaxNesting) scan_text(std::string_view(args[j]).substr(10), depth + 1, found);
        break;
      }
      if (dash_c && args[j] != "-" && j + 1 < args.size()) {
        // Quotes around the string are already removed, so it is scanned as fresh text: `bash -c
        // "rm -rf x"` reaches the `rm` rule. The words after it are the script's parameters, hence
        // the break.
        if (depth < kMaxNesting) scan_text(args[j + 1], depth + 1, found);
        break;
      }
    }
  } else if (name == "rm") {
    // Removing a named file is not flagged; it takes a recursive or forced option, or names that
    // come from a list.
    if (listed || any_opt([](std::string_view a) {
          return has_short(a, "rRf") || is_long(a, "recursive") || is_long(a, "force") ||
                 a == "--no-preserve-root";
        }))
      flag_risk(found, RiskKind::deletes_files);
  } else if (name == "find") {
    for (std::size_t j = 0; j < args.size(); ++j) {
      if (args[j] == "-delete") flag_risk(found, RiskKind::deletes_files);
      if (word_in(args[j], {"-exec", "-execdir", "-ok", "-okdir"})) {
        // Collects the command up to its terminator. In `find . -exec rm {} \;` the span is `rm
        // {}`, matched as a listed command.
        std::size_t end = j + 1;
        while (end < args.size() && args[end] != ";" && args[end] != "+") ++end;
        if (end > j + 1 && depth < kMaxNesting)
          match_command(args.subspan(j + 1, end - j - 1), cmd, depth + 1, true, found);
        // Resumes after the terminator, so a later `-delete` or second `-exec` is still seen.
        j = end;
      }
    }
  } else if (name.starts_with("mkfs") || word_in(name, {"mke2fs", "wipefs", "shred", "blkdiscard"})) {
    flag_risk(found, RiskKind::wipes_disk);
  } else if (name == "sgdisk") {
    if (any_opt([](std::string_view a) {
          return has_short(a, "Zzo") || is_long(a, "zap-all") || is_long(a, "zap", 5) || is_long(a, "clear");
        }))
      flag_risk(found, RiskKind::wipes_disk);
  } else if (name == "dd") {
    // Only the output side counts: reading a disk with `if=/dev/sda` into an image file is not
    // flagged.
    if (any_arg([](std::string_view a) { return a.starts_with("of=") && block_device(a.substr(3)); }))
      flag_risk(found, RiskKind::wipes_disk);
  } else if (name == "tee") {
    if (any_arg([](std::string_view a) { return block_device(a); })) flag_risk(found, RiskKind::wipes_disk);
  } else if (word_in(name, {"chmod", "chown", "chgrp"})) {
    // Recursion counts for all three tools, the wide-open modes only for `chmod`.
    if (any_opt([](std::string_view a) { return has_short(a, "R") || is_long(a, "recursive"); }) ||
        (name == "chmod" &&
         any_arg([](std::string_view a) { return a == "777" || a == "0777" || a == "a+rwx"; })))
      flag_risk(found, RiskKind::permissions);
  } else if (word_in(name, {"shutdown", "reboot", "halt", "poweroff"})) {
    flag_risk(found, RiskKind::power_off);
  } else if (word_in(name, {"init", "telinit"})) {
    // Runlevel 0 halts the machine and 6 reboots it.
    if (!args.empty() && (args[0] == "0" || args[0] == "6")) flag_risk(found, RiskKind::power_off);
  } else if (name == "systemctl") {
    std::size_t j = 0;
    // Finds the verb behind the global options: in `systemctl --host web stop sshd` the index goes
    // from 0 to 2, the place of `stop`.
    while (j < args.size() && args[j].starts_with("-"))
      j += word_in(args[j], {"-H", "-M", "-t", "-p", "-s", "-n", "-o", "--host", "--machine"}) ? 2 : 1;
    if (j < args.size()) {
      const std::string_view verb = args[j];
      if (word_in(verb, {"reboot", "poweroff", "halt", "kexec", "soft-reboot"}))
        flag_risk(found, RiskKind::power_off);
      if (word_in(verb, {"stop", "disable", "mask", "kill"}) &&
          std::any_of(args.begin() + static_cast<std::ptrdiff_t>(j) + 1, args.end(), ssh_unit))
        flag_risk(found, RiskKind::kills_ssh);
    }
  } else if (word_in(name, {"service", "invoke-rc.d", "rc-service"}) || ssh_unit(name)) {
    // An init script takes the action as its first argument, while `service` takes the unit first:
    // both `/etc/init.d/ssh stop` and `service ssh stop` leave `stop` here.
    const WordSpan rest_args = ssh_unit(name) ? args : (args.empty() ? args : args.subspan(1));
    // The path is required for a command named `ssh`, or the client's own `ssh stop`, where `stop`
    // is a host, would match.
    const bool unit =
        ssh_unit(name) ? w[k].find("init.d/") != std::string::npos : !args.empty() && ssh_unit(args[0]);
    if (unit && !rest_args.empty() && word_in(rest_args[0], {"stop", "disable", "remove"}))
      flag_risk(found, RiskKind::kills_ssh);
  } else if (word_in(name, {"kill", "killall", "pkill"})) {
    static const RE2 sshd(R"(\bsshd\b)");
    // Searches the raw text because `kill $(pgrep sshd)` does not have the name among its words.
    if (RE2::PartialMatch(re2::StringPiece(cmd.raw.data(), cmd.raw.size()), sshd) ||
        any_arg([](std::string_view a) { return a == "ssh"; }))
      flag_risk(found, RiskKind::kills_ssh);
  } else if (name.starts_with("iptables") || name.starts_with("ip6tables")) {
    // Only a closing policy counts: `-P INPUT DROP` does, `-P INPUT ACCEPT` does not.
    const bool drop_policy = any_opt([](std::string_view a) { return a == "-P" || is_long(a, "policy"); }) &&
                             any_arg([](std::string_view a) { return a == "DROP" || a == "REJECT"; });
    if (drop_policy || any_opt([](std::string_view a) {
          // `-F` may have the chain glued to it, as in `-FINPUT`; `-X` is accepted only alone.
          return (short_options(a) && a.substr(1).starts_with("F")) || is_long(a, "flush") ||
                 (short_options(a) && a.size() == 2 && a[1] == 'X') || is_long(a, "delete-chain");
        }))
      flag_risk(found, RiskKind::firewall);
  } else if (name == "ufw") {
    if (any_arg([](std::string_view a) { return a == "disable" || a == "reset"; }))
      flag_risk(found, RiskKind::firewall);
  } else if (name == "nft") {
    if (any_arg([](std::string_view a) { return a == "flush"; })) flag_risk(found, RiskKind::firewall);
  } else if (name == "git") {
    std::size_t j = 0;
    // Passes git's global options with their values, so `git -C repo push -f` is still seen as a
    // push.
    while (j < args.size() && args[j].starts_with("-"))
      j += word_in(args[j], {"-C", "-c", "--git-dir", "--work-tree", "--namespace"}) ? 2 : 1;
    if (j < args.size() && args[j] == "push") {
      const WordSpan push = options_of(args.subspan(j + 1));
      if (std::any_of(push.begin(), push.end(), [](std::string_view a) {
            return is_long(a, "force", 5) || a.starts_with("--force-with-lease") ||
                   (short_options(a) && a.substr(1).find_first_not_of("vqunfd46") == std::string_view::npos &&
                    a.find('f') != std::string_view::npos) ||
                   (a.size() > 1 && a[0] == '+');
          }))
        flag_risk(found, RiskKind::force_push);
    }
  }
  return name;
}

// Network-device command lines at the start of the text or behind a device prompt at the start
// of a line, and SQL statements wherever they start.
struct TextPatterns {
  RE2 device_power;
  RE2 device_wipe;
  RE2 sql;
};

// RE2 reads the text as bytes (Latin-1): the literals are ASCII, so valid UTF-8 gives the same
// answer and a stray byte cannot hide what follows it.
RE2::Options text_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const TextPatterns& text_patterns() {
  // Built once, on the first call. Device words need the start of the text or a prompt: `Router#
  // reload` matches and `echo reload` does not. The `truncate` form needs a name after it, so the
  // shell's `truncate -s 0 log` is not taken for SQL.
  static const TextPatterns p{
      RE2(R"((?i)(?:^\s*|(?:^|\n)[^\s>#]*[>#]\s*)(?:reload|reboot)\b)", text_options()),
      RE2(R"((?i)(?:^\s*|(?:^|\n)[^\s>#]*[>#]\s*)(?:write\s+erase|erase\s+(?:/all\s+)?(?:startup-config|nvram:|flash:|bootflash:)|format\s+(?:flash|bootflash|disk\d?|usbflash\d?):?))",
          text_options()),
      RE2(R"((?i)\bdrop\s+(?:database|table|schema)\b|(?:^|[;'"(\n]|[>#]\s)\s*truncate\s+(?:table\s+)?(?:only\s+)?[\w"`])",
          text_options()),
  };
  return p;
}

bool fetches(std::string_view name) { return word_in(name, {"curl", "wget", "fetch"}); }
bool runs_shell(std::string_view name) {
  return word_in(name, {"sh", "bash", "zsh", "dash", "ksh", "ash", "mksh"});
}

void scan_commands(std::string_view text, int depth, Found& found) {
  // Must stay alive and unchanged while `names` is in use, because the names are views into its
  // words.
  const std::vector<SimpleCommand> commands = ShellReader(text).read();
  std::vector<std::string_view> names(commands.size());
  for (std::size_t c = 0; c < commands.size(); ++c)
    names[c] = match_command(commands[c].words, commands[c], depth, false, found);
  // A separate pass, since a shell and its download can only be paired once all names are known.
  // Names come with wrappers stripped, so `curl u | sudo bash` pairs `curl` with `bash`.
  for (std::size_t c = 0; c < commands.size(); ++c) {
    if (!runs_shell(names[c])) continue;
    for (std::size_t f = 0; f < commands.size(); ++f) {
      if (!fetches(names[f])) continue;
      // The download must stand earlier in the same pipeline, though not directly before: `curl u
      // | tee f | bash` matches too.
      const bool piped_in =
          f < c && commands[f].pipeline == commands[c].pipeline && commands[f].outer == commands[c].outer;
      // The second test covers `bash <(curl u)` and `sh -c "$(curl u)"`, where the download's
      // `outer` is the shell's id.
      if (piped_in || commands[f].outer == commands[c].id) flag_risk(found, RiskKind::remote_script);
    }
  }
  // Checked apart from the names, since any command may redirect to a disk, even a bare `>
  // /dev/sda` without words.
  for (const auto& cmd : commands)
    for (const auto& target : cmd.redirects)
      if (block_device(target)) flag_risk(found, RiskKind::wipes_disk);
}

// A prompt drawn before the command: a word ending in `$`, `#`, `%` or `>` and a space, or the
// arrows some themes use. The line is also read from after each of its first few.
constexpr std::size_t kPromptsPerLine = 4;

void scan_text(std::string_view text, int depth, Found& found) {
  // The whole text goes first, because commands and quotes may span lines; the loop below then
  // looks for prompts line by line.
  scan_commands(text, depth, found);
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    const std::size_t nl = text.find('\n', line_start);
    const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(line_start, line_end - line_start);
    std::size_t prompts = 0;
    for (std::size_t k = 0; k + 1 < line.size() && prompts < kPromptsPerLine; ++k) {
      const bool mark = std::string_view("$#%>").find(line[k]) != std::string_view::npos ||
                        line.substr(k).starts_with("\xe2\x9d\xaf") ||
                        line.substr(k).starts_with("\xe2\x9e\x9c");
      if (!mark) continue;
      // The arrows are three bytes long in UTF-8, and their first byte has the high bit set; the
      // other marks are one byte.
      const std::size_t after = line[k] & 0x80 ? k + 3 : k + 1;
      // The space tells a prompt from `$HOME` or `2>file`. For `me@host:~$ rm -rf x` the scan
      // restarts after the `$` and finds `rm`.
      if (after >= line.size() || line[after] != ' ') continue;
      ++prompts;
      // The depth stays the same, as this is another reading of the same text and not a nested
      // one.
      scan_commands(line.substr(after), depth, found);
    }
    line_start = line_end + 1;
  }
}

}  // namespace

// The view refers to a string literal, so it never expires. The index is not checked.
std::string_view risk_kind_name(RiskKind kind) { return kRiskNames[static_cast<std::size_t>(kind)]; }

std::vector<RiskKind> scan_command_dangers(std::string_view command) {
  Found found;
  scan_text(command, 0, found);
  const auto& p = text_patterns();
  const re2::StringPiece text(command.data(), command.size());
  // These run on the text as given, so SQL inside quotes, as in `mysql -e "DROP TABLE t"`, is
  // found as well.
  if (RE2::PartialMatch(text, p.device_power)) flag_risk(found, RiskKind::power_off);
  if (RE2::PartialMatch(text, p.device_wipe)) flag_risk(found, RiskKind::wipes_disk);
  if (RE2::PartialMatch(text, p.sql)) flag_risk(found, RiskKind::database);
  // Blanks are removed so that one pattern fits every spacing: `:(){ :|:& };:` becomes
  // `:(){:|:&};:`, and all four captures are `:`.
  std::string packed;
  for (char c : command)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') packed += c;
  // RE2 has no back-references: the name of the function is compared by hand.
  static const RE2 bomb(R"(([\w:.-]+)\(\)\{([\w:.-]+)\|([\w:.-]+)&?\};?([\w:.-]+))", text_options());
  re2::StringPiece rest(packed);
  std::string f, a, b, c;
  // Each match is consumed, so the search moves on to later definitions and ends when none is
  // left.
  while (RE2::FindAndConsume(&rest, bomb, &f, &a, &b, &c))
    if (f == a && f == b && f == c) flag_risk(found, RiskKind::fork_bomb);
  std::vector<RiskKind> kinds;
  // Going up through the bits gives the enum's order, whatever order the risks were found in.
  for (std::size_t k = 0; k < found.size(); ++k)
    if (found.test(k)) kinds.push_back(static_cast<RiskKind>(k));
  return kinds;
}

Json risk_kinds(std::span<const RiskKind> kinds) {
  // Starts as an array, so an empty list of kinds still gives `[]`.
  Json names = Json::array();
  for (RiskKind kind : kinds) names.push_back(risk_kind_name(kind));
  return names;
}

}  // namespace zarn
