#!/usr/bin/env bash
# Writes the seeds of remote_output_fuzz: outputs of the container listing, the OS probe, the
# tools probe and the folder finder in the shapes those scripts print (CRLF and broken bytes
# included). Run it again only to change the seeds; the files it writes are checked in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)/remote_output
rm -rf "$here"
mkdir -p "$here"
id=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
printf 'D|%s|web,alias|nginx:1.25|Up 2 hours|healthy\nD|abc|_bad|x|Up\nK default web-1 Running app,<none>\nK kube-system dns Pending\n' "$id" >"$here/containers"
printf 'DERR|permission denied while trying to connect\r\nKERR error: You must be logged in\r\n' >"$here/container-errors"
printf 'P|1|box|img\xff|Up\nPERR|\xd0\xb6\xd0\nK  ns\t pod  Running  a,b \n' >"$here/podman-broken"
printf 'OS=Debian GNU/Linux 12 (bookworm)\nID=debian\nLIKE=\nUN=Linux\nSH=bash\nT=docker\nT=git\n' >"$here/probe"
printf 'OS=  macOS 14 \xc2\xa0\r\nID=\r\nLIKE=rhel centos\r\nUN=MINGW64_NT-10.0\r\nSH=\r\n' >"$here/probe-crlf"
printf 'A=claude\r\nA=tmux\r\n  A=codex \nA= gemini\nEND\r\n' >"$here/tools"
printf '  /home/u/my project \r\n/other\n' >"$here/cwd"
