// Whether saved hosts answer: a name lookup and a plain TCP connect per host, a few at a time,
// timed in milliseconds or given a short reason. Nothing is said to the server and no secret
// is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/host_row.hpp"
#include "util/asio.hpp"
#include "util/clock.hpp"

namespace zarn {

inline constexpr std::size_t kReachMaxIds = 64;       // ids taken from one request
inline constexpr std::size_t kReachAtOnce = 8;        // probes of one request at the same time
inline constexpr std::size_t kReachMaxAddresses = 2;  // resolved addresses tried per host

struct ReachTarget {
  std::string id;
  std::string hostname;  // as stored, not trimmed
  std::uint16_t port = 0;
};

// Exactly one of `ms` and `error` is set.
struct ReachResult {
  std::string id;
  std::optional<std::uint32_t> ms;
  std::optional<std::string> error;
};

// {"id", "ms", "error"} in this order, the unset one null.
ordered_json reach_result_json(const ReachResult& result);

// The host as a target; none for a serial host, one behind a jump host or a proxy (the probe
// could not take their way), or one whose hostname is blank.
std::optional<ReachTarget> reach_target_of(const HostRow& host);

struct ReachLimits {
  std::chrono::milliseconds probe{3000};       // the lookup, and what the attempts share after it
  std::chrono::milliseconds attempt_min{300};  // the least one connect attempt gets
};

enum class ReachLookupError {
  not_found,  // the lookup failed or gave no address
  timed_out,  // no answer within the limit
};
using ReachLookup = std::expected<std::vector<asio::ip::tcp::endpoint>, ReachLookupError>;

// "адресу не знайдено" or "адресу не знайдено (DNS не відповів)".
std::string_view reach_lookup_text(ReachLookupError error);
// What a finished lookup gives: its addresses in order, or not_found for any failure or none.
ReachLookup reach_lookup_outcome(const boost::system::error_code& ec,
                                 std::vector<asio::ip::tcp::endpoint> addresses);
// The system's resolver on host:port for TCP (families this computer has an address of).
// Blocks for as long as the system takes.
ReachLookup reach_system_lookup(const std::string& host, std::uint16_t port);

// Runs blocking name lookups on threads of its own, so a lookup that hangs holds neither a task
// thread nor the blocking pool. A caller whose limit passes stops waiting and the lookup
// finishes on its thread unobserved. At most `max_threads` lookups run at once, abandoned ones
// included; later ones queue, and a queued one whose caller gave up never runs. The threads
// share what they need with the resolver, which may go before them.
class ReachResolver {
 public:
  using Lookup = std::function<ReachLookup(const std::string& host, std::uint16_t port)>;
  explicit ReachResolver(Lookup lookup = reach_system_lookup, std::size_t max_threads = 16);

  // host:port's addresses in the lookup's order, or timed_out once `limit` has passed (the
  // wait for a free thread included). Any task.
  asio::awaitable<ReachLookup> resolve(const std::string& host, std::uint16_t port,
                                       std::chrono::steady_clock::duration limit);
  // Lookup threads alive now. Any thread.
  std::size_t threads() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The process's resolver over the system's lookup; it lives as long as the program.
std::shared_ptr<ReachResolver> system_reach_resolver();

struct ReachSetup {
  std::shared_ptr<ReachResolver> resolver;
  std::shared_ptr<Clock> clock;  // every "now" of a probe
  ReachLimits limits;
};

// A connect time in whole milliseconds, raised to 1 and capped at 4294967295.
std::uint32_t reach_ms(std::chrono::steady_clock::duration elapsed);
// The reason of a failed connect: "порт {port} закритий" for a refusal, else "мережа недоступна".
std::string reach_connect_error_text(const boost::system::error_code& ec, std::uint16_t port);

// Probes every target on `executor`, at most kReachAtOnce at a time (each probe's clock starts
// when its turn comes), and gives one result per probe in the order the probes finished; a
// probe that fails abnormally gives none. A probe ends at most about twice the probe limit
// after its turn came.
asio::awaitable<std::vector<ReachResult>> hosts_reach_run(asio::any_io_executor executor,
                                                          std::vector<ReachTarget> targets, ReachSetup setup);

}  // namespace zarn
