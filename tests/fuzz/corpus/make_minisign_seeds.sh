#!/usr/bin/env bash
# Writes the seeds of minisign_fuzz with the real minisign: one steering byte (even: the key
# reader, odd: the signature reader), then a public key file, its key line, a prehashed and a
# legacy signature, and a signature in Base64. Run it again only to change the seeds; the
# files it writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/minisign
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$here"
mkdir -p "$here"
minisign -G -W -p "$work/k.pub" -s "$work/k.sec" >/dev/null
printf 'the package' >"$work/f"
minisign -S -s "$work/k.sec" -m "$work/f" -x "$work/f.sig" -t "zarn 0.3.0" >/dev/null
minisign -S -l -s "$work/k.sec" -m "$work/f" -x "$work/f.lsig" >/dev/null
{ printf '\0'; cat "$work/k.pub"; } >"$here/key_file"
{ printf '\2'; sed -n 2p "$work/k.pub"; } >"$here/key_line"
{ printf '\4'; base64 -w0 "$work/k.pub"; } >"$here/key_base64"
{ printf '\1'; cat "$work/f.sig"; } >"$here/signature"
{ printf '\3'; cat "$work/f.lsig"; } >"$here/signature_legacy"
{ printf '\5'; base64 -w0 "$work/f.sig"; } >"$here/signature_base64"
