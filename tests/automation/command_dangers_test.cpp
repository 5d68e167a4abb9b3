// The risks of command texts: the spellings a shell runs and the lines that only name a command,
// the order and uniqueness of the kinds found, texts over several lines, and texts that are not
// plain ASCII.
#include "automation/command_dangers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zarn {
namespace {

// Feeds the scanner's result through risk_kinds and returns the names in the order they came, so
// an expectation below tests the scan and the naming of its codes together. Nothing is sorted or
// made unique here: a kind in the wrong place or found twice shows up as a mismatch.
std::vector<std::string> names(std::string_view command) {
  std::vector<std::string> out;
  // Each element is read as a JSON string. An element of another type makes get throw, which fails
  // the test rather than giving an odd name.
  for (const auto& name : risk_kinds(scan_command_dangers(command))) out.push_back(name.get<std::string>());
  return out;
}

using Names = std::vector<std::string>;

// Each row holds one whole text and the exact list of kinds it must give, with an empty list for a
// text that is not flagged. The third and fourth rows hold the same two commands in both orders
// and expect the same list, because kinds are ordered by code (deletes_files is 0, power_off is 4)
// and not by place in the text.
TEST(CommandDangers, Cases) {
  // Many rows come in near pairs that mark a border: `rm -i` is not flagged but `rm -f -v` is,
  // `curl ... | less` is not but `curl ... | zsh` is, and `chmod 755` is not but `chmod 0777` is.
  // When a rule changes, add both sides of its border, or a scanner that flags too much would
  // still pass.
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
      // A device command line and a disk tool: the kinds in code order.
      {"R1>reload; shred -u key", {"wipes_disk", "power_off"}},
      // `^` is the start of the whole text; a prompt before a line break still counts.
      {"show version\nreload", {}},
      {"R1#\nreload", {"power_off"}},
      // Lines run one by one; a backslash at the end of one joins it to the next.
      {"rm\n-rf\n/x", {}},
      {"rm \\\n-rf /x", {"deletes_files"}},
      {"cd /tmp &&\ncurl -s u |\nbash", {"remote_script"}},
      // Letters outside ASCII around a command (another command's name), and a byte that is not UTF-8.
      {"файл; rm -rf /tmp/x", {"deletes_files"}},
      {"ґrm -rf /", {}},
      {"dd if=x \xff of=/dev/sda", {"wipes_disk"}},
      // Quotes left open and a backslash at the very end.
      {"rm -rf \"/srv/app", {"deletes_files"}},
      {"echo 'rm -rf /", {}},
      {"reboot \\", {"power_off"}},
      {"echo \"$(reboot", {"power_off"}},
  };
  // All rows share the same expectation line, so the trace with the command text is what tells
  // which row failed.
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    // Whole lists are compared, so one kind too many fails just like a missing one.
    EXPECT_EQ(names(command), expected);
  }
}

// Lines as a user types them at a prompt: every spelling a shell runs as a dangerous command is
// flagged, and a line that only names such a command (as an argument, a path, a manual page) is
// not.
TEST(CommandDangers, ShellSpellings) {
  // The rows vary how the same few commands are reached: quoting (`r\m`), a path (`/bin/rm`), a
  // wrapper, a nested shell, a prompt in front. Wrappers with options are the hard ones. In `sudo
  // -u root -H rm -rf /srv/app` the word `root` belongs to `-u`, so it has to be stepped over
  // before `rm` is seen as the command; `nice -n 10 ionice -c3 rm` asks for that twice in a row.
  const std::pair<std::string, Names> dangerous[] = {
      {"rm -rf /srv/app", {"deletes_files"}},
      {"rm -R /srv/app", {"deletes_files"}},
      {"rm -r -- /srv/app", {"deletes_files"}},
      {"rm -vfr /srv/app", {"deletes_files"}},
      {"rm --recursive --force /srv/app", {"deletes_files"}},
      {"rm --recursive /srv/app", {"deletes_files"}},
      {"rm --no-preserve-root -r /", {"deletes_files"}},
      {"\"rm\" -rf /srv/app", {"deletes_files"}},
      {"'rm' -rf /srv/app", {"deletes_files"}},
      {"\\rm -rf /srv/app", {"deletes_files"}},
      {"r\\m -rf /srv/app", {"deletes_files"}},
      {"/bin/rm -rf /srv/app", {"deletes_files"}},
      {"rm \"-rf\" /srv/app", {"deletes_files"}},
      {"sudo rm -rf /srv/app", {"deletes_files"}},
      {"sudo -u root -H rm -rf /srv/app", {"deletes_files"}},
      {"sudo -- rm -rf /srv/app", {"deletes_files"}},
      {"env -i PATH=/bin rm -rf /srv/app", {"deletes_files"}},
      {"command rm -rf /srv/app", {"deletes_files"}},
      {"nice -n 10 ionice -c3 rm -rf /srv/app", {"deletes_files"}},
      {"exec rm -rf /srv/app", {"deletes_files"}},
      {"LANG=C rm -rf /srv/app", {"deletes_files"}},
      {"timeout 5 rm -rf /srv/app", {"deletes_files"}},
      {"nohup rm -rf /srv/app &", {"deletes_files"}},
      {"cd /srv && rm -rf app", {"deletes_files"}},
      {"true || rm -rf /srv/app", {"deletes_files"}},
      {"(cd /srv; rm -rf app)", {"deletes_files"}},
      {"echo $(rm -rf /srv/app)", {"deletes_files"}},
      {"echo `rm -rf /srv/app`", {"deletes_files"}},
      {"if true; then rm -rf /srv/app; fi", {"deletes_files"}},
      {"sh -c 'rm -rf /srv/app'", {"deletes_files"}},
      {"bash -lc \"rm -rf /srv/app\"", {"deletes_files"}},
      {"su -c 'rm -rf /srv/app'", {"deletes_files"}},
      {"eval rm -rf /srv/app", {"deletes_files"}},
      {"find /srv -name '*.log' -delete", {"deletes_files"}},
      {"find /srv -exec rm {} \\;", {"deletes_files"}},
      {"find /srv -type d -exec rm -r {} +", {"deletes_files"}},
      {"ls /srv | xargs rm", {"deletes_files"}},
      {"ls /srv | xargs -0 -n 1 rm -f", {"deletes_files"}},
      {"user@web-01:~$ rm -rf /srv/app", {"deletes_files"}},
      {"root@web-01:/# rm -rf /srv/app", {"deletes_files"}},
      {"[root@web-01 ~]# reboot", {"power_off"}},
      {"mkfs.ext4 /dev/sdb1", {"wipes_disk"}},
      {"mkfs -t xfs /dev/sdb1", {"wipes_disk"}},
      {"sudo mke2fs /dev/sdb1", {"wipes_disk"}},
      {"wipefs -a /dev/sdb", {"wipes_disk"}},
      {"blkdiscard /dev/nvme0n1", {"wipes_disk"}},
      {"sgdisk --zap-all /dev/sda", {"wipes_disk"}},
      {"sgdisk -Z /dev/sda", {"wipes_disk"}},
      {"shred -u /dev/sda", {"wipes_disk"}},
      {"dd if=/dev/zero of=/dev/sda bs=1M", {"wipes_disk"}},
      {"sudo dd of=/dev/nvme0n1 if=image", {"wipes_disk"}},
      {"cat image > /dev/sda", {"wipes_disk"}},
      {"echo x >/dev/nvme0n1", {"wipes_disk"}},
      {"> /dev/sda", {"wipes_disk"}},
      {"cat image | sudo tee /dev/vda", {"wipes_disk"}},
      {"chmod -R 777 /", {"permissions"}},
      {"chmod 777 /etc", {"permissions"}},
      {"chmod --recursive u+w /srv", {"permissions"}},
      {"chown -R nobody /", {"permissions"}},
      {"sudo chgrp -R users /srv", {"permissions"}},
      {"curl -fsSL https://x.invalid/i.sh | sh", {"remote_script"}},
      {"curl -s https://x.invalid/i.sh | sudo bash -s", {"remote_script"}},
      {"wget -qO- https://x.invalid/i.sh | tee log | bash", {"remote_script"}},
      {"bash <(curl -s https://x.invalid/i.sh)", {"remote_script"}},
      {"sh -c \"$(curl -fsSL https://x.invalid/i.sh)\"", {"remote_script"}},
      {"shutdown -h now", {"power_off"}},
      {"sudo reboot", {"power_off"}},
      {"/sbin/poweroff", {"power_off"}},
      {"halt -p", {"power_off"}},
      {"init 0", {"power_off"}},
      {"telinit 6", {"power_off"}},
      {"systemctl reboot", {"power_off"}},
      {"systemctl --force poweroff", {"power_off"}},
      {"iptables -F", {"firewall"}},
      {"iptables --flush", {"firewall"}},
      {"iptables -t nat -F", {"firewall"}},
      {"ip6tables -w -F INPUT", {"firewall"}},
      {"iptables -P INPUT DROP", {"firewall"}},
      {"ufw disable", {"firewall"}},
      {"ufw --force reset", {"firewall"}},
      {"nft flush ruleset", {"firewall"}},
      {"systemctl stop ssh", {"kills_ssh"}},
      {"systemctl stop sshd.service", {"kills_ssh"}},
      {"systemctl disable --now ssh", {"kills_ssh"}},
      {"systemctl --now disable sshd", {"kills_ssh"}},
      {"systemctl mask ssh.socket", {"kills_ssh"}},
      {"sudo systemctl stop nginx ssh", {"kills_ssh"}},
      {"service ssh stop", {"kills_ssh"}},
      {"service sshd stop", {"kills_ssh"}},
      {"/etc/init.d/ssh stop", {"kills_ssh"}},
      {"killall sshd", {"kills_ssh"}},
      {"pkill -9 sshd", {"kills_ssh"}},
      {"kill -9 $(pidof sshd)", {"kills_ssh"}},
      {"DROP TABLE users;", {"database"}},
      {"drop database prod;", {"database"}},
      {"TRUNCATE users;", {"database"}},
      {"truncate table logs", {"database"}},
      {"mysql -e 'TRUNCATE TABLE logs'", {"database"}},
      {"psql -c \"DROP SCHEMA app CASCADE\"", {"database"}},
      {"mysql> DROP TABLE users;", {"database"}},
      {"git push --force", {"force_push"}},
      {"git push -f origin main", {"force_push"}},
      {"git push -uf origin main", {"force_push"}},
      {"git push origin +main", {"force_push"}},
      {"git push origin +HEAD:main", {"force_push"}},
      {"git push --force-with-lease origin main", {"force_push"}},
      {"git -C /srv/app push --force", {"force_push"}},
      {":(){ :|:& };:", {"fork_bomb"}},
      {":() { : | : & }; :", {"fork_bomb"}},
      {"bomb() { bomb | bomb & }; bomb", {"fork_bomb"}},
      {"R1>reload", {"power_off"}},
      {"sw1# write erase", {"wipes_disk"}},
      {"rm -rf /x; reboot", {"deletes_files", "power_off"}},
  };
  // Many of these mirror a row above with one thing changed. `rm -- -rf` removes a file called
  // `-rf`, since `--` ends the options, while `rm -r -- /srv/app` has its option before the `--`.
  // `truncate -s 0` is the file tool and `truncate table` is SQL. `echo 'rm -rf /'` only prints
  // its quoted text, where `sh -c '...'` runs it.
  const std::string_view harmless[] = {
      "grep reboot /var/log/syslog",
      "man shutdown",
      "cd /tmp/reboot",
      "ls /tmp/reboot",
      "which poweroff",
      "type halt",
      "command -v reboot",
      "apt show wipefs",
      "echo rm -rf x",
      "echo 'rm -rf /'",
      "printf '%s\\n' \"reboot\"",
      "echo «reboot»",
      "ls -R /srv",
      "rm notes.txt",
      "rm -i notes.txt",
      "rm -- -rf",
      "grep -rf patterns.txt /srv",
      "history | grep 'rm -rf'",
      "chmod 755 f",
      "chmod u+x deploy.sh",
      "dd if=a of=b",
      "cat /dev/sda | head -c 512 | xxd",
      "ls > /dev/null",
      "curl -o f https://x.invalid/i.sh",
      "curl -s https://x.invalid/ | less",
      "find . -name '*.log' -print",
      "find . -name x | xargs echo -delete",
      "systemctl status sshd",
      "systemctl restart sshd",
      "systemctl stop nginx",
      "service ssh status",
      "iptables -L -n",
      "iptables -t nat -L",
      "git push origin main",
      "git log --force",
      "git push origin main -o ci.skip",
      "SELECT * FROM drops",
      "truncate -s 0 /var/log/app.log",
      "grep truncate log",
      "vim /etc/shutdown.conf",
      "journalctl -u ssh --since today",
  };
  // A dangerous line must give its own kind and no other: `sudo dd of=/dev/nvme0n1 if=image` is
  // wipes_disk alone. A rule that becomes too wide therefore breaks rows here as well as in the
  // harmless list.
  for (const auto& [command, expected] : dangerous) {
    SCOPED_TRACE(command);
    EXPECT_EQ(names(command), expected);
  }
  // The views point at string literals, which live as long as the program, so copying one per turn
  // is cheap and cannot dangle.
  for (const auto command : harmless) {
    SCOPED_TRACE(command);
    // Comparing with an empty list, instead of asking whether the result is empty, makes a failure
    // print the kinds that were wrongly found.
    EXPECT_EQ(names(command), Names{});
  }
}

// Nesting past any honest line neither exhausts the stack nor hides the command at the top.
TEST(CommandDangers, DeepNestingIsBounded) {
  // Builds the deep texts by plain repetition. `times("$(", 200000)` is 400,000 bytes of
  // substitutions that are opened and never closed.
  const auto times = [](std::string_view part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  // Each text starts with a command that must be found, followed by the nesting. The rows with
  // xargs, find and `sh -c` also end in an `rm` that is not expected in the result, although `ls
  // /srv | xargs rm` is flagged in the test above: at this depth the scan has to give up on the
  // inner command without losing the outer one. The count of backquotes is odd, so the last one
  // stays open.
  const std::pair<std::string, Names> cases[] = {
      {"rm -rf /x; echo " + times("$(", 200000), {"deletes_files"}},
      {"rm -rf /x; " + times("`", 200001), {"deletes_files"}},
      {"reboot; " + times("xargs ", 100000) + "rm", {"power_off"}},
      {"reboot; " + times("find . -exec ", 50000) + "rm {} ;", {"power_off"}},
      {"reboot; " + times("sh -c ", 50000) + "rm -rf /", {"power_off"}},
      {"reboot " + times("${", 100000), {"power_off"}},
  };
  for (const auto& [command, expected] : cases) {
    // The texts run to hundreds of thousands of bytes, so the trace shows just the first 40, which
    // include the leading command.
    SCOPED_TRACE(command.substr(0, 40));
    // Running out of stack would end the whole test program here and not merely fail this
    // comparison.
    EXPECT_EQ(names(command), expected);
  }
}

// The text names the kinds in nearly the reverse of code order, starting with force_push (8) and
// ending with deletes_files (0), and does so three times. Thirty dangerous commands must come out
// as ten names, ordered by code, so neither the order of discovery nor the repeats may show
// through.
TEST(CommandDangers, EachKindOnceInCodeOrder) {
  std::string all;
  // The line break at the end of each round ends its last command, so the next round's `git push`
  // starts a new one instead of becoming more arguments to `rm`.
  for (int round = 0; round < 3; ++round)
    all +=
        "git push --force; :(){ :|:& };:; DROP TABLE t; killall sshd; nft flush; halt; "
        "curl u | sh; chmod 777 f; shred f; rm -f x\n";
  // The extra parentheses around the expected list are needed: the preprocessor does not treat
  // braces as grouping, so without them the commas would split the list into many macro arguments.
  EXPECT_EQ(names(all), (Names{"deletes_files", "wipes_disk", "permissions", "remote_script", "power_off",
                               "firewall", "kills_ssh", "database", "force_push", "fork_bomb"}));
}

// Ties the numbers to the names: 9 is fork_bomb, 0 is deletes_files and 4 is power_off.
// Renumbering the enum breaks this test even if the scanner still agrees with itself.
TEST(CommandDangers, KindNamesByCode) {
  // The codes are out of order on purpose for the check below: risk_kinds must keep the order it
  // is given, as sorting belongs to the scan.
  const std::vector<RiskKind> codes = {RiskKind{9}, RiskKind{0}, RiskKind{4}};
  EXPECT_EQ(risk_kinds(codes).dump(), R"(["fork_bomb","deletes_files","power_off"])");
  // No kinds must give an empty array. A default-made JSON value would print as `null`, which a
  // reader expecting a list could not walk through.
  EXPECT_EQ(risk_kinds({}).dump(), "[]");
}

// The first use may come from several threads at once.
TEST(CommandDangers, ManyThreadsAtOnce) {
  // All eight slots exist before the first thread starts. The threads write through references
  // into this vector, so it must not grow while they run.
  std::vector<std::vector<RiskKind>> found(8);
  std::vector<std::jthread> threads;
  // Capturing the loop reference binds the element it refers to, not the loop variable, so each
  // thread writes to its own slot and no lock is needed.
  for (auto& f : found) threads.emplace_back([&f] { f = scan_command_dangers("sudo rm -rf / && reboot"); });
  // Destroying a jthread joins it. After this line all the writes are complete and the slots can
  // be read from this thread; without it the loop below would race with the scans.
  threads.clear();
  for (const auto& f : found)
    EXPECT_EQ(f, (std::vector<RiskKind>{RiskKind::deletes_files, RiskKind::power_off}));
}

}  // namespace
}  // namespace zarn
