#!/usr/bin/env bash
# Writes the seeds of vault_crypto_fuzz: one steering byte (0: the recovery key parser, 1: the KDF
# parameters reader, 2: the vault-key unwrap), then a recovery key text (made with Python's
# Base32 and SHA-256, as typed and as sloppily typed), a parameters object and a Base64 blob of a
# wrapped key's size. Run it again only to change the seeds; the files it writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/vault_crypto
rm -rf "$here"
mkdir -p "$here"
text=$(python3 - <<'PY'
import base64, hashlib
key = bytes(range(0x10, 0x30))
data = base64.b32encode(key + hashlib.sha256(key).digest()[:2]).decode().rstrip("=")
print("ZARN-" + "-".join(data[i:i + 5] for i in range(0, 55, 5)))
PY
)
{ printf '\0'; printf '%s' "$text"; } >"$here/recovery_key"
{ printf '\3'; printf '%s' "$text" | tr 'A-Z-' 'a-z ' | sed 's/^zarn //'; } >"$here/recovery_key_sloppy"
{ printf '\1'; printf '{"alg":"argon2id","m":65536,"t":3,"p":1,"salt":"%s"}' "$(head -c 16 /dev/urandom | base64)"; } \
  >"$here/kdf_params"
{ printf '\2'; head -c 72 /dev/urandom | base64 -w0; } >"$here/wrapped_key"
