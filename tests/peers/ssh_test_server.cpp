// zarn-test-ssh-server HOST_KEY SCENARIO.json: a scripted SSH server for tests, on libssh's
// server API. It listens on 127.0.0.1 on a free port and prints that port as the first line
// of its standard output, then serves every connection on its own thread: the scenario's
// banners, sign-in stages (password, public key, keyboard-interactive rounds, none) chained
// by partial success, and after sign-in one "session" channel whose shell echoes its input.
//
// Scenario (unknown keys are refused, so a typo fails the test at once):
//   {"user": "alice",                       optional; any other user is refused
//    "banners": ["text", ...],              SSH_MSG_USERAUTH_BANNERs before the first reply
//    "stages": [                            each must pass, in order; all but the last
//      {"methods": ["password", ...],       end in partial success
//       "password": "pw",                   for "password"
//       "authorized_keys": ["ssh-ed25519 AAAA..."],                      for "publickey"
//       "rounds": [{"name": "", "instruction": "", "banner": "before this round",
//                   "prompts": [{"prompt": "Code: ", "echo": false}],
//                   "answers": ["123"]}]}]}  for "keyboard-interactive"; no "answers":
//                                            any answers of the right count pass
//    "gex_modulus_key": "ssh-rsa AAAA...",  a hostile server: group exchange only, and the
//                                           group's modulus goes out as this key's public blob
//                                           byte for byte (its own host key still signs)
//    "stray_forward_port": 2222,            after sign-in no shell: each tcpip-forward request
//                                           is granted, then a forwarded-tcpip channel for this
//                                           port (never asked for) is offered, then one for the
//                                           port asked for, which gets "ping" and what comes back
//    "silent_exec": true}                   after sign-in no shell: a session channel opens, and
//                                           an exec request is never answered
// Progress goes to standard error, one line per event.
#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The message getters are deprecated in favour of server callbacks, but a sequential
// message loop is the plainest way to script a sign-in.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using nlohmann::json;

struct Round {
  std::string name, instruction, banner;
  std::vector<std::pair<std::string, bool>> prompts;  // text, echo
  std::optional<std::vector<std::string>> answers;
};

struct Stage {
  int methods = 0;  // SSH_AUTH_METHOD_* bits
  std::optional<std::string> password;
  std::vector<std::string> authorized_keys;
  std::vector<Round> rounds;
};

struct Scenario {
  std::optional<std::string> user;
  std::vector<std::string> banners;
  std::vector<Stage> stages;
  std::vector<unsigned char> gex_modulus;  // empty: an honest key exchange
  int stray_forward_port = 0;              // 0: a plain shell after sign-in
  bool silent_exec = false;
};

std::mutex log_mutex;

template <typename... A>
void log(int conn, const char* format, A... args) {
  std::lock_guard lock(log_mutex);
  std::fprintf(stderr, "[%d] ", conn);
  if constexpr (sizeof...(A) == 0)
    std::fputs(format, stderr);
  else
    std::fprintf(stderr, format, args...);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void only_keys(const json& object, std::set<std::string> allowed, const char* where) {
  if (!object.is_object()) throw std::runtime_error(std::string(where) + ": expected an object");
  for (const auto& [key, value] : object.items())
    if (!allowed.count(key)) throw std::runtime_error(std::string(where) + ": unknown key " + key);
}

int method_bit(const std::string& name) {
  static const std::map<std::string, int> kMethods = {{"none", SSH_AUTH_METHOD_NONE},
                                                      {"password", SSH_AUTH_METHOD_PASSWORD},
                                                      {"publickey", SSH_AUTH_METHOD_PUBLICKEY},
                                                      {"keyboard-interactive", SSH_AUTH_METHOD_INTERACTIVE}};
  auto it = kMethods.find(name);
  if (it == kMethods.end()) throw std::runtime_error("unknown method " + name);
  return it->second;
}

std::vector<unsigned char> base64_decode(const std::string& text) {
  std::vector<unsigned char> out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else if (c == '=')
      break;
    else
      throw std::runtime_error("bad base64");
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(value >> bits));
    }
  }
  return out;
}

Scenario read_scenario(const char* path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  const json j = json::parse(in);
  only_keys(j, {"user", "banners", "stages", "gex_modulus_key", "stray_forward_port", "silent_exec"},
            "scenario");
  Scenario s;
  if (j.contains("user")) s.user = j["user"].get<std::string>();
  if (j.contains("gex_modulus_key")) {
    const std::string line = j["gex_modulus_key"].get<std::string>();
    const auto space = line.find(' ');
    if (space == std::string::npos) throw std::runtime_error("gex_modulus_key: expected \"type base64\"");
    s.gex_modulus = base64_decode(line.substr(space + 1, line.find(' ', space + 1) - space - 1));
    if (s.gex_modulus.empty() || s.gex_modulus[0] != 0)
      throw std::runtime_error("gex_modulus_key: not a key blob");
  }
  if (j.contains("banners")) s.banners = j["banners"].get<std::vector<std::string>>();
  s.stray_forward_port = j.value("stray_forward_port", 0);
  s.silent_exec = j.value("silent_exec", false);
  for (const json& js : j.at("stages")) {
    only_keys(js, {"methods", "password", "authorized_keys", "rounds"}, "stage");
    Stage st;
    for (const auto& m : js.at("methods")) st.methods |= method_bit(m.get<std::string>());
    if (js.contains("password")) st.password = js["password"].get<std::string>();
    if (js.contains("authorized_keys"))
      st.authorized_keys = js["authorized_keys"].get<std::vector<std::string>>();
    for (const json& jr : js.value("rounds", json::array())) {
      only_keys(jr, {"name", "instruction", "banner", "prompts", "answers"}, "round");
      Round r;
      r.name = jr.value("name", "");
      r.instruction = jr.value("instruction", "");
      r.banner = jr.value("banner", "");
      for (const json& p : jr.value("prompts", json::array())) {
        only_keys(p, {"prompt", "echo"}, "prompt");
        r.prompts.emplace_back(p.at("prompt").get<std::string>(), p.value("echo", false));
      }
      if (jr.contains("answers")) r.answers = jr["answers"].get<std::vector<std::string>>();
      st.rounds.push_back(std::move(r));
    }
    s.stages.push_back(std::move(st));
  }
  if (s.stages.empty()) throw std::runtime_error("scenario: no stages");
  return s;
}

bool key_listed(const Stage& stage, ssh_key offered) {
  for (const auto& line : stage.authorized_keys) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string type = line.substr(0, space);
    std::string blob = line.substr(space + 1);
    blob = blob.substr(0, blob.find(' '));
    ssh_key listed = nullptr;
    if (ssh_pki_import_pubkey_base64(blob.c_str(), ssh_key_type_from_name(type.c_str()), &listed) != SSH_OK)
      continue;
    const bool same = ssh_key_cmp(listed, offered, SSH_KEY_CMP_PUBLIC) == 0;
    ssh_key_free(listed);
    if (same) return true;
  }
  return false;
}

void send_banner(ssh_session session, const std::string& text) {
  ssh_string s = ssh_string_from_char(text.c_str());
  ssh_send_issue_banner(session, s);
  ssh_string_free(s);
}

void send_round(ssh_message msg, ssh_session session, const Round& r) {
  if (!r.banner.empty()) send_banner(session, r.banner);
  std::vector<const char*> texts;
  std::vector<char> echo;
  for (const auto& [text, e] : r.prompts) {
    texts.push_back(text.c_str());
    echo.push_back(e ? 1 : 0);
  }
  ssh_message_auth_interactive_request(msg, r.name.c_str(), r.instruction.c_str(),
                                       static_cast<unsigned>(texts.size()), texts.data(), echo.data());
}

bool round_answered(ssh_session session, const Round& r) {
  const int count = ssh_userauth_kbdint_getnanswers(session);
  if (count != static_cast<int>(r.prompts.size())) return false;
  if (!r.answers) return true;
  if (r.answers->size() != r.prompts.size()) return false;
  for (int i = 0; i < count; ++i) {
    const char* a = ssh_userauth_kbdint_getanswer(session, static_cast<unsigned>(i));
    if (!a || (*r.answers)[static_cast<std::size_t>(i)] != a) return false;
  }
  return true;
}

// Runs the sign-in; true once the last stage passed.
bool authenticate(int conn, ssh_session session, const Scenario& sc) {
  std::size_t stage = 0;
  int round = -1;  // the keyboard-interactive round awaiting its answers, -1 for none
  bool banners_sent = false;
  ssh_set_auth_methods(session, sc.stages[0].methods);
  while (ssh_message msg = ssh_message_get(session)) {
    std::unique_ptr<std::remove_pointer_t<ssh_message>, decltype(&ssh_message_free)> owned(msg,
                                                                                           &ssh_message_free);
    if (ssh_message_type(msg) != SSH_REQUEST_AUTH) {
      ssh_message_reply_default(msg);
      continue;
    }
    if (!banners_sent) {
      for (const auto& b : sc.banners) send_banner(session, b);
      banners_sent = true;
    }
    const Stage& st = sc.stages[stage];
    const int method = ssh_message_subtype(msg);
    const char* user = ssh_message_auth_user(msg);
    // A keyboard-interactive response carries no user name; its request did.
    const bool response = method == SSH_AUTH_METHOD_INTERACTIVE && ssh_message_auth_kbdint_is_response(msg);
    bool passed = false;
    if ((sc.user && !response && (!user || *sc.user != user)) || !(st.methods & method)) {
      log(conn, "stage %zu: method %d for user %s refused", stage + 1, method, user ? user : "");
      round = -1;
      ssh_message_reply_default(msg);
      continue;
    }
    switch (method) {
      case SSH_AUTH_METHOD_NONE:
        passed = true;
        break;
      case SSH_AUTH_METHOD_PASSWORD: {
        const char* pw = ssh_message_auth_password(msg);
        passed = st.password && pw && *st.password == pw;
        break;
      }
      case SSH_AUTH_METHOD_PUBLICKEY: {
        if (!key_listed(st, ssh_message_auth_pubkey(msg))) break;
        const int state = ssh_message_auth_publickey_state(msg);
        if (state == SSH_PUBLICKEY_STATE_NONE) {
          ssh_message_auth_reply_pk_ok_simple(msg);
          continue;
        }
        passed = state == SSH_PUBLICKEY_STATE_VALID;
        break;
      }
      case SSH_AUTH_METHOD_INTERACTIVE: {
        if (!response) {
          round = 0;
        } else if (round >= 0 && round_answered(session, st.rounds[static_cast<std::size_t>(round)])) {
          log(conn, "stage %zu: round %d answered", stage + 1, round + 1);
          ++round;
        } else {
          log(conn, "stage %zu: round %d answered wrongly", stage + 1, round + 1);
          round = -1;
          break;
        }
        if (round < static_cast<int>(st.rounds.size())) {
          send_round(msg, session, st.rounds[static_cast<std::size_t>(round)]);
          continue;
        }
        round = -1;
        passed = true;
        break;
      }
    }
    if (!passed) {
      log(conn, "stage %zu: method %d failed", stage + 1, method);
      ssh_message_reply_default(msg);
      continue;
    }
    log(conn, "stage %zu: method %d passed", stage + 1, method);
    if (++stage == sc.stages.size()) {
      ssh_message_auth_reply_success(msg, 0);
      return true;
    }
    ssh_set_auth_methods(session, sc.stages[stage].methods);
    ssh_message_auth_reply_success(msg, 1);  // partial success: USERAUTH_FAILURE, flag set
  }
  return false;
}

// Requests after the shell started: keep answering the ones a terminal sends.
int late_message(ssh_session, ssh_message msg, void*) {
  if (ssh_message_type(msg) == SSH_REQUEST_CHANNEL) {
    switch (ssh_message_subtype(msg)) {
      case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
      case SSH_CHANNEL_REQUEST_ENV:
        ssh_message_channel_request_reply_success(msg);
        return 0;
    }
  }
  return 1;  // the library's default reply
}

void serve_shell(int conn, ssh_session session) {
  ssh_channel channel = nullptr;
  bool shell = false;
  while (!shell) {
    ssh_message msg = ssh_message_get(session);
    if (!msg) return;
    const int type = ssh_message_type(msg), subtype = ssh_message_subtype(msg);
    if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && !channel) {
      channel = ssh_message_channel_request_open_reply_accept(msg);
      log(conn, "session channel opened");
    } else if (type == SSH_REQUEST_CHANNEL && channel &&
               (subtype == SSH_CHANNEL_REQUEST_PTY || subtype == SSH_CHANNEL_REQUEST_ENV ||
                subtype == SSH_CHANNEL_REQUEST_WINDOW_CHANGE || subtype == SSH_CHANNEL_REQUEST_SHELL)) {
      ssh_message_channel_request_reply_success(msg);
      shell = subtype == SSH_CHANNEL_REQUEST_SHELL;
    } else {
      ssh_message_reply_default(msg);
    }
    ssh_message_free(msg);
  }
  log(conn, "shell started");
  ssh_set_message_callback(session, late_message, nullptr);
  char buf[4096];
  while (ssh_is_connected(session) && !ssh_channel_is_closed(channel)) {
    const int n = ssh_channel_read_timeout(channel, buf, sizeof buf, 0, 200);
    if (n == SSH_ERROR) break;
    if (n > 0 && ssh_channel_write(channel, buf, static_cast<uint32_t>(n)) == SSH_ERROR) break;
    if (n == 0 && ssh_channel_is_eof(channel)) break;
  }
  log(conn, "shell ended");
  ssh_channel_request_send_exit_status(channel, 0);
  ssh_channel_send_eof(channel);
  ssh_channel_close(channel);
  ssh_channel_free(channel);
}

// ---- forwards the client did and did not ask for ----------------------------------------

// Offers a forwarded-tcpip channel for `port`: the channel, or null when the client refused.
ssh_channel offer_forward(ssh_session session, int port) {
  ssh_channel ch = ssh_channel_new(session);
  if (ssh_channel_open_reverse_forward(ch, "127.0.0.1", port, "127.0.0.1", 40000) == SSH_OK) return ch;
  ssh_channel_free(ch);
  return nullptr;
}

// A session channel whose exec request gets no answer at all, until the client goes.
void serve_silent_exec(int conn, ssh_session session) {
  ssh_channel channel = nullptr;
  while (ssh_is_connected(session)) {
    ssh_message msg = ssh_message_get(session);
    if (!msg) break;
    const int type = ssh_message_type(msg), subtype = ssh_message_subtype(msg);
    if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && !channel) {
      channel = ssh_message_channel_request_open_reply_accept(msg);
      log(conn, "session channel opened");
    } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC) {
      log(conn, "exec request left unanswered");
    } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_ENV) {
      ssh_message_channel_request_reply_success(msg);
    } else {
      ssh_message_reply_default(msg);
    }
    ssh_message_free(msg);
  }
  log(conn, "client gone");
  if (channel) ssh_channel_free(channel);
}

void serve_forwards(int conn, ssh_session session, int stray_port) {
  while (ssh_is_connected(session)) {
    ssh_message msg = ssh_message_get(session);
    if (!msg) return;
    if (ssh_message_type(msg) != SSH_REQUEST_GLOBAL ||
        ssh_message_subtype(msg) != SSH_GLOBAL_REQUEST_TCPIP_FORWARD) {
      ssh_message_reply_default(msg);
      ssh_message_free(msg);
      continue;
    }
    const int port = ssh_message_global_request_port(msg);
    ssh_message_global_request_reply_success(msg, static_cast<uint16_t>(port));
    ssh_message_free(msg);
    log(conn, "forward bound %d", port);

    ssh_channel stray = offer_forward(session, stray_port);
    log(conn, "stray forward %s", stray ? "accepted" : "refused");
    if (stray) {
      ssh_channel_write(stray, "stray", 5);
      ssh_channel_close(stray);
      ssh_channel_free(stray);
    }
    ssh_channel asked = offer_forward(session, port);
    log(conn, "requested forward %s", asked ? "accepted" : "refused");
    if (!asked) continue;
    ssh_channel_write(asked, "ping", 4);
    std::string back;
    char buf[16];
    while (back.size() < 4) {
      const int n = ssh_channel_read_timeout(asked, buf, sizeof buf, 0, 10000);
      if (n <= 0) break;
      back.append(buf, static_cast<std::size_t>(n));
    }
    log(conn, "requested forward echoed %s", back.c_str());
    ssh_channel_close(asked);
    ssh_channel_free(asked);
  }
}

// ---- the hostile group exchange ----------------------------------------------------------

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void put_be32(std::vector<unsigned char>& out, std::uint32_t n) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<unsigned char>(n >> shift));
}

std::vector<unsigned char> without_leading_zeros(std::vector<unsigned char> v) {
  v.erase(v.begin(), std::find_if(v.begin(), v.end(), [](unsigned char c) { return c != 0; }));
  return v;
}

// A moduli file whose one group is the key blob read as a number, with generator 2. It is
// odd (an RSA modulus ends the blob) and the right size, which is all a client checks.
std::string write_moduli(const std::string& path, const std::vector<unsigned char>& blob) {
  const auto number = without_leading_zeros(blob);
  std::size_t bits = (number.size() - 1) * 8;
  for (unsigned top = number[0]; top; top >>= 1) ++bits;
  std::string hex;
  static const char* digits = "0123456789ABCDEF";
  for (unsigned char c : number) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  std::ofstream(path) << "20260101000000 2 6 100 " << bits - 1 << " 2 " << hex << "\n";
  return path;
}

// The server's KEX_DH_GEX_GROUP with its modulus p as `blob` verbatim: the same number with
// the leading zero bytes of the blob kept, so both sides still compute one shared secret.
std::optional<std::vector<unsigned char>> rewritten_group(const std::vector<unsigned char>& packet,
                                                          const std::vector<unsigned char>& blob) {
  const std::uint32_t length = be32(packet.data());
  const unsigned padding = packet[4];
  if (padding + 1u > length) return std::nullopt;
  const unsigned char* payload = packet.data() + 5;
  const std::size_t payload_size = length - padding - 1;
  if (payload_size < 5 || payload[0] != 31) return std::nullopt;
  const std::uint32_t p_size = be32(payload + 1);
  if (p_size > payload_size - 5) return std::nullopt;
  const std::vector<unsigned char> p(payload + 5, payload + 5 + p_size);
  if (without_leading_zeros(p) != without_leading_zeros(blob)) return std::nullopt;
  std::vector<unsigned char> body{31};
  put_be32(body, static_cast<std::uint32_t>(blob.size()));
  body.insert(body.end(), blob.begin(), blob.end());
  body.insert(body.end(), payload + 5 + p_size, payload + payload_size);  // the generator
  std::size_t pad = 8 - (4 + 1 + body.size()) % 8;
  if (pad < 4) pad += 8;
  std::vector<unsigned char> out;
  put_be32(out, static_cast<std::uint32_t>(1 + body.size() + pad));
  out.push_back(static_cast<unsigned char>(pad));
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), pad, 0);
  return out;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies bytes between the client and libssh's end of a socketpair until both sides ended,
// rewriting the group on the way towards the client. Owns both descriptors.
void relay_with_group_trick(int conn, int client, int library, std::vector<unsigned char> blob) {
  std::vector<unsigned char> down;  // library -> client, still being parsed
  bool ident_done = false, parsing = true, up_open = true, down_open = true;
  unsigned char buf[65536];
  while (up_open || down_open) {
    pollfd fds[2] = {{client, static_cast<short>(up_open ? POLLIN : 0), 0},
                     {library, static_cast<short>(down_open ? POLLIN : 0), 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (up_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0 || !write_all(library, buf, static_cast<std::size_t>(n))) {
        up_open = false;
        ::shutdown(library, SHUT_WR);
      }
    }
    if (down_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(library, buf, sizeof buf);
      if (n <= 0) {
        down_open = false;
        ::shutdown(client, SHUT_WR);
        continue;
      }
      down.insert(down.end(), buf, buf + n);
      std::vector<unsigned char> out;
      if (!ident_done) {
        const auto nl = std::find(down.begin(), down.end(), '\n');
        if (nl == down.end()) continue;
        out.assign(down.begin(), nl + 1);
        down.erase(down.begin(), nl + 1);
        ident_done = true;
      }
      while (parsing && down.size() >= 5) {
        const std::uint32_t length = be32(down.data());
        if (length > 35000) {
          parsing = false;
          break;
        }
        if (down.size() < 4 + std::size_t(length)) break;
        std::vector<unsigned char> packet(down.begin(), down.begin() + 4 + length);
        down.erase(down.begin(), down.begin() + 4 + length);
        if (auto changed = rewritten_group(packet, blob)) {
          log(conn, "group exchange: modulus sent as the key blob");
          packet = std::move(*changed);
          parsing = false;  // what follows is none of our business
        }
        out.insert(out.end(), packet.begin(), packet.end());
      }
      if (!parsing) {
        out.insert(out.end(), down.begin(), down.end());
        down.clear();
      }
      if (!write_all(client, out.data(), out.size())) {
        down_open = false;
        ::shutdown(library, SHUT_RD);
      }
    }
  }
  ::close(client);
  ::close(library);
}

void serve(int conn, ssh_session session, const Scenario& sc) {
  if (ssh_handle_key_exchange(session) != SSH_OK) {
    log(conn, "key exchange failed: %s", ssh_get_error(session));
  } else if (authenticate(conn, session, sc)) {
    log(conn, "signed in");
    if (sc.stray_forward_port != 0)
      serve_forwards(conn, session, sc.stray_forward_port);
    else if (sc.silent_exec)
      serve_silent_exec(conn, session);
    else
      serve_shell(conn, session);
  } else {
    log(conn, "connection ended before sign-in: %s", ssh_get_error(session));
  }
  ssh_disconnect(session);
  ssh_free(session);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST_KEY SCENARIO.json\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  Scenario scenario;
  try {
    scenario = read_scenario(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bad scenario: %s\n", e.what());
    return 2;
  }

  ssh_init();
  ssh_bind bind = ssh_bind_new();
  bool no_config = false;
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no_config) != SSH_OK ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, argv[1]) != SSH_OK) {
    std::fprintf(stderr, "bind options: %s\n", ssh_get_error(bind));
    return 1;
  }

  if (!scenario.gex_modulus.empty()) {
    const std::string moduli = write_moduli(std::string(argv[2]) + ".moduli", scenario.gex_modulus);
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, "diffie-hellman-group-exchange-sha256") !=
            SSH_OK ||
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_MODULI, moduli.c_str()) != SSH_OK) {
      std::fprintf(stderr, "bind options: %s\n", ssh_get_error(bind));
      return 1;
    }
  }

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listen on 127.0.0.1");
    return 1;
  }
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  for (int conn = 1;; ++conn) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!scenario.gex_modulus.empty()) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::perror("socketpair");
        return 1;
      }
      std::thread(relay_with_group_trick, conn, fd, pair[1], scenario.gex_modulus).detach();
      fd = pair[0];
    }
    ssh_session session = ssh_new();
    if (ssh_bind_accept_fd(bind, session, fd) != SSH_OK) {
      // The host key is read here: it fails for every connection alike.
      log(conn, "accept: %s", ssh_get_error(bind));
      return 1;
    }
    std::thread(serve, conn, session, std::cref(scenario)).detach();
  }
}
