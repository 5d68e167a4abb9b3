#!/usr/bin/env bash
# Writes the seeds of telnet_parse_fuzz: one steering byte, then what a server sent. The first
# second of busybox telnetd and of inetutils-telnetd after our opening offer, and the byte
# scripts of the telnet tests. Run it again only to change the seeds; the files it writes are
# checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/telnet_parse
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
rm -rf "$here"
mkdir -p "$here"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $1)).close()" 2>/dev/null && return; sleep 0.05; done; }
capture() {  # capture <port> <seed name>
  python3 - "$1" "$here/$2" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(bytes([255, 253, 3, 255, 251, 31, 255, 251, 24]))
s.settimeout(0.2)
got, end = b"", time.time() + 1.0
while time.time() < end:
    try:
        b = s.recv(4096)
        if not b:
            break
        got += b
    except socket.timeout:
        pass
open(sys.argv[2], "wb").write(b"\x01" + got)
PY
}

printf 'MikroTik RouterOS\n' >"$work/issue"
printf '#!/bin/sh\nprintf "login: "; read u; printf "Password: "; read p; echo ok\n' >"$work/login"
chmod +x "$work/login"
port=$(free_port)
busybox telnetd -F -p "$port" -b 127.0.0.1 -l "$work/login" -f "$work/issue" &
pids+=($!)
wait_port "$port"
capture "$port" busybox-login

port=$(free_port)
socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork EXEC:"/usr/sbin/telnetd -h -E $work/login",nofork &
pids+=($!)
wait_port "$port"
capture "$port" inetutils-login

seed() {  # seed <name> <steer, octal> <printf bytes>
  printf "\\$2$3" >"$here/$1"
}
seed iac-split 000 'A\377\373\001B\377\377C'
seed cr-nul 001 'A\r\000B A\000B'
seed naws-twice 001 '\377\375\037\377\375\037'
seed ttype-send 001 '\377\372\030\001\377\360'
seed echo-on-off 000 '\377\373\001\377\374\001\377\375\001\377\373\042'
seed binary 000 '\377\375\000\377\376\000\377\373\000'
seed login-prompts 001 'Last login: Mon\r\nlogin: \033[0mPassword: '
