// The Microsoft Azure branch of the cloud import: the virtual machines of the named or of
// every enabled subscription, joined with their network interfaces, public addresses and
// power states, as import candidates.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/candidate.hpp"
#include "import/cloud/azure_records.hpp"
#include "import/cloud/cloud_client.hpp"
#include "import/cloud/cloud_import.hpp"

namespace zarn {

inline constexpr std::string_view kAzureOrigin = "https://management.azure.com";

// Subscriptions are named (ids of 36 hex digits and hyphens, typed order, never capped) or
// listed (enabled ones, the first 50). Each subscription's four lists run at once, every
// subscription at the same time, at most 200 requests in flight; each list is at most 50
// pages, and its next links must stay on `base` or the public origin.
std::expected<std::vector<Candidate>, std::string> azure_list(CloudClient& client, const std::string& base,
                                                              const std::string& token,
                                                              const std::string& project);

// The user's text for a reply outside 200-299 ("error" → "code" of its body decides between
// the cases) and whether it stops the whole import.
ScopeFailure cloud_error_text(std::uint16_t status, std::string_view body, std::string_view subscription);

// One subscription's resources by lower-cased id: interfaces, public addresses (only those
// that have one) and whether a machine runs.
struct AzTables {
  std::unordered_map<std::string, const AzNic*> nics;
  std::unordered_map<std::string, std::string> addresses;
  std::unordered_map<std::string, bool> running;
};
AzTables az_tables(const std::vector<AzVm>& power, const std::vector<AzNic>& nics,
                   const std::vector<AzPublicIp>& ips);

// A public address of any interface wins over a private one of the primary interface; none
// when the machine has neither.
std::optional<Candidate> azure_vm_candidate(const AzVm& vm, const AzTables& tables,
                                            const std::optional<std::string>& subscription_name);

}  // namespace zarn
