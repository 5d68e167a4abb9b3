#!/usr/bin/env bash
# Configures and builds into build/ (or $ZARN_BUILD_DIR). Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh
dir=${ZARN_BUILD_DIR:-build}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${ZARN_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$dir"
