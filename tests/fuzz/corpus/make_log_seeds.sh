#!/usr/bin/env bash
# Writes the seeds of log_search_fuzz (a steering byte for regex and case, a byte for the cut,
# the query, a line feed, then a log file) and of log_header_fuzz (a log's first line), from
# the layout the session writer uses. Run it again only to change the seeds; the files it
# writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$here/log_search" "$here/log_header"
mkdir -p "$here/log_search" "$here/log_header"

header='# Zarn session log v1 {"host":"db «main»","host_id":"h1","kind":"ssh","started":1718000000,"who":{"email":"a@b.c","name":"Анна","os_user":"anna","pc":"pc1","login":"root","local_ip":"10.0.0.2","seen_ip":"1.2.3.4"},"cloud":{"team_id":"t1"}}'
body='— db «main» · ssh · початок 2024-06-10 14:03:27 —
— хто: Анна <a@b.c> · ПК pc1 (anna) · з 10.0.0.2 (сервер бачить 1.2.3.4) · вхід root —

[14:03:28] disk error on /dev/sda
[14:03:29] a.b axb
[14:03:30] Помилка входу
[14:03:31] [повноекранна програма (vim, htop, mc…) — її екран не записується]

[14:03:40] call f(x

— кінець сесії 2024-06-10 14:05:00 —'

search() {  # search <name> <steer, octal> <cut, octal> <query>
  { printf "\\$2\\$3%s\n" "$4"; printf '%s\n%s\n' "$header" "$body"; } >"$here/log_search/$1"
}
search plain-dot 002 017 'a.b'
search regex-dot 003 101 'a.b'
search plain-bracket 000 000 '('
search regex-bracket 001 000 '('
search cyrillic-any-case 000 200 'помилка'
search anchored-empty 003 050 '^$'
search bad-repeat 001 000 'a{2,1}'
search class-repeat 001 030 '[а-я]{3,7}ка'
printf '\003\011x\r$\n%s\r\nx\r\n\r\nx' "$header" >"$here/log_search/crlf-lines"
printf '\000\177\xff\n%s\n\xff\xfe broken \xe2\x82\n' "$header" >"$here/log_search/broken-bytes"

printf '%s\n' "$header" >"$here/log_header/full"
printf '# Zarn session log v1 {"host":"local","host_id":"local:bash","kind":"local","started":0}\n' >"$here/log_header/plain"
printf '# Zarn session log v1 {"host":"x","host_id":"y","kind":"serial","started":-5,"who":null,"cloud":{}} \r\n' >"$here/log_header/null-who-trailing-blanks"
printf '# Zarn session log v1 {"host":"x","host_id":"y","kind":"ssh","started":"5"}\n' >"$here/log_header/started-as-text"
printf '# Zarn session log v1 {"host":"x","host_id":"y","kind":"ssh","started":5} more\n' >"$here/log_header/trailing-text"
printf '# Zarn session log v1 ["x","y","ssh",5,{"os_user":"u"}]\n' >"$here/log_header/as-array"
