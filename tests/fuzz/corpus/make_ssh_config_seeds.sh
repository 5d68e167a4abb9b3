#!/bin/sh
# Writes the seeds of ssh_config_fuzz: small OpenSSH client configs for the line rules, the
# block precedence and Include (which the target answers with the text itself).
set -eu
cd "$(dirname "$0")"
mkdir -p ssh_config
printf 'Host web db\n  HostName %%h-01\n  Port 2222\n' >ssh_config/two-aliases
printf 'User ops\nHost *\n User admin\nHost web\n ProxyJump none\n ProxyJump bastion\nMatch all\n User x\nHost db\n ProxyCommand socat - TCP:%%h:%%p\n' >ssh_config/precedence
printf 'Host loop\nInclude config\n Port 0\n IdentityFile ~/.ssh/id_%%h\n CertificateFile %%d/c\n' >ssh_config/include-loop
printf 'HOST="my server"\r\n\tuser = "ann"\r\nHost =\n Port +22 # ssh\n' >ssh_config/quotes-crlf
