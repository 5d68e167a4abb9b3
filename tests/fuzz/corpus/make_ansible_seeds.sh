#!/bin/sh
# Writes the seeds of ansible_ini_fuzz and ansible_yaml_fuzz: small inventories for the
# sections, tokens, host ranges, group trees, the YAML subset and its comments.
set -eu
cd "$(dirname "$0")"
mkdir -p ansible_ini ansible_yaml
printf 'bare ansible_host=10.0.0.9\n[web]\nweb[01:03] ansible_user=deploy ansible_port=2222\n' >ansible_ini/ranges
printf '[web:vars]\nansible_port=2200\n[prod:children]\nweb\n[prod:vars]\nansible_user=ops\n[web]\nw1 ansible_host="10.0.0.1" "a b"=c\n' >ansible_ini/groups
printf '; c\n# c\n[all:vars]\nansible_ssh_private_key_file=~/.ssh/id\n[db]\ndb[a:c].lan ansible_connection=local\nn[1:10:4]-x[a:b]\r\nh[5:1]\n' >ansible_ini/comments-crlf
printf '[a:children]\nb\n[b:children]\na\n[a]\nh\n[ungrouped]\nu ansible_host= ansible_ssh_host=x\n' >ansible_ini/cycle
printf 'all:\n  hosts:\n    web1:\n      ansible_host: 10.0.0.5\n  children:\n    db:\n      hosts:\n        db[1:3]:\n' >ansible_yaml/eight-lines
printf -- '---\nall:\n  vars:\n    ansible_user: a # c\n  hosts:\n    h: { ansible_port: 2200, x }\n    - seq\n    q:\n      ansible_user: "a#b"\n      ansible_port:22\n...\n' >ansible_yaml/subset
printf 'all:\n  children:\n    prod:\n      vars: {ansible_port: 2}\n      children:\n        web:\n          hosts:\n            w[01:02]:\n              ansible_connection: docker\n            v:\n              ansible_host: ~\n' >ansible_yaml/tree
printf 'all:\r\n\thosts:\r\n\t\th:\r\n\t\t\tansible_private_key_file: ~\r\n' >ansible_yaml/tabs-crlf
