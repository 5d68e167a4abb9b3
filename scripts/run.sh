#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Zarn and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
ZARN_BUILD_TYPE=Release scripts/build.sh -DZARN_BUILD_TESTS=OFF
exec build/src/zarn
