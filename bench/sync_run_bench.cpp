// A sync run with nothing to do on a well-stocked computer: 1,000 hosts with passwords in the
// real Secret Service and 5,000 further items (notes and snippets), all synced once, then
// sync_now through the dispatcher as the page calls it, against the service stand-in over
// HTTPS on loopback. Reports the median and slowest run, the requests the last run made, and the
// longest time the database lock was held during the runs: a second thread takes the lock
// over and over meanwhile, and its longest wait is what any other command would have waited;
// and, beside it, the same hosts' passwords read from the keyring one by one and in the one
// listing the snapshot reads, and nothing else. The goal is well under a second a run.
// Run under the keyring of the tests:
//   tests/peers/with-keyring.sh build/bench/zarn-bench-sync-run [rounds=9] [hosts=1000] [items=5000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "auth/stored_session.hpp"
#include "secrets/secret_store.hpp"
#include "support/https_standin.hpp"
#include "support/program.hpp"
#include "vault/remote/remote_client.hpp"

namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;

json standin_call(const zarn::test::HttpsStandIn& standin, const std::string& method, const std::string& path,
                  const std::optional<json>& body) {
  zarn::AuthState a;
  a.service_base = standin.base();
  a.ca_file = standin.ca_file();
  auto r = zarn::remote_request_now(zarn::remote_context_open(a, ""), method, path, body);
  if (!r) throw std::runtime_error("stand-in " + path);
  return *r;
}

void must(zarn::test::Program& program, std::string_view name, json args) {
  auto a = program.call(name, std::move(args));
  if (!a.ok) throw std::runtime_error(std::string(name) + ": " + a.value.dump());
}

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int hosts = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1000;
  const int items = argc > 3 ? std::max(0, std::atoi(argv[3])) : 5000;
  zarn::test::HttpsStandIn standin(true, true);
  standin_call(standin, "POST", "/_test/reset", json::object());
  standin_call(standin, "POST", "/_test/accounts", json{{"email", "bench@x.test"}, {"token", "TB"}});

  zarn::test::Program program;
  auto auth = program.states.get<zarn::AuthState>();
  auth->service_base = standin.base();
  auth->ca_file = standin.ca_file();
  if (!zarn::stored_session_save(program.states, {"TB", {"bench@x.test", std::nullopt}})) {
    std::fprintf(stderr, "no Secret Service: run under tests/peers/with-keyring.sh\n");
    return 1;
  }
  must(program, "vault_create", {{"password", "quartz-ember-lantern-91"}, {"remember", false}});

  const auto filled = Steady::now();
  for (int i = 0; i < hosts; ++i)
    must(program, "save_host",
         {{"input",
           {{"name", "web-" + std::to_string(i)},
            {"hostname", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".invalid"},
            {"port", 22},
            {"username", "deploy"},
            {"color", "#3b82f6"},
            {"auth_type", "password"},
            {"secret", "s3cret-password-" + std::to_string(i)}}}});
  for (int i = 0; i < items; ++i) {
    if (i % 2)
      must(program, "save_note",
           {{"title", "note " + std::to_string(i)}, {"body", "rack " + std::to_string(i)}});
    else
      must(program, "save_snippet", {{"name", "snippet " + std::to_string(i)}, {"command", "uptime"}});
  }
  std::printf("filled %d hosts and %d items in %.1f s\n", hosts, items, ms(Steady::now() - filled) / 1000);

  const auto first = Steady::now();
  auto pushed = program.call("sync_now", json::object());
  if (!pushed.ok) throw std::runtime_error("first sync: " + pushed.value.dump());
  std::printf("first sync (everything pushed): %.0f ms, pushed %s\n", ms(Steady::now() - first),
              pushed.value["pushed"].dump().c_str());

  // The pull of the next run brings this device's own changes back once (the cursor was
  // stored before they went out); after it the runs have nothing to do.
  const auto settle = Steady::now();
  auto settled = program.call("sync_now", json::object());
  if (!settled.ok) throw std::runtime_error("second sync: " + settled.value.dump());
  std::printf("second sync (its own changes pulled back): %.0f ms\n", ms(Steady::now() - settle));

  // The lock's longest wait while the runs go on.
  std::atomic<bool> stop{false};
  std::atomic<Steady::duration> longest{};
  auto& db = program.states.get<zarn::AppState>()->db;
  std::thread prober([&] {
    while (!stop.load()) {
      const auto asked = Steady::now();
      db.with([](zarn::Database&) {});
      const auto waited = Steady::now() - asked;
      if (waited > longest.load()) longest = waited;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // The same probe with no run going: what the machine's own scheduling adds to a wait.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Steady::duration idle = longest;
  longest = Steady::duration::zero();

  std::size_t logged_before = 0;
  std::vector<double> took;
  for (int r = 0; r < rounds; ++r) {
    if (r == rounds - 1)
      logged_before = standin_call(standin, "GET", "/_test/requests", std::nullopt)["requests"].size();
    const auto t = Steady::now();
    auto a = program.call("sync_now", json::object());
    took.push_back(ms(Steady::now() - t));
    if (!a.ok || a.value["pushed"] != 0 || a.value["pulled"] != 0)
      throw std::runtime_error("a no-change run did something: " + a.value.dump());
  }
  stop = true;
  prober.join();
  const json log = standin_call(standin, "GET", "/_test/requests", std::nullopt)["requests"];
  std::sort(took.begin(), took.end());
  std::printf("no-change sync_now, %d rounds: median %.0f ms, slowest %.0f ms\n", rounds,
              took[took.size() / 2], took.back());
  std::printf("requests of the last run: %zu (", log.size() - logged_before);
  for (std::size_t i = logged_before; i < log.size(); ++i)
    std::printf("%s%s %s", i > logged_before ? ", " : "", log[i]["method"].get<std::string>().c_str(),
                log[i]["path"].get<std::string>().c_str());
  std::printf(")\nlongest database lock wait during the runs: %.1f ms (with no run going: %.2f ms)\n",
              ms(longest.load()), ms(idle));

  // The floor under the hosts' part: their passwords read one by one, as the snapshot reads
  // them, with nothing else.
  auto listed = program.call("list_hosts", json::object());
  const auto read = Steady::now();
  std::size_t found = 0;
  for (const json& h : listed.value)
    if (auto got = zarn::secret_store_get(program.states, h["id"].get<std::string>()); got && *got) ++found;
  std::printf("the keyring alone: %zu passwords read one by one in %.0f ms\n", found,
              ms(Steady::now() - read));
  const auto listed_at = Steady::now();
  auto all = zarn::secret_store_list_hosts(program.states);
  if (!all || !*all) throw std::runtime_error("the keyring cannot list");
  std::printf("the keyring alone: %zu entries read at once in %.0f ms\n", (*all)->size(),
              ms(Steady::now() - listed_at));
  return 0;
}
