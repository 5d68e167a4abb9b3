// Feeds arbitrary reply bodies to the Azure page readers: the first byte names the item
// record ("s" subscriptions, "v" virtual machines, "n" network interfaces, any other public
// IP addresses). Besides not crashing: a page reads the same twice, and a body that reads
// still reads with white space after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/cloud/azure_records.hpp"

namespace {

template <typename T>
void check(std::string_view body) {
  const auto page = zarn::az_page_read<T>(body);
  if (page.has_value() != zarn::az_page_read<T>(body).has_value()) std::abort();
  if (page && !zarn::az_page_read<T>(std::string(body) + " \r\n\t")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 's':
      check<zarn::AzSubscription>(body);
      break;
    case 'v':
      check<zarn::AzVm>(body);
      break;
    case 'n':
      check<zarn::AzNic>(body);
      break;
    default:
      check<zarn::AzPublicIp>(body);
  }
  return 0;
}
