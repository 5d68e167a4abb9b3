#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Zarn with its tests and runs all of them: the front
# end's unit tests, then every CTest test (unit, peer and ui labels). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DZARN_BUILD_TESTS=ON
(cd ui && npx vitest run)
ctest --test-dir "${ZARN_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"
