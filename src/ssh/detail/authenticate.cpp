/*
 * Signs a user in on a connected libssh session with the method the request names, and turns each
 * outcome into success or a ConnectError. Key material is prepared first, by hop_prepare_key
 * without a session; hop_authenticate then borrows it for one Authenticator run. That run asks
 * with "none", makes the chosen attempt, and goes on to keyboard-interactive when the attempt fell
 * short and the server offers it. What the attempts leave behind, such as a refused certificate or
 * the request's password, decides later which error is reported and which question is answered
 * without the user.
 */
#include "ssh/detail/authenticate.hpp"

#include <algorithm>
#include <limits>

#include "agent/agent_client.hpp"
#include "keys/sk_agent.hpp"
#include "keys/sk_signer.hpp"
#include "ssh/detail/agent_sign_in.hpp"
#include "ssh/detail/client_handler.hpp"
#include "ssh/detail/key_sign_in.hpp"
#include "ssh/detail/library_error.hpp"
#include "ssh/hop.hpp"
#include "ssh/prompts.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// Counts rounds, not single answers: rounds 1 to 16 are answered, even those without questions,
// and a 17th ends in refusal().
constexpr int kKbdAnswerLimit = 16;
constexpr std::size_t kKeyIdLimit = 200;

// The first `limit` characters of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t limit) {
  std::size_t at = 0;
  // Each pass takes one byte and then its continuation bytes (10xxxxxx), so a character is never
  // split: with limit 1, the bytes D0 97 78 give D0 97. A stray continuation byte at the start
  // still moves the loop on.
  for (std::size_t n = 0; at < text.size() && n < limit; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// The private key with the certificate attached, for libssh to offer; nothing when libssh
// cannot take one of the two (the plain key is then all there is).
SshKey key_with_certificate(const LoadedKey& key, const Certificate& cert) {
  // The certificate goes onto a copy, because key_attempts() still needs the plain key if the
  // server denies the certificate.
  SshKey with_cert = key.copy_key();
  if (!with_cert) return {};
  ssh_key imported = nullptr;
  const std::string b64 = base64_encode(cert.blob);
  if (ssh_pki_import_cert_base64(b64.c_str(), ssh_key_type_from_name(cert.type_name.c_str()), &imported) !=
      SSH_OK)
    return {};
  // Owns the imported certificate from here, so it is freed whether or not the copy below works.
  SshKey holder(imported);
  if (ssh_pki_copy_cert_to_privkey(holder.get(), with_cert.get()) != SSH_OK) return {};
  return with_cert;
}

// The security key's PIN, asked as a round of one masked question with the key's own texts.
SkPinPrompt sk_pin_prompt(std::shared_ptr<const PromptCallback> prompt) {
  if (!prompt) return {};
  return [prompt = std::move(prompt)](std::string_view problem) -> std::optional<SecretText> {
    const AuthPrompt round{std::string(kSkPinHeading),
                           std::string(problem.empty() ? kSkPinAsk : problem),
                           {{std::string(kSkPinField), false}}};
    auto answers = (*prompt)(round);
    if (!answers) return std::nullopt;
    std::optional<SecretText> pin;
    // Any count other than one leaves the PIN unset. The wipe below covers every answer either
    // way, the moved-from one included.
    if (answers->size() == 1) pin.emplace(std::move(answers->front()));
    for (auto& a : *answers) secret_wipe(a);
    return pin;
  };
}

// One sign-in on one session. It keeps references and pointers to the caller's context, request,
// handler and key, so all of them must outlive run().
class Authenticator {
 public:
  Authenticator(ssh_session s, const HopContext& context, const ConnectRequest& request,
                ClientHandler& handler, const HopKey* key)
      : s_(s),
        context_(context),
        request_(request),
        handler_(handler),
        prompt_(context.prompt.get()),
        key_(key) {
    if (key_) cert_ = std::get_if<Certificate>(&key_->cert);
  }

  std::expected<void, ConnectError> run() {
    auto signed_in = attempts();
    // The certificate is recorded only if the whole sign-in succeeded: one accepted as a partial
    // success counts once keyboard-interactive has finished the job. cert_accepted_ is set only
    // where cert_ is non-null, so the dereference holds.
    if (signed_in && cert_accepted_ && request_.conn_info)
      request_.conn_info->with([&](ConnInfo& info) { info.user_cert = user_cert_info(*cert_); });
    return signed_in;
  }

 private:
  std::expected<void, ConnectError> attempts() {
    const auto& method = request_.auth.method;
    if (std::holds_alternative<HopAuth::NoPassword>(method)) return no_password();
    // "none" first, as OpenSSH does: it tells which methods the server takes, which
    // libssh otherwise learns only from a refusal it got over the wire.
    int rc = ssh_userauth_none(s_, nullptr);
    banner();
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) return result(rc);
    if (const auto* p = std::get_if<HopAuth::Password>(&method)) {
      // Kept for keyboard_interactive(), which may use the same password to answer the server's
      // first password question.
      password_ = &p->password;
      rc = ssh_userauth_password(s_, nullptr, p->password.str().c_str());
    } else if (std::holds_alternative<HopAuth::Key>(method) && key_) {
      auto answered = key_attempts();
      if (!answered) return std::unexpected(answered.error());
      rc = *answered;
    } else {
      auto answered = agent_sign_in(s_, request_.username, context_.clock->unix_seconds());
      if (!answered) return std::unexpected(answered.error());
      rc = *answered;
    }
    banner();
    return result(rc);
  }

  // libssh's answer to the last key attempt: the certificate first, then the plain key.
  std::expected<int, ConnectError> key_attempts() {
    // A security key signs through its signer and returns here, so the certificate steps below
    // apply to ordinary keys only.
    if (key_->key.is_security_key())
      return sk_userauth(s_, key_->key, key_->signer, context_.cancel, sk_pin_prompt(context_.prompt));
    if (cert_) {
      if (SshKey with_cert = key_with_certificate(key_->key, *cert_)) {
        const int rc = ssh_userauth_publickey(s_, nullptr, with_cert.get());
        banner();
        // A partial success also means the server took the certificate and wants a further method,
        // so the plain key isn't tried.
        if (rc == SSH_AUTH_SUCCESS || rc == SSH_AUTH_PARTIAL) {
          cert_accepted_ = true;
          return rc;
        }
        // Only a denial leads on to the plain key; an error must reach result() unchanged.
        // cert_tried_ lets refusal() blame the certificate later.
        if (rc != SSH_AUTH_DENIED) return rc;
        cert_tried_ = true;
      }
    }
    return ssh_userauth_publickey(s_, nullptr, key_->key.key.get());
  }

  // Called after attempts and at each keyboard-interactive round, so the user sees the server's
  // text before any question. libssh hands over an allocated string, freed here.
  void banner() {
    if (char* b = ssh_get_issue_banner(s_)) {
      handler_.on_auth_banner(b);
      ssh_string_free_char(b);
    }
  }

  bool connected() const { return ssh_is_connected(s_) != 0; }

  std::expected<void, ConnectError> no_password() {
    const int rc = ssh_userauth_none(s_, nullptr);
    banner();
    if (rc == SSH_AUTH_SUCCESS) return {};
    // The method list is not asked for on a dropped connection; zero stands in for it and leads to
    // the last error below.
    const int methods = (rc == SSH_AUTH_ERROR && !connected()) ? 0 : ssh_userauth_list(s_, nullptr);
    if (rc == SSH_AUTH_ERROR && connected()) return std::unexpected(ConnectError::other(library_error(s_)));
    if (methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE))
      return std::unexpected(ConnectError{ConnectError::NeedPassword{}});
    return std::unexpected(
        ConnectError::other("Сервер не приймає вхід паролем — оберіть для хоста ключ або SSH-агент"));
  }

  // An error on a live connection is reported in libssh's words, but a connection the server
  // dropped counts as a refusal. Anything else, partial success included, continues with
  // keyboard-interactive if offered and is otherwise refused.
  std::expected<void, ConnectError> result(int rc) {
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) {
      if (connected()) return std::unexpected(ConnectError::other(library_error(s_)));
      return refusal();
    }
    if (ssh_userauth_list(s_, nullptr) & SSH_AUTH_METHOD_INTERACTIVE) return keyboard_interactive();
    return refusal();
  }

  std::expected<void, ConnectError> keyboard_interactive() {
    bool password_used = false;
    int answers_seen = 0;
    // The first call opens the exchange; each later one sends the answers set since and fetches
    // the next round. SSH_AUTH_INFO means questions are waiting.
    int rc = ssh_userauth_kbdint(s_, nullptr, nullptr);
    for (;;) {
      banner();
      if (rc == SSH_AUTH_ERROR) {
        if (connected()) return std::unexpected(ConnectError::other(library_error(s_)));
        return refusal();
      }
      // A success always completes; the limit only stops answering more questions.
      if (rc == SSH_AUTH_SUCCESS) return {};
      if (answers_seen++ >= kKbdAnswerLimit) return refusal();
      if (rc != SSH_AUTH_INFO) return refusal();

      AuthPrompt round;
      round.name = ssh_userauth_kbdint_getname(s_) ? ssh_userauth_kbdint_getname(s_) : "";
      round.instructions =
          ssh_userauth_kbdint_getinstruction(s_) ? ssh_userauth_kbdint_getinstruction(s_) : "";
      const int n = ssh_userauth_kbdint_getnprompts(s_);
      for (int i = 0; i < n; ++i) {
        char echo = 0;
        const char* text = ssh_userauth_kbdint_getprompt(s_, static_cast<unsigned>(i), &echo);
        round.prompts.push_back({text ? text : "", echo != 0});
      }

      std::vector<std::string> answers;
      // A round without questions still needs a reply, so control falls through to the next
      // ssh_userauth_kbdint with no answers set.
      if (round.prompts.empty()) {
        if (prompt_ && !trim(round.instructions).empty()) {
          AuthPrompt notice{round.name, banner_text_for_page(round.instructions), {}};
          (*prompt_)(notice);  // a notice only: it does not wait
        }
      } else if (round.prompts.size() == 1 && password_ && !password_used && !round.prompts[0].echo &&
                 is_password_prompt(round.prompts[0].prompt)) {
        // Used once only: if the server asks for a password again, the question goes to the user
        // instead of repeating the same answer.
        answers.push_back(password_->str());
        password_used = true;
      } else {
        auto given = kbd_interactive_prompt(round, prompt_);
        if (!given) return std::unexpected(given.error());
        answers = std::move(*given);
      }
      for (std::size_t i = 0; i < answers.size(); ++i)
        ssh_userauth_kbdint_setanswer(s_, static_cast<unsigned>(i), answers[i].c_str());
      // libssh has its own copies by now, so these can be overwritten before the next round trip.
      wipe(answers);
      rc = ssh_userauth_kbdint(s_, nullptr, nullptr);
    }
  }

  // Picks the most telling reason: a certificate found unusable beforehand, then one the server
  // denied, then a plain rejection. Password and agent sign-ins have no key_ and get the last.
  std::expected<void, ConnectError> refusal() {
    if (key_) {
      // A certificate that was never offered explains the refusal better than the key does.
      if (const auto* problem = std::get_if<CertProblem>(&key_->cert))
        return std::unexpected(ConnectError::other(problem->text));
      if (cert_tried_ && cert_)
        return std::unexpected(ConnectError::other(
            cert_refusal_text(cert_principal_hint(cert_->principals, request_.username))));
    }
    return std::unexpected(ConnectError{ConnectError::Rejected{}});
  }

  static void wipe(std::vector<std::string>& texts) {
    for (auto& t : texts) std::fill(t.begin(), t.end(), '\0');
  }

  ssh_session s_;
  const HopContext& context_;
  const ConnectRequest& request_;
  ClientHandler& handler_;
  const PromptCallback* prompt_;
  const HopKey* key_;
  // Points into *key_; null when there is no key or its certificate is missing or unusable.
  const Certificate* cert_ = nullptr;
  const SecretText* password_ = nullptr;
  bool cert_tried_ = false;
  bool cert_accepted_ = false;
};

}  // namespace

std::expected<std::optional<HopKey>, ConnectError> hop_prepare_key(const HopContext& context,
                                                                   const ConnectRequest& request) {
  const auto* k = std::get_if<HopAuth::Key>(&request.auth.method);
  // No key is needed for the other methods, so an empty optional is a success here, not an error.
  if (!k) return std::optional<HopKey>{};
  auto loaded = key_file_load(k->path, k->passphrase);
  if (!loaded) return std::unexpected(loaded.error());
  std::optional<HopKey> key(HopKey{std::move(*loaded), nullptr, {}});
  if (key->key.is_security_key()) {
    key->signer = context.sk_signer ? context.sk_signer : std::shared_ptr<SkSigner>(make_fido2_sk_signer());
    if (auto why = key->signer->unavailable()) return std::unexpected(ConnectError::other(*why));
  } else {
    // A certificate problem doesn't fail the preparation: it stays in key->cert, the plain key is
    // still tried, and refusal() reports the problem only if the server turns the sign-in down.
    key->cert = user_cert_check(k->path, k->cert_path.value_or(""), key->key.public_key,
                                context.clock->unix_seconds());
  }
  return key;
}

std::expected<void, ConnectError> hop_authenticate(ssh_session session, const HopContext& context,
                                                   const ConnectRequest& request, ClientHandler& handler,
                                                   const std::optional<HopKey>& key) {
  return Authenticator(session, context, request, handler, key ? &*key : nullptr).run();
}

UserCertInfo user_cert_info(const Certificate& cert) {
  UserCertInfo info;
  // Invalid bytes are replaced before the cut, so the limit counts whole characters.
  info.key_id = first_characters(replace_invalid_utf8(cert.key_id), kKeyIdLimit);
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The unsigned expiry is capped to fit the signed field: 2^63 becomes 2^63 - 1 instead of
  // turning negative. A certificate without expiry leaves valid_before at its default.
  if (cert.valid_before != kCertForever)
    info.valid_before = static_cast<std::int64_t>(std::min(cert.valid_before, largest));
  return info;
}

}  // namespace zarn
