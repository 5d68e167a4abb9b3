#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs with Debian's clang 16 into build-fuzz/ and runs
# each (or only the TARGETs named) for SECONDS (default 60), starting from its seed corpus in
# tests/fuzz/corpus/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh 600 known_hosts_fuzz
# ZARN_FUZZ_PARALLEL targets run at once (default 2). What a run finds stays in
# build-fuzz/corpus/<target>; a crashing input goes to build-fuzz/crashes/<target>/ and makes
# the script fail. The last lines show executions, coverage (cov, ft) and crashes per target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
parallel=${ZARN_FUZZ_PARALLEL:-2}
dir=build-fuzz

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The libFuzzer runtime comes with libclang-rt-16-dev.
if ! command -v clang++-16 >/dev/null || [ -z "$(find /usr/lib/llvm-16/lib/clang -name 'libclang_rt.fuzzer-*.a' 2>/dev/null)" ]; then
  echo "Installing: clang-16 libclang-rt-16-dev"
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    clang-16 libclang-rt-16-dev >/dev/null
fi
scripts/install-deps.sh

# -O1, the usual level for fuzzing under the sanitizers; it compiles faster than -O2.
CC=clang-16 CXX=clang++-16 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_FUZZ=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" >/dev/null
# Without names: every target the build defines, one per driver in tests/fuzz/ (its configure
# step fails when a driver has none).
[ ${#targets[@]} -eq 0 ] && mapfile -t targets <"$dir/fuzz/targets.txt"
cmake --build "$dir" --target "${targets[@]}"

run_one() {
  local t=$1 seeds=tests/fuzz/corpus/${1%_fuzz}
  mkdir -p "$dir/corpus/$t" "$dir/crashes/$t" "$dir/logs"
  # New inputs go into the first folder only; the checked-in seeds are read.
  "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$dir/crashes/$t/" "$dir/corpus/$t" "$seeds" >"$dir/logs/$t.log" 2>&1 || true
}

pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzzing $t for ${seconds}s"
  run_one "$t" &
  pids+=($!)
done
wait

failed=0
printf '%-22s %12s %8s %8s %8s\n' target executions cov ft crashes
for t in "${targets[@]}"; do
  log=$dir/logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  crashes=$(find "$dir/crashes/$t" -type f | wc -l)
  grep -qE '^==[0-9]+==ERROR|deadly signal|^SUMMARY:' "$log" && crashes=$((crashes > 0 ? crashes : 1))
  printf '%-22s %12s %8s %8s %8s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
  [ "$crashes" -eq 0 ] || { failed=1; echo "  see $log and $dir/crashes/$t/"; }
done
exit $failed
