#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Zarn (Release, into build-release/, apart from the
# test build in build/) and starts it. It needs a graphical session; on a machine without
# one, run it under Xvfb: xvfb-run -a scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
ZARN_BUILD_DIR=build-release ZARN_BUILD_TYPE=Release scripts/build.sh -DZARN_BUILD_TESTS=OFF
exec build-release/src/zarn
