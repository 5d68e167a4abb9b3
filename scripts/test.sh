#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Zarn with its tests and runs all of them: the front
# end's unit tests and lint, the back end's unit tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, then every CTest test (unit, peer and ui labels). Extra arguments
# go to the final ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/node-env.sh
# The C++ sources keep the repository's .clang-format; a file that drifts fails here.
git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format --dry-run -Werror --style=file
# Includes in src/ go one way (app <- commands <- areas <- net/util/platform), without circles.
python3 tools/check_layout.py
scripts/build.sh -DZARN_BUILD_TESTS=ON
(cd ui && npx vitest run)
(cd ui && npx eslint .)

# The sanitizer pass reuses the front end the main build just made.
sanitized=(app_test assets_test commands_test fonts_test driver_test hosts_test local_test platform_test sessions_test ssh_test keys_test trust_test util_test known_hosts_fuzz_test certificate_fuzz_test key_file_fuzz_test agent_test agent_reply_fuzz_test telnet_test telnet_parse_fuzz_test serial_test serial_peer_test paste_password_test transport_peer_test sftp_test sftp_packet_fuzz_test sftp_peer_test sftp_commands_test edit_test edit_peer_test tunnels_test socks_fuzz_test shell_history_test session_info_test multi_exec_test multi_exec_peer_test history_commands_test)
sanitized+=(updates_test updates_peer_test minisign_fuzz_test)
sanitized+=(vault_crypto_test vault_crypto_fuzz_test vault_backup_file_test age_reader_fuzz_test vault_engine_test vault_test item_plain_fuzz_test)
# Host import: the candidate, its readers and the apply step.
sanitized+=(import_test import_peer_test ssh_config_fuzz_test host_table_fuzz_test mobaxterm_fuzz_test winscp_fuzz_test securecrt_fuzz_test ansible_ini_fuzz_test ansible_yaml_fuzz_test wine_reg_fuzz_test import_tailscale_peer_test import_cloud_peer_test tailscale_status_fuzz_test cloud_page_fuzz_test aws_reply_fuzz_test import_cloud_scope_peer_test azure_records_fuzz_test gcp_page_fuzz_test)
# Sanitized test programs take one to two GiB each to link: as many links at once as there
# are 4 GiB of memory, so that a machine with many cores does not run out of it.
link_jobs=$(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) / (4 * 1024 * 1024) ))
[ "$link_jobs" -ge 1 ] || link_jobs=1
ZARN_BUILD_DIR=build-asan ZARN_BUILD_TYPE=Debug \
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON \
  -DZARN_BUILD_UI=OFF -DZARN_BUILD_TESTS=ON -DCMAKE_JOB_POOLS="link=$link_jobs" -DCMAKE_JOB_POOL_LINK=link >/dev/null
cmake --build build-asan --target "${sanitized[@]}"
for t in "${sanitized[@]}"; do
  exe=$(find build-asan/tests -type f -name "$t" -perm -u+x | head -n 1)
  echo "sanitized: $t"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 "$exe" --gtest_brief=1
done

# The fuzz targets also build as libFuzzer programs with clang and run briefly, so that build
# cannot rot unseen; scripts/fuzz.sh SECONDS runs them for longer.
ZARN_FUZZ_PARALLEL=4 scripts/fuzz.sh 10

ctest --test-dir "${ZARN_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"
