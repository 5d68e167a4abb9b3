#!/usr/bin/env bash
# Writes the seeds of session_resources_fuzz: outputs of the resources script as Linux prints
# them, a server without /proc, CRLF lines, broken bytes and odd df and load lines. Run it
# again only to change the seeds; the files it writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/session_resources
rm -rf "$here"
mkdir -p "$here"
printf '@stat\ncpu  2255 34 2290 22625563 6290 127 456 0 0 0\n@mem\nMemTotal:       16316412 kB\nMemFree:  1234 kB\nMemAvailable:    8000000 kB\nSwapTotal: 10 kB\nSwapFree: 20 kB\n@load\n0.52 0.58 0.59 2/1234 56789\n@up\n350735.47 234388.90\n@cpus\n8\n@net\nInter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n    lo: 1 2 3 4 5 6 7 8 9 10\n  eth0: 5000 50 0 0 0 0 0 0 7000 70 0 0 0 0 0 0\n docker0: 1 1 1 1 1 1 1 1 1 1\n@df\nFilesystem     1024-blocks      Used Available Capacity Mounted on\n/dev/sda1 102400000 51200000 51200000 50%% /\ntmpfs 10 1 9 10%% /run/user/1000\n/dev/sdb1 2048 1024 1024 50%% /mnt/my disk\n/dev/sdz 9 1 8 1%% /\n' >"$here/linux"
printf '@stat\n@mem\n@load\n1.50 1.40 1.30\n@up\n@cpus\n@net\n@df\nFilesystem 512-blocks Used Available Capacity Mounted on\n/dev/disk1s1 1000 10 990 1%% /\n' >"$here/macos"
printf '@stat\r\ncpu 10 0 5 100\r\n@load\r\nnan inf -inf\r\n@up\r\n1e400\r\n@cpus\r\n99999999999\r\n@xyz\r\ncpu 1 2 3 4\r\n' >"$here/crlf-odd"
printf '@stat\ncpu 18446744073709551615 18446744073709551615 1 1 1\n@mem\nMemTotal: 18446744073709551615 kB\nCached: 18446744073709551615\n@net\n e\xff: 18446744073709551615 0 0 0 0 0 0 0 18446744073709551615\n x: 18446744073709551615 0 0 0 0 0 0 0 1\n@df\n\xd0\xb6 1 1 1 1%% /m\xc3\n' >"$here/huge-broken"
