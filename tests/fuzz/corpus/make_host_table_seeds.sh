#!/bin/sh
# Writes the seeds of host_table_fuzz: small host tables as spreadsheets save them (UTF-8 with
# and without a byte order mark, UTF-16LE, Windows-1252) for the delimiter, quoting, header and
# row rules.
set -eu
cd "$(dirname "$0")"
mkdir -p host_table
printf 'name,address,port,user,group,tags,protocol,key\nweb01,10.0.0.5,22,ops,Prod / Web,"nginx,debian",ssh,\nswitch1,192.168.1.2,23,,Мережа,cisco,telnet,\n' >host_table/template
printf '\357\273\277Host;HostName;User;Порт\r\nweb;10.0.0.1;ann;+2222\r\ndb;10.0.0.2 # old;;0\r\n' >host_table/bom-semicolon
{ printf '\377\376'; printf 'Назва;Адреса;Порт\r\nсервер;10.0.0.9;2200\r\n' | iconv -f UTF-8 -t UTF-16LE; printf '\000\330x'; } >host_table/utf16
printf 'name\taddress\tprotocol\tkey\nJos\351 \200\th1\ttelnet\t/k\n"q ""x"""\th2\tsftp\t/\n' >host_table/cp1252-tab
printf '\n  \nhost,ip address,Ім'"'"'я\n  "a, b" x,h,"two\nlines"\nc,h2,ab"c\n"open,h3' >host_table/quotes
