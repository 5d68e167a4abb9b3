#!/usr/bin/env bash
# Writes the seed corpus of key_file_fuzz: one steering byte (1: the passphrase "fixture-pass"
# is given; 2: a raw openssh-key-v1 blob follows), then a key file's text or that blob. Keys come from the real ssh-keygen (KDF rounds 1, which
# the target's limits allow), a hand-built security key, and the PuTTY fixtures of the ssh tests.
# Run it again only to change the seeds; the files it writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/key_file
ppk=$here/../../keys/fixtures/ppk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

seed() {  # seed <name> <steer byte, octal> <file>
  { printf "\\$2"; cat "$3"; } >"$out/$1"
}
key() {  # key <name> <steer> <ssh-keygen args...>
  local name=$1 steer=$2; shift 2
  ssh-keygen -q -C "$name" -f "$work/$name" "$@"
  seed "$name" "$steer" "$work/$name"
}
key ed25519 000 -t ed25519 -N ''
key ecdsa256 000 -t ecdsa -b 256 -N ''
key ecdsa521 000 -t ecdsa -b 521 -N ''
key rsa1024 000 -t rsa -b 1024 -N ''
key ed25519-aes256-ctr 001 -t ed25519 -N fixture-pass -a 1
key ecdsa384-aes256-gcm 001 -t ecdsa -b 384 -N fixture-pass -a 1 -Z aes256-gcm@openssh.com
key ed25519-chacha 001 -t ed25519 -N fixture-pass -a 1 -Z chacha20-poly1305@openssh.com
key ed25519-3des 001 -t ed25519 -N fixture-pass -a 1 -Z 3des-cbc

# An sk-ssh-ed25519 key as a FIDO2 key file holds it: key handle and application, no secret.
python3 - "$work/sk" <<'PY'
import base64, os, struct, sys
def s(b): return struct.pack(">I", len(b)) + b
t = b"sk-ssh-ed25519@openssh.com"
pk, handle = os.urandom(32), os.urandom(32)
pub = s(t) + s(pk) + s(b"ssh:")
priv = struct.pack(">II", 7, 7) + s(t) + s(pk) + s(b"ssh:") + b"\x01" + s(handle) + s(b"") + s(b"sk seed")
priv += bytes(range(1, 8 - len(priv) % 8 + 1)) if len(priv) % 8 else b""
blob = b"openssh-key-v1\0" + s(b"none") + s(b"none") + s(b"") + struct.pack(">I", 1) + s(pub) + s(priv)
b64 = base64.b64encode(blob).decode()
with open(sys.argv[1], "w") as f:
    f.write("-----BEGIN OPENSSH PRIVATE KEY-----\n")
    f.write("".join(b64[i:i + 70] + "\n" for i in range(0, len(b64), 70)))
    f.write("-----END OPENSSH PRIVATE KEY-----\n")
PY
seed sk-ed25519 000 "$work/sk"

# The same keys as raw blobs (steering bit 1), so that mutations reach the fields.
raw() {  # raw <name> <steer> <key file>
  { printf "\\$2"; sed '1d;$d' "$3" | base64 -d; } >"$out/$1"
}
raw raw-ed25519 002 "$work/ed25519"
raw raw-rsa1024 002 "$work/rsa1024"
raw raw-ecdsa384-aes256-gcm 003 "$work/ecdsa384-aes256-gcm"
raw raw-ed25519-chacha 003 "$work/ed25519-chacha"
raw raw-sk-ed25519 002 "$work/sk"

seed ppk-ed25519-v3 000 "$ppk/ed25519-v3.ppk"
seed ppk-rsa-v2 000 "$ppk/rsa-v2.ppk"
seed ppk-ecdsa256-v3-argon2id 001 "$ppk/ecdsa256-v3-argon2id.ppk"
seed ppk-ed25519-v2-aes 001 "$ppk/ed25519-v2-aes.ppk"
