#!/bin/sh
# Writes the seeds of cloud_page_fuzz: a first byte naming the provider ("h" Hetzner Cloud,
# "d" DigitalOcean), then a reply body of its server list.
set -eu
cd "$(dirname "$0")"
mkdir -p cloud_page
cat >cloud_page/hetzner <<'JSON_END'
h{"servers":[
 {"name":"web","status":"running","public_net":{"ipv4":{"ip":"203.0.113.1"},"ipv6":{"ip":"2001:db8::/64"}},
  "image":{"os_flavor":"ubuntu"},"labels":{"env":"prod","web":"true","backup":""},
  "datacenter":{"location":{"name":"fsn1"}}},
 {"name":"six","status":"off","public_net":{"ipv4":null,"ipv6":{"ip":"2001:db8:1:2::/64"}},"image":{"os_flavor":"unknown"}},
 {"name":"none","status":"running","public_net":{"ipv4":null,"ipv6":null}}
],"meta":{"pagination":{"page":1,"next_page":2}}}
JSON_END
cat >cloud_page/digitalocean <<'JSON_END'
d{"droplets":[
 {"name":"one","status":"active","networks":{"v4":[{"ip_address":"10.0.0.2","type":"private"},
  {"ip_address":"203.0.113.2","type":"public"}],"v6":[]},"image":{"distribution":"Rocky Linux"},
  "tags":["web","prod"],"region":{"slug":"fra1"}},
 {"name":"v6","status":"off","networks":{"v6":[{"ip_address":"2001:db8::3","type":"public"}]}},
 {"name":"private6","status":"active","networks":{"v6":[{"ip_address":"fd00::1","type":"private"}]}}
],"links":{"pages":{"next":"https://api.digitalocean.com/v2/droplets?page=2&per_page=200"}}}
JSON_END
printf 'h<html><body>Bad gateway</body></html>' >cloud_page/html
printf 'd{"droplets":[],"droplets":[]}' >cloud_page/duplicate-key
printf 'h{"servers":[],"meta":{"pagination":{"next_page":4294967296}}}' >cloud_page/big-page
