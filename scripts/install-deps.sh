#!/usr/bin/env bash
# Installs what building, running and testing Zarn needs on Debian 12: the apt packages that
# are missing, and the front end's npm packages from the lock file. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  libsqlite3-dev nlohmann-json3-dev libboost-dev libbrotli-dev libsodium-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev xdg-utils
  libgtest-dev libgmock-dev libbenchmark-dev libidn2-dev libsecret-1-dev
  libssh-dev libssl-dev libargon2-dev libfido2-dev libicu-dev
  # running the tests against real peers
  openssh-server openssh-client sshpass xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  webkit2gtk-driver openbox sqlite3 socat argon2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20.19 or newer is needed for the front end (found $(node --version))" >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
stamp=ui/node_modules/.zarn-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  cp ui/package-lock.json "$stamp"
fi
