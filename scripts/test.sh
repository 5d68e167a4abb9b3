#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Zarn with its tests once, under AddressSanitizer and
# UndefinedBehaviorSanitizer, into build-asan/, and runs all of them: the front end's unit tests
# and lint, the fuzz targets as libFuzzer programs for a few seconds each, then every CTest test
# (unit, peer and ui labels) of that build. Extra arguments go to ctest. The wall time of every
# phase is printed at the end, passed or not (HACKING.md keeps the figures to stay within).
set -euo pipefail
cd "$(dirname "$0")/.."

phase_names=()
phase_secs=()
phase_now=""
phase_from=0
phase_end() {
  if [ -n "$phase_now" ]; then
    phase_names+=("$phase_now")
    phase_secs+=($((SECONDS - phase_from)))
    phase_now=""
  fi
}
phase() {
  phase_end
  phase_now=$1
  phase_from=$SECONDS
  echo "== $1"
}
phase_report() {
  local rc=$?
  phase_end
  echo "Phase times in seconds, $(nproc) cores:"
  for i in "${!phase_names[@]}"; do
    printf '  %-30s %6d\n' "${phase_names[$i]}" "${phase_secs[$i]}"
  done
  printf '  %-30s %6d\n' total "$SECONDS"
  exit "$rc"
}
trap phase_report EXIT

phase "packages (apt, npm)"
scripts/install-deps.sh
source scripts/node-env.sh

phase "format and layout checks"
# The C++ sources keep the repository's .clang-format; a file that drifts fails here. Listed
# without git, so that a release tarball or a machine without git checks the same files.
find . \( -path ./ui/node_modules -o -path './build*' -o -path ./.git -o -path ./.tools \) -prune \
  -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror --style=file
# Includes in src/ go one way (app <- commands <- areas <- net/util/platform), without circles.
python3 tools/check_layout.py

# One build serves every test: the back end's test programs, the window and its helpers all run
# with the sanitizers, so no source is compiled twice for the tests. Test programs take up to
# one or two GiB each to link: as many links at once as there are 4 GiB of memory.
phase "build (sanitized, with tests)"
link_jobs=$(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) / (4 * 1024 * 1024) ))
[ "$link_jobs" -ge 1 ] || link_jobs=1
ZARN_BUILD_DIR=build-asan ZARN_BUILD_TYPE=Debug scripts/build.sh -DZARN_SANITIZE=ON \
  -DZARN_BUILD_TESTS=ON -DCMAKE_JOB_POOLS="link=$link_jobs" -DCMAKE_JOB_POOL_LINK=link

phase "vitest"
(cd ui && npx vitest run)
phase "eslint"
(cd ui && npx eslint .)

# Every fuzz target also builds as a libFuzzer program with clang and runs briefly, so that
# build cannot rot unseen; scripts/fuzz.sh SECONDS runs them for longer. Six seconds each, four
# at a time, keep the runs under a minute.
phase "libFuzzer build and runs"
ZARN_FUZZ_PARALLEL=4 scripts/fuzz.sh 6

# A sanitizer's finding fails its test; leaks are reported by every test program at its exit.
# Half as many tests again as cores, since many wait on their peers, and no more than one per
# 1.5 GiB of memory (a window under test with its web process takes about that).
phase "ctest"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
test_jobs=$(( $(nproc) + $(nproc) / 2 ))
memory_jobs=$(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) * 2 / (3 * 1024 * 1024) ))
[ "$test_jobs" -le "$memory_jobs" ] || test_jobs=$memory_jobs
[ "$test_jobs" -ge 1 ] || test_jobs=1
ctest --test-dir build-asan --output-on-failure -j"$test_jobs" "$@"
