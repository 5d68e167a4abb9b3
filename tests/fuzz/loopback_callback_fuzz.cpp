// Feeds arbitrary bytes to the sign-in's loopback listener as one request. Besides not
// crashing: the answer is one of the three pages, the success page comes exactly when the wait
// ends with a code, a request ends the wait only with the expected state in its request line,
// and nothing after the first line feed counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/loopback_callback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  const std::string request(reinterpret_cast<const char*>(data), size);
  const auto verdict = callback_verdict(request, "S-1");
  const bool success = verdict.page == callback_success_page();
  if (!success && !verdict.page.empty() && verdict.page != callback_failure_page()) std::abort();
  if (success != (verdict.end && verdict.end->has_value())) std::abort();
  const auto lf = request.find('\n');
  const std::string line = request.substr(0, lf);
  if (verdict.end && line.find("S-1") == std::string::npos) std::abort();
  if (success && line.find("code") == std::string::npos) std::abort();
  if (lf != std::string::npos) {
    const auto alone = callback_verdict(request.substr(0, lf + 1) + "GET /?state=S-1&code=X\n", "S-1");
    if (alone.page != verdict.page || alone.end.has_value() != verdict.end.has_value()) std::abort();
  }
  return 0;
}
