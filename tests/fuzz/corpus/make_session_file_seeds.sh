#!/bin/sh
# Writes the seeds of mobaxterm_fuzz, winscp_fuzz and securecrt_fuzz: small session files of
# the three clients covering sections, records, escapes, gateways, ports and key entries.
set -eu
cd "$(dirname "$0")"
mkdir -p mobaxterm winscp securecrt

printf '[Bookmarks]\nSubRep=Prod\\Web\nImgNum=42\nweb__DIEZE__1= #109#0%%10.0.0.5%%2222%%ann%%%%-1%%-1%%%%jump1__PIPE__jump2%%2222__PIPE__22%%admin__PIPE__root%%0%%0%%0%%_ProfileDir_\\.ssh\\id%%%%-1%%0#MobaFont%%10%%0%%0%%-1%%15#0# #-1\n' >mobaxterm/gateway
printf '[Misc]\na= #109#0%%h%%22\n[Bookmarks2]\nb= #109#0%%h%%22\n[Bookmarks_7]\r\nSubRep=\r\nsw= #98#1%%sw1%%0%%ops%%%%%%%%%%j%%22%%u%%%%%%%%_CurrentDrive_:\\k\r\nx= #5#4%%h\r\n' >mobaxterm/sections-telnet
printf '[Bookmarks_1]\nh__PTVIRG__= #109#0%%h__PERCENT__1%%+22%%__DBLQUO__u%%\n=#109#0%%h\nshort=#1#0\n' >mobaxterm/escapes

printf '\357\273\277[Configuration]\nHostName=x\n[Sessions\\My%%20Servers/web%%2Dprod]\nHostName=10.0.0.5\nPortNumber=70000\nFSProtocol=2\n[Sessions\\Default%%20Settings]\nHostName=h\n' >winscp/folders
printf '[Sessions\\]\r\nHostName= h \r\nUserName=ann%%40corp\r\nPublicKeyFile=C%%3A%%5Ckeys%%5Cid.ppk\r\nPortNumber=+2222\r\n[Sessions\\A/B/srv]\r\nHostName=h\r\nFSProtocol=5\r\n' >winscp/keys-crlf

printf 'S:"Hostname"=10.0.0.5\nS:"Username"=ann\nD:"[SSH2] Port"=000008AE\nS:"Identity Filename V2"=C:\\keys\\id_rsa::rawkey\nS:"Identity Filename"=C:\\k\n' >securecrt/ssh2
printf '\357\273\277S:"Protocol Name"=Telnet\r\nS:"Hostname"=sw1\r\nD:"Port"=00000017\r\n S:"Username"=x\r\nD:"[SSH2] Port"=1000008AE\r\n' >securecrt/telnet-crlf
printf 'S:"Hostname"=h\nS:"Protocol Name"=SSH1\nS:"Identity Filename V2"=${VDS}\\k\nD:"Port"=+zz\nS:"a"b"=c"=d\n' >securecrt/others
