"""The Google Cloud part of the HTTPS stand-in: the project list of the Resource Manager API
and the aggregated instance lists of the Compute Engine API, from ROOT/google.json:
  {"token": "tok",                 the bearer token it accepts (any other: 401)
   "latency": 0.1,                 seconds every answer waits
   "page_size": 2,                 items per page (projects, or instances across scopes)
   "projects": [{...}],            the project list's items
   "projects_error": {"status": 403, "body": "..."},
   "instances": {"p": {"zones/a": [{...}], ...}},   per project, scopes in reply order
   "errors": {"p": {"status": 403, "body": "...", "page": 0}},   a project's failure
   "bodies": {"/path?query": {"status": 200, "body": "..."}}}   exact answers
A project without instances answers 404. Page tokens hold "+" and "/", so only a properly
encoded token finds its page; a wrong one answers 400.
"""
import urllib.parse

import scenes

PROJECTS = "/v1/projects"
COMPUTE = "/compute/v1/projects/"
AGGREGATED = "/aggregated/instances"


def _token(n):
    return "pg+/%d" % n


def _page(query, expected):
    """The page a request asks for, or None for a malformed query."""
    q = urllib.parse.parse_qs(query, keep_blank_values=True)
    for key, value in expected.items():
        if q.get(key) != [value]:
            return None
    if "pageToken" not in q:
        return 0
    token = q["pageToken"][0]
    if not token.startswith("pg+/"):
        return None
    return int(token[4:])


def handle(handler):
    """Answers a Google Cloud request; False when the path is not one, or no scenario is set."""
    path, _, query = handler.path.partition("?")
    if path != PROJECTS and not (path.startswith(COMPUTE) and path.endswith(AGGREGATED)):
        return False
    scene = scenes.enter(handler, "google.json", {"error": {
        "code": 401, "status": "UNAUTHENTICATED", "message": "Request had invalid authentication credentials."}})
    if scene is None or scene is scenes.ANSWERED:
        return scene is scenes.ANSWERED
    size = scene.get("page_size", 500)
    if path == PROJECTS:
        page = _page(query, {"pageSize": "500"})
        if page is None:
            scenes.send(handler, 400, {"error": {"code": 400, "status": "INVALID_ARGUMENT"}})
            return True
        error = scene.get("projects_error")
        if error:
            scenes.send(handler, error["status"], error.get("body", ""))
            return True
        items = scene.get("projects", [])
        reply = {"projects": items[page * size:(page + 1) * size]}
        if (page + 1) * size < len(items):
            reply["nextPageToken"] = _token(page + 1)
        scenes.send(handler, 200, reply)
        return True
    project = path[len(COMPUTE):-len(AGGREGATED)]
    page = _page(query, {"maxResults": "500", "returnPartialSuccess": "true"})
    if page is None:
        scenes.send(handler, 400, {"error": {"code": 400, "status": "INVALID_ARGUMENT"}})
        return True
    error = scene.get("errors", {}).get(project)
    if error and error.get("page", 0) == page:
        scenes.send(handler, error["status"], error.get("body", ""))
        return True
    scopes = scene.get("instances", {}).get(project)
    if scopes is None:
        scenes.send(handler, 404, {"error": {"code": 404, "status": "NOT_FOUND"}})
        return True
    flat = [(scope, i) for scope, instances in scopes.items() for i in instances]
    items = {}
    for scope, instance in flat[page * size:(page + 1) * size]:
        items.setdefault(scope, {"instances": []})["instances"].append(instance)
    reply = {"kind": "compute#instanceAggregatedList", "items": items}
    if (page + 1) * size < len(flat) or error:
        reply["nextPageToken"] = _token(page + 1)
    scenes.send(handler, 200, reply)
    return True
