// tests/peers/https_standin.py on 127.0.0.1 with a certificate from a throwaway CA made here
// with openssl: only a test that hands `ca_file()` to its client trusts it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

class HttpsStandIn {
 public:
  // Why a stand-in cannot start here, or nothing.
  static std::optional<std::string> unavailable_reason() {
    if (run_process({"openssl", "version"}).exit_code != 0) return "openssl is not installed";
    if (run_process({"python3", "--version"}).exit_code != 0) return "python3 is not installed";
    return std::nullopt;
  }

  // `service`: the maker's service in memory, driven through its "/_test/" calls (see
  // tests/peers/standin_service.py), instead of files and scenarios.
  explicit HttpsStandIn(bool keep_alive, bool service = false) {
    const auto at = [this](const std::string& n) { return (dir_.path() / n).string(); };
    std::filesystem::create_directories(www());
    must({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
          "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=zarn test ca"});
    write_file(dir_.path() / "ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    must({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
          at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"});
    must({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
          "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("ext")});
    std::vector<std::string> argv{"python3",        script().string(), www().string(),
                                  at("server.pem"), at("server.key"),  at("port")};
    if (keep_alive) argv.push_back("--keep-alive");
    if (service) argv.push_back("--service");
    process_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{},
                                              dir_.path() / "standin.log");
    if (!eventually([&] { return std::filesystem::exists(dir_.path() / "port"); }))
      throw std::runtime_error("the stand-in did not start: " + read_file(dir_.path() / "standin.log"));
    base_ = "https://127.0.0.1:" + read_file(dir_.path() / "port");
  }

  const std::string& base() const { return base_; }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
  std::filesystem::path www() const { return dir_.path() / "www"; }

  // The routes of the requests that follow (see the script), and a fresh request log.
  void route(const nlohmann::json& routes) {
    write_file(www() / "routes.json", routes.dump());
    std::filesystem::remove(www() / "requests.jsonl");
  }
  // The scenario the Google Cloud ("google") or Azure ("azure") part plays from now on (see
  // the scripts), and a fresh request log.
  void scene(const std::string& provider, const nlohmann::json& scenario) {
    write_file(www() / (provider + ".json"), scenario.dump());
    std::filesystem::remove(www() / "requests.jsonl");
  }
  // Every request since the last route() or scene(), in arrival order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(www() / "requests.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  static std::filesystem::path script() {
    return std::filesystem::path(ZARN_TEST_SOURCE_DIR) / "peers/https_standin.py";
  }
  static void must(const std::vector<std::string>& argv) {
    auto r = run_process(argv, std::chrono::seconds(60));
    if (r.exit_code != 0) throw std::runtime_error(argv[0] + ": " + r.err);
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::string base_;
};

// A suite's tests share one kept-alive stand-in, started before the first of them; every test
// is skipped where it cannot start. A derived SetUp() returns at once when IsSkipped().
template <typename Base = ::testing::Test>
class StandInSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    if (!HttpsStandIn::unavailable_reason()) standin_ = new HttpsStandIn(true);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void SetUp() override {
    if (auto why = HttpsStandIn::unavailable_reason()) GTEST_SKIP() << *why;
    Base::SetUp();
  }

  static inline HttpsStandIn* standin_ = nullptr;
};

}  // namespace zarn::test
