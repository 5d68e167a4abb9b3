#!/usr/bin/env bash
# Writes the seeds of agent_reply_fuzz from a real ssh-agent: one steering byte, then one
# agent message as it went over the socket (identities answers with keys and certificates, a
# sign response, a sign request, a failure). Run it again only to change the seeds; the files
# it writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/agent_reply
work=$(mktemp -d)
agent_pid=
trap '[ -n "$agent_pid" ] && kill "$agent_pid"; rm -rf "$work"' EXIT

rm -rf "$here"
mkdir -p "$here"
export SSH_AUTH_SOCK=$work/agent.sock
ssh-agent -D -a "$SSH_AUTH_SOCK" >/dev/null &
agent_pid=$!
while [ ! -S "$SSH_AUTH_SOCK" ]; do sleep 0.05; done

key() { ssh-keygen -q -N '' -C "$1 comment" -f "$work/$1" -t "$2" "${@:3}"; }
key ca ed25519
key ed ed25519
key ec ecdsa -b 256
key rsa rsa -b 2048
key held ed25519
key old ecdsa -b 384
ssh-keygen -q -s "$work/ca" -I held -n alice -V always:forever "$work/held.pub"
ssh-keygen -q -s "$work/ca" -I old -n alice -V 20200101:20200102 "$work/old.pub"

# talk <steer> <out> <request hex>: the agent's reply to one request, as a seed.
talk() {
  python3 - "$1" "$2" "$3" <<'EOF'
import os, socket, struct, sys
steer, out, request = int(sys.argv[1]), sys.argv[2], bytes.fromhex(sys.argv[3])
s = socket.socket(socket.AF_UNIX)
s.connect(os.environ["SSH_AUTH_SOCK"])
s.sendall(struct.pack(">I", len(request)) + request)
def exact(n):
    b = b""
    while len(b) < n:
        b += s.recv(n - len(b))
    return b
reply = exact(struct.unpack(">I", exact(4))[0])
open(out, "wb").write(bytes([steer]) + reply)
EOF
}
# sign_request <key.pub> <flags>: the hex of a sign request for that key.
sign_request() {
  python3 - "$1" "$2" <<'EOF'
import base64, struct, sys
blob = base64.b64decode(open(sys.argv[1]).read().split()[1])
data = b"session id and userauth request"
print((b"\x0d" + struct.pack(">I", len(blob)) + blob + struct.pack(">I", len(data)) + data +
       struct.pack(">I", int(sys.argv[2]))).hex())
EOF
}

talk 0 "$here/empty" 0b
ssh-add -q "$work/ed" "$work/ec" "$work/rsa"
talk 1 "$here/three-keys" 0b
ssh-add -q "$work/held" "$work/old"
talk 2 "$here/keys-and-certificates" 0b
talk 3 "$here/signature-ed25519" "$(sign_request "$work/ed.pub" 0)"
talk 4 "$here/signature-rsa-sha512" "$(sign_request "$work/rsa.pub" 4)"
{ printf '\005'; python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' "$(sign_request "$work/rsa.pub" 2)"; } >"$here/sign-request"
printf '\006\005' >"$here/failure"
