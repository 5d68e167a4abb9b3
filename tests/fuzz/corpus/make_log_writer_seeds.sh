#!/usr/bin/env bash
# Writes the seeds of log_writer_fuzz: two bytes that pick where the output is cut, then what a
# terminal shows (CRLF, overwrites, backspaces, colours and titles, a full-screen program, a
# long line, broken UTF-8, command lines with passwords, tokens, and a private key printed by
# the real ssh-keygen). Run it again only to change the seeds; the files it writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/log_writer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$here"
mkdir -p "$here"

seed() {  # seed <name> <cut bytes, octal escapes> <printf format> [args...]
  local name=$1 cuts=$2 format=$3; shift 3
  { printf "$cuts"; printf "$format" "$@"; } >"$here/$name"
}
seed lines '\100\200' 'ab\r\ncd\r\nprogress 10%%\rprogress 20%%\r\n\r\r\nx\b\by\b\n\n\n\t\nend'
seed escapes '\060\300' '\033[1;31mred\033[0m \033]0;title\a\033]2;t\033\\x\033(B\033)0y\033[38;5;196mz\n'
seed full-screen '\020\360' 'before\n\033[?1049hvim\n~\n\033[?1049h\033[?1;47l\033[?47hx\033[?1049lafter\n'
seed broken-utf8 '\200\201' 'a\377\376b \320\266\320 \342\202\254\342\202 ok\n'
seed commands '\040\240' 'mysql -u root -psecret123 db\r\nsshpass -p hunter22! ssh h\r\ncurl -u a:b0b https://u:pw@h/\r\nsmbclient -U u%%pw\r\nopenssl -passin pass:x1\r\n'
seed tokens '\100\140' 'export T=ghp_%s AKIAIOSFODNN7EXAMPLE\r\nAuthorization: Bearer %s\r\npassword="Tr0ub4dor&3" api_key: x\r\n' \
  "$(printf 'a%.0s' $(seq 36))" "$(printf 'b%.0s' $(seq 24))"
printf '\177\377' >"$here/long-line"
head -c 9000 /dev/zero | tr '\0' 'x' >>"$here/long-line"
printf 'hunter22!\n' >>"$here/long-line"
ssh-keygen -q -t ed25519 -N '' -C seed -f "$work/k"
{ printf '\070\250$ cat k\r\n'; sed 's/$/\r/' "$work/k"; printf '$ '; } >"$here/private-key"
