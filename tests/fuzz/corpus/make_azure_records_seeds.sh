#!/bin/sh
# Writes the seeds of azure_records_fuzz: a first byte naming the item record ("s", "v", "n",
# "p"), then one page of that list as the Azure Resource Manager API sends it.
set -eu
cd "$(dirname "$0")"
mkdir -p azure_records
cat >azure_records/subscriptions <<'JSON_END'
s{"value":[{"id":"/subscriptions/00000000-0000-4000-8000-000000000001","subscriptionId":"00000000-0000-4000-8000-000000000001",
 "displayName":"Prod","state":"Enabled","tenantId":"t"},{"subscriptionId":"x","state":"Disabled"}],
 "nextLink":"https://management.azure.com/subscriptions?api-version=2022-12-01&$skiptoken=1"}
JSON_END
cat >azure_records/vms <<'JSON_END'
v{"value":[{"id":"/subscriptions/s/resourceGroups/RG/providers/Microsoft.Compute/virtualMachines/web","name":"web",
 "location":"westeurope","tags":{"env":"prod","hidden-x":"1","env":"test"},
 "properties":{"osProfile":{"adminUsername":"azureuser","computerName":"web"},
  "storageProfile":{"imageReference":{"publisher":"Canonical","offer":"ubuntu-24_04-lts","sku":"server"},"osDisk":{"osType":"Linux"}},
  "networkProfile":{"networkInterfaces":[{"id":"/n/a","properties":{"primary":true}},{"id":"/n/b"}]},
  "instanceView":{"statuses":[{"code":"ProvisioningState/succeeded"},{"code":"PowerState/running"}]}}},
 ["/id","positional","loc",{},{}]],"nextLink":null}
JSON_END
cat >azure_records/nics <<'JSON_END'
n{"value":[{"id":"/n/a","properties":{"ipConfigurations":[{"name":"c","properties":{"privateIPAddress":"10.0.0.4",
 "publicIPAddress":{"id":"/ip/a"},"primary":true}},{"properties":{"primary":null}}]}},{"properties":{}}]}
JSON_END
cat >azure_records/ips <<'JSON_END'
p{"value":[{"id":"/ip/a","properties":{"ipAddress":"203.0.113.4"}},{"id":"/ip/b","properties":{}}]}
JSON_END
printf 'v{"value":[{"name":"a","name":"b"}]}' >azure_records/duplicate-key
printf 'v{"value":null}' >azure_records/null-value
printf 's{}' >azure_records/empty
