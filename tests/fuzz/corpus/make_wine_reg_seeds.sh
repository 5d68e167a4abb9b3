#!/bin/sh
# Writes the seeds of wine_reg_fuzz: small user.reg texts with the value forms Wine writes,
# keys in other letter case, continued hex lines and malformed lines.
set -eu
cd "$(dirname "$0")"
mkdir -p wine_reg
printf 'WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n[Software\\\\Mobatek\\\\MobaXterm\\\\Bookmarks] 1700000000\n#time=1da0c5f2a0b1c2d\n@="default"\n"SubRep"=""\n"ImgNum"=dword:0000002a\n"web"="#109#0%%web%%22%%ann\\n"\n' >wine_reg/mobaxterm
printf '[Software\\\\Martin Prikryl\\\\WinSCP 2\\\\Sessions\\\\Prod/web%%20one] 1\n"HostName"="10.0.0.7"\n"PortNumber"=dword:000008ae\n[software\\\\martin prikryl\\\\winscp 2\\\\sessions\\\\PROD/WEB%%20ONE] 2\n"hostname"="10.0.0.8"\n' >wine_reg/winscp-case
printf '[Software\\\\A] 1\n"cyr"="\\x43b\\x44f\\x0434a"\n"octal"="a\\0b\\033\\0"\n"lone"="a\\xd800z"\n"expand"=str(2):"%%USERPROFILE%%\\\\.ssh"\n"multi"=hex(7):6c,00,69,00,00,00,\\\n  6d,00,00,00,00,00\n"bin"=hex:01,02,ff\n"big"=hex(5):00,00,00,16\n' >wine_reg/value-forms
printf '[Software\\\\B] 1\r\n"bad1"=dword:zz\r\n"bad2"="unterminated\r\ngarbage\r\n"x"=hex:0g\r\n[\\\\\\\\]\r\n[unclosed\r\n"v"=hex(7):00,\\\r\n' >wine_reg/malformed-crlf
