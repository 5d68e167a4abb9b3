// An SSH agent inside the process that holds one security key, so libssh 0.10 (which cannot
// sign with sk-* key files itself) signs in with it through its agent code:
// ssh_set_agent_socket(session, agent->release_client_fd()) then ssh_userauth_agent.
#pragma once

#include <libssh/libssh.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "keys/key_file.hpp"
#include "keys/sk_signer.hpp"

namespace zarn {

class SkAgent {
 public:
  // Starts the agent's thread on one end of a new socketpair. It answers "list identities"
  // (11) with this one key and "sign" (13) for this key through the signer; every other
  // request, and a failed signature, gets SSH_AGENT_FAILURE. The failure text is kept. A key
  // that wants its PIN asks `ask_pin` on the agent's thread.
  static std::expected<std::unique_ptr<SkAgent>, std::string> start(PublicKey key, SkKeyInfo info,
                                                                    std::string comment,
                                                                    std::shared_ptr<SkSigner> signer,
                                                                    SkPinPrompt ask_pin = {});
  // Cancels a running signature, closes the agent's end and joins its thread.
  ~SkAgent();
  SkAgent(const SkAgent&) = delete;
  SkAgent& operator=(const SkAgent&) = delete;

  // The other end, for ssh_set_agent_socket, which then owns (and closes) it; -1 after the
  // first call.
  int release_client_fd();
  // Why the last signature request failed (a cancel included); nothing while all succeeded.
  std::optional<SkError> last_error() const;
  // Number of signatures made so far.
  int signatures() const;
  // Cancels a running signature and stops answering; libssh then reads end of file. Any thread.
  void stop();

 private:
  SkAgent(PublicKey key, SkKeyInfo info, std::string comment, std::shared_ptr<SkSigner> signer,
          SkPinPrompt ask_pin, int own_fd, int client_fd);
  void run();
  std::vector<unsigned char> answer(std::span<const unsigned char> request);

  PublicKey key_;
  SkKeyInfo info_;
  std::string comment_;
  std::shared_ptr<SkSigner> signer_;
  SkPinPrompt ask_pin_;
  int own_fd_ = -1;
  int client_fd_ = -1;
  mutable std::mutex mutex_;
  std::optional<SkError> last_error_;
  int signatures_ = 0;
  bool stopping_ = false;
  bool signing_ = false;
  std::thread thread_;
};

}  // namespace zarn
