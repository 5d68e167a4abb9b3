#!/bin/sh
# Runs a command on a private session bus whose Secret Service never answers: a real
# gnome-keyring that owns org.freedesktop.secrets and is then stopped, so every call to it
# waits. Throwaway home as in with-keyring.sh.
# Usage: with-stalled-keyring.sh command [args...]; exits with the command's status.
set -u

if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: $tool is not installed" >&2
    exit 2
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarn-stalled-keyring-XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

status=0
dbus-run-session -- sh -c '
  echo -n test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  trap "kill -KILL $keyring 2>/dev/null; wait $keyring 2>/dev/null" EXIT
  owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
  }
  tries=0
  until owned; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then echo "the keyring never took its name" >&2; exit 2; fi
    sleep 0.1
  done
  kill -STOP "$keyring"
  ZARN_TEST_STALLED_KEYRING=1 "$@"
' sh "$@" || status=$?
exit "$status"
