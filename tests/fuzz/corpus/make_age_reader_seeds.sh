#!/usr/bin/env bash
# Writes the seeds of age_reader_fuzz with the real age tool: one steering byte (even: a whole
# file follows, odd: (offset, byte) patches to the target's own passphrase file follow), then
# files for a key recipient, in armour, and a few patches. Run it again only to change the
# seeds; the files it writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/age_reader
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$here"
mkdir -p "$here"
age-keygen -o "$work/key.txt" 2>/dev/null
printf '{"format":"zarn-backup","version":1,"items":[]}' >"$work/doc.json"
pub=$(age-keygen -y "$work/key.txt")
age -r "$pub" -o "$work/keyed.age" "$work/doc.json"
age -a -r "$pub" -o "$work/armoured.age" "$work/doc.json"
{ printf '\0'; cat "$work/keyed.age"; } >"$here/key_recipient"
{ printf '\2'; cat "$work/armoured.age"; } >"$here/armoured"
# The version line alone, then a scrypt stanza without a body line.
printf '\4age-encryption.org/v1\n' >"$here/version_only"
printf '\6age-encryption.org/v1\n-> scrypt AAAAAAAAAAAAAAAAAAAAAA 2\n--- ' >"$here/stanza_cut"
# Unchanged, one header byte, one payload byte, and cut after 150 bytes.
printf '\1' >"$here/unchanged"
printf '\3\000\040X' >"$here/patch_header"
printf '\5\000\340\377' >"$here/patch_payload"
printf '\7\000\000a\226' >"$here/cut"
