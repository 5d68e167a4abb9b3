/*
 * Turns a host's proxy command template into a finished line, names the settings keys that mark
 * and confirm such lines, and runs the line as a child process behind the Transport interface.
 * Expansion has to come first, because proxy_command_start takes its line as given and fills in
 * nothing. The start spawns the child, then hands two of its descriptors to the transport and the
 * third to a task that collects standard error, all on one strand. Transport and task share one
 * ProxyStderrBuffer, so the error output stays readable after the process has ended.
 */
#include "proxy/proxy_command.hpp"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <vector>

#include "proxy/detail/proxy_spawn.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the first Unicode white-space character starts, or npos.
std::size_t first_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(s[i])), s.size() - i);
    if (trim(s.substr(i, n)).empty()) return i;
    i += n;
  }
  return std::string_view::npos;
}

using LocalSocket = asio::local::stream_protocol::socket;

// The stream over the child's standard output (read) and standard input (written). It owns
// the process: closing or dropping it kills the group, so no proxy command outlives its
// connection.
class ProxyCommandTransport final : public Transport {
 public:
  // Takes ownership of the process as well as the sockets: from here on the pid is killed and
  // reaped through end() alone.
  ProxyCommandTransport(pid_t pid, LocalSocket input, LocalSocket output,
                        std::shared_ptr<ProxyStderrBuffer> errors)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)), errors_(std::move(errors)) {}
  ~ProxyCommandTransport() override { end(); }

  // The members are named from the child's side, so reading here takes from its output and writing
  // feeds its input.
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buffer) override {
    return output_.read_some(buffer);
  }
  asio::awaitable<void> write_all(asio::const_buffer buffer) override { return input_.write_all(buffer); }
  // The command reads the end of its standard input.
  void shutdown_send() override { input_.shutdown_send(); }
  void close() override { end(); }

  const std::shared_ptr<ProxyStderrBuffer>& errors() const { return errors_; }

 private:
  // Runs on close() and again in the destructor. The exchange leaves -1 behind, which
  // proxy_child_kill ignores, so the second run cannot signal a pid that the system has since
  // given to another process.
  void end() {
    proxy_detail::proxy_child_kill(std::exchange(pid_, -1));
    input_.close();
    output_.close();
  }

  pid_t pid_;
  SocketTransport<LocalSocket> input_, output_;
  std::shared_ptr<ProxyStderrBuffer> errors_;
};

// Copies the child's standard error into the buffer until it ends, which the kill of the
// group brings about at the latest.
asio::awaitable<void> proxy_stderr_task(std::shared_ptr<asio::posix::stream_descriptor> pipe,
                                        std::shared_ptr<ProxyStderrBuffer> buffer) {
  // Lives in the coroutine frame, so it stays valid while a read is pending. The task holds its
  // own references to pipe and buffer and does not depend on the transport object.
  std::array<char, 1024> chunk;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await pipe->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    buffer->append(std::string_view(chunk.data(), n));
  }
}

}  // namespace

// Works on bytes, so any non-ASCII character is refused, as are spaces, quotes and "$". Of the
// punctuation allowed here only "%" is also in the set of proxy_command_needs_shell: an address
// such as fe80::1%eth0 sends the line through the shell. Check the two sets together when changing
// either.
bool proxy_value_safe(std::string_view value) {
  if (value.empty() || value.size() > 255) return false;
  for (char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("%-.:@[]_").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// One pass from left to right; substituted text goes straight to the output and is not scanned
// again. "nc %h %p" with host a.example and port 22 becomes "nc a.example 22", and a "%" inside an
// address is not taken for a placeholder.
std::expected<std::string, std::string> proxy_command_expand(std::string_view line, std::string_view host,
                                                             std::uint16_t port, std::string_view user) {
  const std::string trimmed = trim(line);
  std::string out;
  out.reserve(trimmed.size());
  // "%" is ASCII and never part of a multi-byte character, so a byte walk is a character walk.
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    // A "%" as the last byte has nothing after it to read, so it is copied like an ordinary
    // character.
    if (c != '%' || i + 1 == trimmed.size()) {
      out += c;
      continue;
    }
    const char next = trimmed[++i];
    switch (next) {
      case 'h':
      case 'n':
        if (!proxy_value_safe(host))
          return std::unexpected("Адреса хоста містить символи, які не можна підставити в команду");
        out += host;
        break;
      case 'p':
        out += std::to_string(port);
        break;
      case 'r':
        if (!proxy_value_safe(user))
          return std::unexpected("Ім'я користувача містить символи, які не можна підставити в команду");
        out += user;
        break;
      case '%':
        out += '%';
        break;
      // `next` may be the first byte of a multi-byte character; its remaining bytes are copied by
      // the following rounds, so the text stays whole.
      default:
        out += '%';
        out += next;
    }
  }
  return out;
}

std::string proxy_command_trust_key(std::string_view host_id, std::string_view expanded) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(host_id.data()), host_id.size());
  // The zero byte keeps the two fields apart: without it, id "ab" with line "c" and id "a" with
  // line "bc" would hash the same bytes.
  const unsigned char zero = 0;
  crypto_hash_sha256_update(&state, &zero, 1);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(expanded.data()), expanded.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // Two digits for each digest byte plus the terminating zero that sodium_bin2hex writes: 32 * 2 +
  // 1 = 65.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string("proxy_cmd_ok:") + hex;
}

std::string proxy_command_imported_key(std::string_view host_id) {
  return "proxy_cmd_imported:" + std::string(host_id);
}

bool proxy_command_needs_shell(std::string_view line) {
  return line.find_first_of("&|<>^%();$`\\\"'#~=") != std::string_view::npos;
}

CommandProgram command_program_split(std::string_view line) {
  const std::string trimmed = trim(line);
  const std::string_view s(trimmed);
  // A line such as "/opt/my tools/nc" -x, with its quotes, gives the program /opt/my tools/nc and
  // the rest -x. Without a closing quote the line is split at the first white space, and the quote
  // stays in the program's name.
  if (s.starts_with('"')) {
    if (const auto close = s.find('"', 1); close != std::string_view::npos)
      return {std::string(s.substr(1, close - 1)), trim(s.substr(close + 1))};
  }
  const std::size_t space = first_white_space(s);
  if (space == std::string_view::npos) return {trimmed, std::string()};
  return {std::string(s.substr(0, space)), trim(s.substr(space))};
}

std::optional<std::string> tail_lines_text(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The condition is <= because start may equal the size after a final newline; that last empty
  // piece is dropped by the trim. The step to end + 1 then passes the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::string t = trim(line); !t.empty()) lines.push_back(std::move(t));
    start = end + 1;
  }
  if (lines.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    if (!joined.empty()) joined += " · ";
    joined += lines[i];
  }
  // 400 characters, not bytes.
  std::size_t count = 0;
  // Counts only bytes that begin a character and cuts where the 401st begins, so no character is
  // split. The separators between the lines count as well.
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (is_continuation(joined[i])) continue;
    if (++count > 400) {
      joined.resize(i);
      break;
    }
  }
  return joined;
}

void ProxyStderrBuffer::append(std::string_view chunk) {
  const std::string decoded = replace_invalid_utf8(chunk);
  text_.with([&](std::string& text) {
    text += decoded;
    // Trims from the front, so the newest output is kept. With 2140 bytes the cut starts at 92,
    // then moves past continuation bytes to the next character, which can leave slightly less than
    // 2048.
    if (text.size() <= kLimit) return;
    std::size_t cut = text.size() - kLimit;
    while (cut < text.size() && is_continuation(text[cut])) ++cut;
    text.erase(0, cut);
  });
}

std::string ProxyStderrBuffer::text() const {
  return text_.read([](const std::string& text) { return text; });
}

std::optional<std::string> proxy_stderr_lines(const std::shared_ptr<const ProxyStderrBuffer>& buffer,
                                              std::chrono::milliseconds settle) {
  // Tested before the sleep, so a connection without a proxy command does not pay for the wait.
  if (!buffer) return std::nullopt;
  std::this_thread::sleep_for(settle);
  return tail_lines_text(buffer->text());
}

// Every failure after the spawn must also end the child, so the transport is built before the
// descriptor errors are examined. An empty line fails as a program that was not found, since the
// spawn has no word to run.
std::expected<std::unique_ptr<Transport>, std::string> proxy_command_start(Strand strand,
                                                                           std::string_view line) {
  const bool shell = proxy_command_needs_shell(line);
  auto child = proxy_detail::proxy_command_spawn(line, shell);
  const std::string program = command_program_split(line).program;
  // A missing program may still be one of the shell's own words ("exec", "if"); only the
  // shell can say, and it can also run it.
  if (!child && !shell && child.error().not_found && proxy_detail::shell_knows(program))
    child = proxy_detail::proxy_command_spawn(line, true);
  if (!child) {
    if (child.error().not_found)
      return std::unexpected("Програму «" + program +
                             "» не знайдено — чи встановлено її на цьому комп'ютері?");
    return std::unexpected("Не вдалося запустити команду для підключення: " + child.error().text);
  }

  LocalSocket input(strand), output(strand);
  auto pipe = std::make_shared<asio::posix::stream_descriptor>(strand);
  boost::system::error_code input_ec, output_ec, pipe_ec;
  input.assign(asio::local::stream_protocol(), child->stdin_fd, input_ec);
  // A failed assign does not take the descriptor over, so it has to be closed here or it would
  // leak.
  if (input_ec) ::close(child->stdin_fd);
  output.assign(asio::local::stream_protocol(), child->stdout_fd, output_ec);
  if (output_ec) ::close(child->stdout_fd);
  pipe->assign(child->stderr_fd, pipe_ec);
  if (pipe_ec) ::close(child->stderr_fd);
  auto buffer = std::make_shared<ProxyStderrBuffer>();
  auto transport =
      std::make_unique<ProxyCommandTransport>(child->pid, std::move(input), std::move(output), buffer);
  // Returning destroys `transport`, and its destructor kills the group and closes whatever was
  // assigned.
  if (const auto ec = input_ec ? input_ec : output_ec ? output_ec : pipe_ec)  // the process goes with it
    return std::unexpected("Не вдалося запустити команду для підключення: " + ec.message());
  asio::co_spawn(strand, proxy_stderr_task(std::move(pipe), std::move(buffer)), asio::detached);
  return transport;
}

std::shared_ptr<ProxyStderrBuffer> proxy_command_stderr(const Transport& transport) {
  // The pointer form of dynamic_cast yields null for another kind of stream, where the reference
  // form would throw.
  if (const auto* command = dynamic_cast<const ProxyCommandTransport*>(&transport)) return command->errors();
  return nullptr;
}

}  // namespace zarn
