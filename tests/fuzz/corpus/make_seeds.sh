#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets with the real ssh-keygen. Run it again only
# to change the seeds; the files it writes are checked in.
#   certificate/: one steering byte, then a certificate blob (every key kind and CA kind)
#   known_hosts/: one byte that picks where the text is cut, then known_hosts text
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -rf "$here/certificate" "$here/known_hosts"
mkdir -p "$here/certificate" "$here/known_hosts"

key() {  # key <name> <ssh-keygen type args...>
  local name=$1; shift
  ssh-keygen -q -N '' -C "$name" -f "$work/$name" "$@"
}
key ca-ed25519 -t ed25519
key ca-ecdsa256 -t ecdsa -b 256
key ca-ecdsa384 -t ecdsa -b 384
key ca-ecdsa521 -t ecdsa -b 521
key ca-rsa -t rsa -b 2048
key host-ed25519 -t ed25519
key host-ecdsa256 -t ecdsa -b 256
key host-ecdsa521 -t ecdsa -b 521
key host-rsa -t rsa -b 2048

seed() {  # seed <file> <steer byte, octal> <ca> <subject> <ssh-keygen sign args...>
  local out=$1 steer=$2 ca=$3 subject=$4; shift 4
  ssh-keygen -q -s "$work/$ca" -I "seed $out" "$@" "$work/$subject.pub"
  { printf "\\$steer"; cut -d' ' -f2 "$work/$subject-cert.pub" | base64 -d; } >"$here/certificate/$out"
}
year=0x65920080:0x67748580
seed ed25519-by-ed25519 017 ca-ed25519 host-ed25519 -h -n db.example.com -V "$year"
seed ed25519-by-ecdsa256 016 ca-ecdsa256 host-ed25519 -h -n db.example.com,other.example.com -V always:forever
seed ed25519-by-ecdsa384 012 ca-ecdsa384 host-ed25519 -h -n db.example.com -V "$year"
seed ed25519-by-ecdsa521 010 ca-ecdsa521 host-ed25519 -h -n db.example.com -V "$year"
seed rsa-by-rsa-sha512 017 ca-rsa host-rsa -h -n db.example.com -t rsa-sha2-512 -V "$year"
seed rsa-by-rsa-sha256 013 ca-rsa host-rsa -h -n db.example.com -t rsa-sha2-256
seed ecdsa256-by-rsa-sha1 016 ca-rsa host-ecdsa256 -h -n db.example.com -t ssh-rsa -V "$year"
seed ecdsa521-by-ed25519 015 ca-ed25519 host-ecdsa521 -h -n db.example.com -O critical:zz@example.com=1 -V "$year"
seed user-ed25519 014 ca-ed25519 host-ed25519 -n alice -O force-command=/bin/true -O source-address=127.0.0.1/32
seed no-principals 006 ca-ecdsa256 host-ed25519 -h -V "$year"

pub() { cut -d' ' -f1-2 "$work/$1.pub"; }
{
  printf '\012'
  printf '# trusted keys\n[db.example.com]:22 %s\n[db.example.com]:2222 %s old\n' "$(pub host-ed25519)" "$(pub host-rsa)"
  printf '@cert-authority *.example.com,!bad.example.com %s ca\n' "$(pub ca-ed25519)"
} >"$here/known_hosts/mixed"
{
  printf '\003'
  printf '[h]:22 %s\r\n\r\n[::1]:22 %s\r\n' "$(pub host-ecdsa256)" "$(pub host-ecdsa521)"
} >"$here/known_hosts/crlf"
{
  printf '\000'
  printf '  [H.Example]:+22 %s\n[h]:22x %s\nbare %s\n[b]:22 ssh-ed25519 !!!\n' \
    "$(pub host-ed25519)" "$(pub host-ed25519)" "$(pub host-ed25519)"
} >"$here/known_hosts/odd"
