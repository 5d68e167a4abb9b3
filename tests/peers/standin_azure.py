"""The Azure Resource Manager part of the HTTPS stand-in: the subscription list and, per
subscription, the virtual machines (also with statusOnly=true), network interfaces and
public IP addresses, from ROOT/azure.json:
  {"token": "tok",                 the bearer token it accepts (any other: 401)
   "latency": 0.1,                 seconds every answer waits
   "page_size": 2,                 items per page
   "next_origin": "https://…",     where next links point (default: the public origin)
   "subscriptions": [{...}],
   "lists": {"<id>": {"virtualMachines": [...], "power": [...],
                      "networkInterfaces": [...], "publicIPAddresses": [...]}},
   "errors": {"subscriptions" | "<id>/<list>": {"status": 401, "code": "…" | "body": "…",
                                                "page": 0}},
   "bodies": {"/path?query": {"status": 200, "body": "...", "headers": {...}}}}   exact answers
A subscription without lists answers 404 SubscriptionNotFound; a wrong api-version 400.
"""
import re
import urllib.parse

import scenes

ORIGIN = "https://management.azure.com"
SUBSCRIPTIONS = "/subscriptions"
RESOURCE = re.compile(r"^/subscriptions/([^/]+)/providers/(Microsoft\.Compute/virtualMachines|"
                      r"Microsoft\.Network/networkInterfaces|Microsoft\.Network/publicIPAddresses)$")
VERSIONS = {"Microsoft.Compute/virtualMachines": "2024-07-01",
            "Microsoft.Network/networkInterfaces": "2024-05-01",
            "Microsoft.Network/publicIPAddresses": "2024-05-01"}


def _error(handler, status, code):
    scenes.send(handler, status, {"error": {"code": code, "message": "stand-in: " + code}})


def handle(handler):
    """Answers an Azure request; False when the path is not one, or no scenario is set."""
    path, _, query = handler.path.partition("?")
    match = RESOURCE.match(path)
    if path != SUBSCRIPTIONS and not match:
        return False
    scene = scenes.enter(handler, "azure.json", {"error": {
        "code": "InvalidAuthenticationToken", "message": "stand-in: InvalidAuthenticationToken"}})
    if scene is None or scene is scenes.ANSWERED:
        return scene is scenes.ANSWERED
    q = urllib.parse.parse_qs(query, keep_blank_values=True)
    page = int(q.pop("$skiptoken", ["0"])[0])
    status_only = q.pop("statusOnly", None)
    if match:
        sub, kind = match.group(1), match.group(2)
        name = kind.split("/")[1]
        if status_only is not None:
            if status_only != ["true"] or name != "virtualMachines":
                _error(handler, 400, "InvalidQueryParameterValue")
                return True
            name = "power"
        key, version = sub + "/" + name, VERSIONS[kind]
    else:
        key, version, sub = "subscriptions", "2022-12-01", None
    if q != {"api-version": [version]}:
        _error(handler, 400, "InvalidApiVersionParameter")
        return True
    error = scene.get("errors", {}).get(key)
    if error and error.get("page", 0) == page:
        if "body" in error:
            scenes.send(handler, error["status"], error["body"])
        else:
            _error(handler, error["status"], error.get("code", "Failed"))
        return True
    if sub is None:
        items = scene.get("subscriptions", [])
    else:
        lists = scene.get("lists", {}).get(sub)
        if lists is None:
            _error(handler, 404, "SubscriptionNotFound")
            return True
        items = lists.get(name, [])
    size = scene.get("page_size", 1000)
    reply = {"value": items[page * size:(page + 1) * size]}
    if (page + 1) * size < len(items) or error:
        base = scene.get("next_origin", ORIGIN) + path + "?" + query.split("&$skiptoken=")[0]
        reply["nextLink"] = base + "&$skiptoken=%d" % (page + 1)
    scenes.send(handler, 200, reply)
    return True
