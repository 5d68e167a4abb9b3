// The risks of command texts: each pattern on its own, the order and uniqueness of the kinds
// found, texts over several lines, and texts that are not plain ASCII.
#include "automation/command_dangers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zarn {
namespace {

std::vector<std::string> names(std::string_view command) {
  std::vector<std::string> out;
  for (const auto& name : risk_kinds(scan_command_dangers(command))) out.push_back(name.get<std::string>());
  return out;
}

using Names = std::vector<std::string>;

TEST(CommandDangers, Cases) {
  const std::pair<std::string, Names> cases[] = {
      {"", {}},
      {"ls -la /var/log", {}},
      {"rm -rf /x; reboot", {"deletes_files", "power_off"}},
      {"reboot; rm -rf /x", {"deletes_files", "power_off"}},
      {"rm notes.txt", {}},
      {"rm -i notes.txt", {}},
      {"rm -f -v notes.txt", {"deletes_files"}},
      {"find /var/tmp -name '*.log' -delete", {"deletes_files"}},
      {"find . -name x | xargs echo -delete", {}},
      {"curl -s u | sudo bash", {"remote_script"}},
      {"wget -qO- https://x.test/i.sh|sh", {"remote_script"}},
      {"curl -fsSL u | zsh", {"remote_script"}},
      {"curl -o f u", {}},
      {"curl -s u | less", {}},
      {"sw1# write erase", {"wipes_disk"}},
      {"write erase", {"wipes_disk"}},
      {"R1#erase /all nvram:", {"wipes_disk"}},
      {"Switch>FORMAT flash:", {"wipes_disk"}},
      {"R1>reload", {"power_off"}},
      {"Reload in 5", {"power_off"}},
      {"reboot", {"power_off"}},
      {"sudo systemctl poweroff", {"power_off"}},
      {"init 6", {"power_off"}},
      {"echo reloading", {}},
      {"chmod -R 777 x", {"permissions"}},
      {"chmod 0777 f", {"permissions"}},
      {"chown -R www:www /srv", {"permissions"}},
      {"chmod 755 f", {}},
      {"DROP TABLE users;", {"database"}},
      {"drop table users;", {"database"}},
      {"DrOp DaTaBaSe prod", {"database"}},
      {"truncate TABLE logs", {"database"}},
      {"SELECT * FROM drops", {}},
      {"git push -f origin main", {"force_push"}},
      {"git push origin main --force", {"force_push"}},
      {"git push origin main", {}},
      {"systemctl stop sshd", {"kills_ssh"}},
      {"systemctl mask ssh.service", {"kills_ssh"}},
      {"killall sshd", {"kills_ssh"}},
      {"systemctl restart sshd", {}},
      {"iptables -w -F", {"firewall"}},
      {"ufw disable", {"firewall"}},
      {"nft flush ruleset", {"firewall"}},
      {"dd if=/dev/zero of=/dev/sda bs=1M", {"wipes_disk"}},
      {"dd if=a of=b | tee of=/dev/null", {}},
      {"cat img > /dev/nvme0n1", {"wipes_disk"}},
      {"mkfs.ext4 /dev/sdb1", {"wipes_disk"}},
      {":(){ :|:& };:", {"fork_bomb"}},
      // Only the entries of device command lines and of disk tools: the kinds in table order.
      {"R1>reload; shred -u key", {"wipes_disk", "power_off"}},
      // `^` is the start of the whole text; a prompt before a line break still counts.
      {"show version\nreload", {}},
      {"R1#\nreload", {"power_off"}},
      {"rm\n-rf\n/x", {"deletes_files"}},
      {"cd /tmp &&\ncurl -s u |\nbash", {"remote_script"}},
      // Letters outside ASCII around a command, and a byte that is not UTF-8.
      {"файл; rm -rf /tmp/x", {"deletes_files"}},
      {"ґrm -rf /", {"deletes_files"}},
      {"dd if=x \xff of=/dev/sda", {"wipes_disk"}},
      {"echo «reboot»", {"power_off"}},
  };
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(names(command), expected);
  }
}

// Every entry finds its own sample, so none of the sixteen failed to compile.
TEST(CommandDangers, EveryEntryMatchesAlone) {
  const std::string_view samples[] = {
      "rm -r d",
      "find d -delete",
      "wipefs -a /dev/sdb",
      "dd if=x of=/dev/sdb",
      "echo >/dev/vda",
      "chmod -R u+x d",
      "chmod 777 f",
      "wget -O- u | bash",
      "halt",
      "ufw reset",
      "kill -9 $(pidof sshd)",
      "drop schema s",
      "git push -f",
      ":(){ :|:& };:",
      "R1# reboot",
      "erase startup-config",
  };
  ASSERT_EQ(std::size(samples), dangerous_command_table.size());
  for (std::size_t i = 0; i < dangerous_command_table.size(); ++i) {
    SCOPED_TRACE(samples[i]);
    EXPECT_EQ(scan_command_dangers(samples[i]), std::vector<RiskKind>{dangerous_command_table[i].kind});
  }
}

TEST(CommandDangers, EachKindOnceInTableOrder) {
  std::string all;
  for (int round = 0; round < 3; ++round)
    all +=
        "git push --force; :(){ :|:& };:; DROP TABLE t; killall sshd; nft flush; halt; "
        "curl u | sh; chmod 777 f; shred f; rm -f x\n";
  EXPECT_EQ(names(all), (Names{"deletes_files", "wipes_disk", "permissions", "remote_script", "power_off",
                               "firewall", "kills_ssh", "database", "force_push", "fork_bomb"}));
}

TEST(CommandDangers, KindNamesByCode) {
  const std::vector<RiskKind> codes = {RiskKind{9}, RiskKind{0}, RiskKind{4}};
  EXPECT_EQ(risk_kinds(codes).dump(), R"(["fork_bomb","deletes_files","power_off"])");
  EXPECT_EQ(risk_kinds({}).dump(), "[]");
}

// The first use may come from several threads at once.
TEST(CommandDangers, ManyThreadsAtOnce) {
  std::vector<std::vector<RiskKind>> found(8);
  std::vector<std::jthread> threads;
  for (auto& f : found) threads.emplace_back([&f] { f = scan_command_dangers("sudo rm -rf / && reboot"); });
  threads.clear();
  for (const auto& f : found)
    EXPECT_EQ(f, (std::vector<RiskKind>{RiskKind::deletes_files, RiskKind::power_off}));
}

}  // namespace
}  // namespace zarn
