#!/bin/sh
# Runs a command inside the keyring runner with its Secret Service stopped: the real
# gnome-keyring keeps org.freedesktop.secrets on the private bus but never answers.
# Usage: with-stalled-keyring.sh command [args...]; exits with the command's status.
set -u

if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
exec "$(dirname "$0")/with-keyring.sh" sh -c '
  # The daemon may claim its name a moment after it has forked away.
  pid=
  for i in $(seq 1 100); do
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk "/uint32/ {print \$2}")
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "no Secret Service on the bus after 10 s" >&2; exit 2; }
  kill -STOP "$pid"
  status=0
  ZARN_TEST_STALLED_KEYRING=1 "$@" || status=$?
  kill -KILL "$pid"
  exit "$status"
' sh "$@"
