#!/bin/sh
# Writes the seeds of tailscale_status_fuzz: what `tailscale status --json` prints, then a NUL
# byte and what it wrote to standard error.
set -eu
cd "$(dirname "$0")"
mkdir -p tailscale_status
cat >tailscale_status/running <<'JSON_END'
{"Version": "1.60.0", "BackendState": "Running", "Self": {"HostName": "me", "Online": true},
 "Peer": {
  "n1": {"HostName": "beta", "DNSName": "beta.tail1.ts.net.", "TailscaleIPs": ["100.64.0.3"], "OS": "linux"},
  "n2": {"HostName": "alpha2", "DNSName": "alpha2.tail1.ts.net.", "TailscaleIPs": ["fd7a:115c:a1e0::2", "100.64.0.2"], "Online": true},
  "n3": {"HostName": "Alpha", "DNSName": "alpha.tail1.ts.net.", "TailscaleIPs": ["100.64.0.1"], "Online": true, "sshHostKeys": ["ssh-ed25519 AAAAC3Nz"]},
  "n4": {"HostName": "localhost", "DNSName": "pi.tail1.ts.net.", "TailscaleIPs": ["fd7a:115c:a1e0::4"], "Online": true},
  "n5": {"HostName": "exit", "DNSName": "se-sto-wg-001.mullvad.ts.net.", "TailscaleIPs": ["100.64.0.5"], "Online": true},
  "n6": {"HostName": "far", "DNSName": "far.tail1.ts.net.", "TailscaleIPs": ["100.64.0.7"], "Location": {"Country": "Sweden"}},
  "n7": {"HostName": "", "DNSName": "", "TailscaleIPs": ["fd7a:115c:a1e0::8"], "sshHostKeys": null, "Location": null}
 }}
JSON_END
printf '{"BackendState": "NeedsMachineAuth", "Peer": null}\0' >tailscale_status/needs-auth
printf '{"BackendState": "Running", "BackendState": "Stopped"}' >tailscale_status/duplicate-key
printf '\0failed to connect to local TailscaleD; it doesn'"'"'t appear to be running\n' >tailscale_status/daemon-down
printf 'Warning: \377\0  unknown flag: --json \377\n' >tailscale_status/other-error
