// A FIDO2 authenticator in software behind the SkSigner interface, for tests: it makes
// sk-ssh-ed25519 and sk-ecdsa-sha2-nistp256 credentials (the key file's contents) and signs
// as a real device does, over authenticatorData followed by the SHA-256 of the signed data.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "keys/key_file.hpp"
#include "keys/sk_signer.hpp"
#include "util/wire.hpp"

namespace zarn::test {

// Keeps credentials in memory and signs with them, so that security-key code can be tested without
// a device. make() creates a key pair, files the secret under a random handle and returns the key
// file's contents; sign() finds it again by that handle, builds the authenticator data, signs
// through raw_signature() and converts the result to an SSH signature. Behaviour bends sign()
// towards errors and odd answers. The credentials, the behaviour and the counter have no lock, so
// set them up before another thread signs; cancel() may come from any thread.
class SoftwareAuthenticator : public SkSigner {
 public:
  struct Behaviour {
    std::uint8_t flags = kSkUserPresence;  // the flags byte of authenticatorData
    bool wrong_application = false;        // sign for another relying party id
    std::optional<SkError> fail;           // answer with this instead of signing
    bool wait_for_cancel = false;          // block until cancel(), then answer cancelled
    std::function<void()> before_sign;     // runs first in every sign()
  };

  ~SoftwareAuthenticator() override {
    // An Ed25519 credential has a null ec, which EVP_PKEY_free ignores.
    for (auto& [handle, c] : credentials_) EVP_PKEY_free(c.ec);
  }

  // A new credential; the key file for it is openssh_key_encode of the result.
  DecodedKey make(std::string_view algorithm,
                  std::string application = "ssh:", std::uint8_t key_flags = kSkUserPresence,
                  std::string comment = "sk-test") {
    Credential c;
    c.algorithm = std::string(algorithm);
    std::vector<unsigned char> handle(32);
    RAND_bytes(handle.data(), static_cast<int>(handle.size()));
    std::vector<unsigned char> point;
    if (algorithm == kSkEd25519) {
      point.resize(32);
      crypto_sign_keypair(point.data(), c.ed_secret);
    } else if (algorithm == kSkEcdsaP256) {
      c.ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      unsigned char* encoded = nullptr;
      // An uncompressed P-256 point is 65 bytes: a format byte and two coordinates of 32. A failed
      // key generation gives 0 here and ends in the same exception.
      const std::size_t n = c.ec ? EVP_PKEY_get1_encoded_public_key(c.ec, &encoded) : 0;
      if (n != 65) throw std::runtime_error("P-256 key generation failed");
      point.assign(encoded, encoded + n);
      // OpenSSL allocated this buffer, so it is freed its way once the point has been copied.
      OPENSSL_free(encoded);
    } else {
      throw std::invalid_argument("not a security-key algorithm");
    }

    DecodedKey key;
    key.type = c.algorithm;
    key.comment = std::move(comment);
    // The order is that of a security key in an OpenSSH private key file: the curve name for ECDSA
    // only, then public key, application, flags, handle and an empty reserved string. The fields
    // carry no labels, so moving one makes the rest unreadable.
    auto& f = key.fields.bytes();
    if (algorithm == kSkEcdsaP256) wire::put_string(f, "nistp256");
    wire::put_bytes(f, point);
    wire::put_string(f, application);
    wire::put_u8(f, key_flags);
    wire::put_bytes(f, handle);
    wire::put_string(f, "");
    // Derived from the fields just written, so it has to come after them.
    key.public_key = *public_key_of_fields(key.type, key.fields.span());
    credentials_.emplace(handle, std::move(c));
    return key;
  }

  Behaviour& behaviour() { return behaviour_; }
  int signatures() const { return signatures_; }
  std::uint32_t counter() const { return counter_; }

  std::expected<std::vector<unsigned char>, SkError> sign(const SkKeyInfo& key,
                                                          std::span<const unsigned char> data,
                                                          const SkPinPrompt&) override {
    // Runs before the lock is taken, so the hook may itself call cancel().
    if (behaviour_.before_sign) behaviour_.before_sign();
    if (behaviour_.wait_for_cancel) {
      std::unique_lock lock(mutex_);
      // The condition covers a cancel() that came before the wait as well as spurious wakeups.
      cancel_cv_.wait(lock, [&] { return cancelled_; });
      return std::unexpected(SkError::cancelled());
    }
    if (behaviour_.fail) return std::unexpected(*behaviour_.fail);
    // Only the handle decides; an application that differs from the one given to make() is not
    // noticed here.
    const auto it = credentials_.find(key.key_handle);
    if (it == credentials_.end()) return std::unexpected(SkError::failed(std::string(kSkNotOnDevice)));

    SkAssertion a;
    a.authenticator_data.resize(32);
    // One more character gives a different hash, as if the device had answered for another relying
    // party.
    const std::string app = behaviour_.wrong_application ? key.application + "x" : key.application;
    EVP_Digest(app.data(), app.size(), a.authenticator_data.data(), nullptr, EVP_sha256(), nullptr);
    a.authenticator_data.push_back(behaviour_.flags);
    // The data is now 37 bytes: 32 of hash, 1 of flags, 4 of counter. The counter goes up first,
    // so the first signature carries 1.
    wire::put_u32(a.authenticator_data, ++counter_);

    std::vector<unsigned char> signed_bytes = a.authenticator_data;
    // Makes room for the second hash: it starts at offset 37, and 69 bytes are signed in all.
    signed_bytes.resize(signed_bytes.size() + 32);
    EVP_Digest(data.data(), data.size(), signed_bytes.data() + a.authenticator_data.size(), nullptr,
               EVP_sha256(), nullptr);
    // The handle was found above, so there is a value to dereference.
    a.signature = *raw_signature(it->first, signed_bytes);
    auto sig = sk_signature_from_assertion(key.algorithm, key.application, a);
    if (!sig) return std::unexpected(SkError::failed(sig.error()));
    // Counts only signatures handed out; counter_ has already moved even when the conversion above
    // refused.
    ++signatures_;
    return std::move(*sig);
  }

  bool holds(const std::vector<unsigned char>& handle) const { return credentials_.contains(handle); }

  // The credential's signature over `bytes` (DER for P-256), as a device makes it; nothing for a
  // handle it did not make.
  std::optional<std::vector<unsigned char>> raw_signature(const std::vector<unsigned char>& handle,
                                                          std::span<const unsigned char> bytes) const {
    const auto it = credentials_.find(handle);
    if (it == credentials_.end()) return std::nullopt;
    std::vector<unsigned char> sig;
    if (it->second.algorithm == kSkEd25519) {
      // Ed25519 signs the bytes directly, while the P-256 branch hashes them with SHA-256 first.
      sig.resize(crypto_sign_BYTES);
      crypto_sign_detached(sig.data(), nullptr, bytes.data(), bytes.size(), it->second.ed_secret);
    } else {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      std::size_t len = 0;
      EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, it->second.ec);
      // Without a buffer this call only reports the largest possible length. A DER signature
      // varies in size, so the second call sets the real length and the last resize trims to it.
      EVP_DigestSign(ctx, nullptr, &len, bytes.data(), bytes.size());
      sig.resize(len);
      EVP_DigestSign(ctx, sig.data(), &len, bytes.data(), bytes.size());
      sig.resize(len);
      EVP_MD_CTX_free(ctx);
    }
    return sig;
  }

  void cancel() override {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a waiter cannot miss it between its check and its sleep. It is not
    // reset: later waits on this object return at once.
    cancelled_ = true;
    cancel_cv_.notify_all();
  }

 private:
  struct Credential {
    std::string algorithm;
    unsigned char ed_secret[crypto_sign_SECRETKEYBYTES] = {};
    // Owned through the map and freed in the authenticator's destructor. The struct has no
    // destructor of its own, so a second copy would share the pointer.
    EVP_PKEY* ec = nullptr;
  };

  std::map<std::vector<unsigned char>, Credential> credentials_;
  Behaviour behaviour_;
  // Atomic, so a test may read it while another thread signs.
  std::atomic<int> signatures_{0};
  std::uint32_t counter_ = 0;
  std::mutex mutex_;
  std::condition_variable cancel_cv_;
  bool cancelled_ = false;
};

}  // namespace zarn::test
