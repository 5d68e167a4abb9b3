#!/usr/bin/env python3
"""Checks the include direction of src/: main <- shell <- commands <- app <- areas <- core <- net <- util/platform.

Every folder under src/ has a layer; a file may include files of its own layer or lower ones.
Folders not named below are areas (ssh, keys, trust, agent, proxy, sessions, ...): an area may
use another area, but the folders of the areas must not include each other in a circle. A
folder's detail/ is its own: no other folder includes from it.

Prints one line per fault and exits 1; exits 0 silently on a clean tree.
Usage: check_layout.py [src-folder]
"""

import re
import sys
from pathlib import Path

BASE, NET, CORE, AREA, APP, COMMANDS, SHELL, MAIN = range(8)
LAYER_NAMES = {
    BASE: "util/platform",
    NET: "net",
    CORE: "core",
    AREA: "area",
    APP: "app",
    COMMANDS: "commands",
    SHELL: "shell",
    MAIN: "main",
}
FOLDER_LAYERS = {
    "util": BASE,
    "platform": BASE,
    "net": NET,
    # The state container, the database, the errors and the channel back to the page, the
    # runtime and the build's settings, which every area reaches.
    "core": CORE,
    # The command model the bodies register with, and the setup that places the states.
    "app": APP,
    "commands": COMMANDS,
    "shell": SHELL,
    "": MAIN,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = ("*.cpp", "*.hpp", "*.h", "*.hpp.in")


def folder_of(path: str) -> str:
    return path.split("/", 1)[0] if "/" in path else ""


def layer_of(path: str) -> int:
    return FOLDER_LAYERS.get(folder_of(path), AREA)


def describe(path: str) -> str:
    folder = folder_of(path) or "src"
    return f"{folder} ({LAYER_NAMES[layer_of(path)]})"


def includes(src: Path):
    for pattern in SOURCES:
        for file in sorted(src.rglob(pattern)):
            rel = file.relative_to(src).as_posix()
            for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if match:
                    yield rel, number, match.group(1)


def find_cycle(edges):
    """One circle in the folder graph as a list of folders, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(src: Path):
    faults = []
    edges = {}  # area folder -> area folder -> first include that makes the edge
    for rel, number, target in includes(src):
        if folder_of(target) == "" or not (src / target).exists() and not (src / (target + ".in")).exists():
            continue  # not one of ours (a generated or system header)
        where = f"src/{rel}:{number}"
        own, other = folder_of(rel), folder_of(target)
        if own != other and "/detail/" in target:
            faults.append(f"{where}: {target} is inside {other}/detail/; include {other}'s front door instead")
        if layer_of(target) > layer_of(rel):
            faults.append(f"{where}: wrong direction: {describe(rel)} includes {target} of {describe(target)}")
        if own != other and layer_of(rel) == AREA and layer_of(target) == AREA:
            edges.setdefault(own, {}).setdefault(other, f"{where} includes {target}")
    cycle = find_cycle(edges)
    if cycle:
        steps = [edges[a][b] for a, b in zip(cycle, cycle[1:])]
        faults.append("cycle between area folders: " + " -> ".join(cycle) + " (" + "; ".join(steps) + ")")
    return faults


def main():
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src")
    faults = check(src)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
