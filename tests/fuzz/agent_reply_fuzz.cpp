// Feeds arbitrary bytes to the readers of agent messages. The first byte steers the run, the
// rest is one message (its type byte first). Besides not crashing: an identities answer that
// reads writes back to the very same bytes, the choice of keys for a sign-in is at most six
// of them with certificates first in the agent's order, a signature or sign request that
// reads fits inside its message, and the wording of a failure keeps its text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "agent/agent_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  const std::span<const std::uint8_t> message(data + 1, size - 1);

  if (auto keys = zarn::agent_identities_parse(message)) {
    const auto again = zarn::agent_identities_answer(*keys);
    if (!std::equal(again.begin(), again.end(), message.begin(), message.end())) std::abort();
    for (const auto& k : *keys)
      if (k.key.algorithm.empty() || k.key.blob.size() < 4 + k.key.algorithm.size()) std::abort();

    const std::uint64_t now = steer & 1 ? 0 : 1719000000ull + steer;
    const auto offered = zarn::agent_offer_order(*keys, now);
    if (offered.size() > zarn::kAgentOfferLimit || offered.size() > keys->size()) std::abort();
    // Certificates first; each group a subsequence of the agent's list.
    auto is_cert = [](const zarn::AgentKey& k) { return k.is_certificate(); };
    const auto first_plain = std::find_if_not(offered.begin(), offered.end(), is_cert);
    if (std::any_of(first_plain, offered.end(), is_cert)) std::abort();
    for (bool certs : {true, false}) {
      auto from = keys->begin();
      for (const auto& k : offered) {
        if (k.is_certificate() != certs) continue;
        from = std::find(from, keys->end(), k);
        if (from == keys->end()) std::abort();
        ++from;
      }
    }
    std::size_t plain = 0;
    for (const auto& k : *keys) plain += k.is_certificate() ? 0 : 1;
    if (offered.size() < std::min(plain, zarn::kAgentOfferLimit)) std::abort();
  } else if (keys.error().empty()) {
    std::abort();
  }

  if (auto signature = zarn::agent_signature_parse(message)) {
    if (signature->empty() || signature->size() + 5 != message.size()) std::abort();
  }
  if (auto request = zarn::agent_sign_request_parse(message)) {
    if (request->key_blob.size() + request->data.size() + 13 != message.size()) std::abort();
  }

  const std::string text(message.begin(), message.end());
  const std::string worded = zarn::agent_io_error_text(text);
  if (worded != zarn::kAgentClosedText && worded != std::string(zarn::kAgentNotRespondingPrefix) + text)
    std::abort();
  return 0;
}
