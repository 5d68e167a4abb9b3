#!/bin/sh
# Writes the seeds of gcp_page_fuzz: a first byte ("t": with a project tag), then one page of
# a project's aggregated instance list as the Compute Engine API sends it.
set -eu
cd "$(dirname "$0")"
mkdir -p gcp_page
cat >gcp_page/instances <<'JSON_END'
t{"kind":"compute#instanceAggregatedList","items":{
 "zones/us-east1-b":{"instances":[{"name":"web","status":"RUNNING",
  "zone":"https://www.googleapis.com/compute/v1/projects/p/zones/us-east1-b",
  "networkInterfaces":[{"networkIP":"10.0.0.2","accessConfigs":[{"natIP":""}]},
   {"accessConfigs":[{"natIP":"198.51.100.2"}],"ipv6AccessConfigs":[{"externalIpv6":"2001:db8::2"}]}],
  "labels":{"env":"prod","goog-ops":"x"},
  "disks":[{"boot":true,"licenses":["https://www.googleapis.com/compute/v1/projects/debian-cloud/global/licenses/debian-12"],
   "guestOsFeatures":[{"type":"VIRTIO_SCSI_MULTIQUEUE"}]}],
  "metadata":{"items":[{"key":"enable-oslogin","value":"false"},{"key":"ssh-keys","value":"\nalice:ssh-ed25519 AAAA\r\nbob:x"}]}}]},
 "zones/a":{"warning":{"code":"NO_RESULTS_ON_PAGE"}}},"nextPageToken":"a+/b"}
JSON_END
printf 'x{"items":{"z":{"instances":[{"name":"w","name":"x"}]}}}' >gcp_page/duplicate-key
printf 'x{}' >gcp_page/empty
