#!/usr/bin/env python3
"""Folder include graph of src/ and tools/: fails on a cycle between folders and
on an include against the layer order of docs/architecture.md.

A node is a directory; there is an edge A -> B when a file in A includes a file
in B. Sub-folders count as folders of their own, so provider/keys including
provider/ while provider/ includes provider/keys is a cycle even though both are
one CMake library. Every strongly connected set of folders is reported with
one cycle through it and, for each edge of that cycle, a file and the include
that make it.

Cycles that were there before this check are listed, one group of folders a
line, in scripts/include_cycles.known: a cycle whose folders all lie in one
listed group is reported as known and does not fail; any other cycle, or a
known one that reaches a folder outside its group, does. Remove a line once
its cycle is gone.

The layers are read from the drawing under "## Dependency direction" in the
map (docs/architecture.md): its indented lines, each a chain of layers joined
by "->", a layer being one or more module names joined by ",", a trailing
"(...)" a remark. A name is a folder of src/ ("link/e2e"; "sdk/*" is "sdk")
or of tools/ ("tools/web-fake") and stands for every folder below it but those
named apart. A layer may include those to its left on any line, through any
number of arrows, and nothing else: an include of another module that is not
to the left of its own fails, naming the file and line, and so does a folder
the drawing does not place. The drawing is the one place a new layer goes.

Usage: include_graph.py [--root DIR] [--known FILE] [--map FILE] [--dot] [--verbose]
Exit status: 0 without a cycle other than known ones and without an include
against the layers, 1 with one (or without a drawing to read).
"""

import argparse
import os
import re
import sys

SCANNED = ("src", "tools")
SUFFIXES = (".hpp", ".h", ".cpp", ".cc", ".c", ".ipp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
LAYER_HEADING = "## Dependency direction"


def project_files(root):
    files = {}
    for top in SCANNED:
        for directory, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    path = os.path.relpath(os.path.join(directory, name), root)
                    files[path] = None
    return files


def include_roots(root):
    # The folders the targets put on their include path: src/ for the
    # libraries, each tool's own folder for the tools.
    roots = ["src"]
    tools = os.path.join(root, "tools")
    if os.path.isdir(tools):
        roots += sorted(os.path.join("tools", t) for t in os.listdir(tools)
                        if os.path.isdir(os.path.join(tools, t)))
    return roots


def resolve(files, roots, including, kind, name):
    bases = ([os.path.dirname(including)] if kind == '"' else []) + roots
    for base in bases:
        path = os.path.normpath(os.path.join(base, name))
        if path in files:
            return path
    return None


def build_graph(root):
    files = project_files(root)
    roots = include_roots(root)
    edges = {}  # (from folder, to folder) -> (file, include text)
    crossings = []  # (file, line, include text, included file), for each include into another folder
    nodes = set()
    for path in files:
        folder = os.path.dirname(path)
        nodes.add(folder)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            kind, name = match.groups()
            target = resolve(files, roots, path, kind, name)
            if target is None:
                continue
            to = os.path.dirname(target)
            if to != folder:
                edges.setdefault((folder, to), (path, name))
                # The pattern's leading blanks may take the empty lines before
                # the include; its quote or bracket is on the include's own line.
                crossings.append((path, text.count("\n", 0, match.start(1)) + 1, name, target))
    graph = {n: set() for n in nodes}
    for a, b in edges:
        graph[a].add(b)
        graph.setdefault(b, set())
    return graph, edges, crossings


def read_layers(map_path):
    """The drawing's modules, each with the set of modules below it; None without a drawing."""
    try:
        with open(map_path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    if LAYER_HEADING not in lines:
        return None
    below = {}
    for line in lines[lines.index(LAYER_HEADING) + 1:]:
        if line.startswith("#"):
            break
        if not line.startswith("    ") or not line.strip():
            continue
        drawn = re.sub(r"\s*\([^()]*\)\s*$", "", line).strip()
        layers = [[name.strip().removesuffix("/*") for name in part.split(",")] for part in drawn.split("->")]
        for layer in layers:
            for name in layer:
                below.setdefault(name, set())
        for lower, upper in zip(layers, layers[1:]):
            for name in upper:
                below[name].update(lower)
    if not below:
        return None
    # Through any number of arrows: the closure, until nothing changes.
    changed = True
    while changed:
        changed = False
        for name, lower in below.items():
            reached = set().union(*(below[n] for n in lower)) - lower if lower else set()
            if reached:
                lower.update(reached)
                changed = True
    return below


def module_of(folder, modules):
    """The drawing's module a folder belongs to: the longest name whose folder holds it."""
    best = None
    for name in modules:
        home = name if name.startswith("tools/") else "src/" + name
        if (folder == home or folder.startswith(home + "/")) and (best is None or len(name) > len(best)):
            best = name
    return best


def layer_faults(graph, crossings, below, map_name):
    faults = []
    for folder in sorted(graph):
        if module_of(folder, below) is None:
            faults.append(f"folder {folder} has no layer in {map_name} (\"{LAYER_HEADING[3:]}\"): "
                          "put its module in the drawing")
    for path, line, name, target in sorted(crossings):
        lower = module_of(os.path.dirname(target), below)
        upper = module_of(os.path.dirname(path), below)
        if upper is None or lower is None or lower == upper or lower in below[upper]:
            continue
        faults.append(f"{path}:{line}: includes \"{name}\" of {lower}, which is not below {upper} "
                      f"in the layers of {map_name} (\"{LAYER_HEADING[3:]}\")")
    return faults


def strongly_connected(graph):
    # Tarjan's algorithm, iterative so a deep tree cannot reach the recursion limit.
    index, low, on_stack, stack, sets = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    sets.append(sorted(members))
    return sets


def one_cycle(graph, members):
    # A shortest way from the first member back to itself inside the set.
    inside = set(members)
    start = members[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in sorted(graph[node]):
            if child not in inside:
                continue
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                path.reverse()
                return path + [start]
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return [start]


def read_known(path):
    groups = []
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].split()
                if line:
                    groups.append(set(os.path.normpath(folder) for folder in line))
    return groups


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--known", help="the list of known cycles (default: scripts/include_cycles.known)")
    parser.add_argument("--map", help="the map whose drawing gives the layers (default: docs/architecture.md)")
    parser.add_argument("--dot", action="store_true", help="print the graph in Graphviz form")
    parser.add_argument("--verbose", action="store_true", help="show the known cycles as well")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    known = read_known(args.known if args.known is not None else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_cycles.known"))

    graph, edges, crossings = build_graph(root)
    if args.dot:
        print("digraph includes {")
        for a, b in sorted(edges):
            print(f'  "{a}" -> "{b}";')
        print("}")

    failed = False
    known_count = 0
    for members in strongly_connected(graph):
        is_known = any(set(members) <= group for group in known)
        failed = failed or not is_known
        known_count += is_known
        if is_known and not args.verbose:
            continue
        label = "known include cycle" if is_known else "include cycle"
        print(f"{label} between folders: {', '.join(members)}", file=sys.stderr)
        cycle = one_cycle(graph, members)
        for a, b in zip(cycle, cycle[1:]):
            path, name = edges[(a, b)]
            print(f"  {a} -> {b}: {path} includes \"{name}\"", file=sys.stderr)
    if known_count and not args.verbose:
        print(f"include_graph: {known_count} known cycle(s) left (scripts/include_cycles.known; --verbose shows them)",
              file=sys.stderr)

    map_path = args.map if args.map is not None else os.path.join(root, "docs", "architecture.md")
    map_name = os.path.relpath(map_path, root) if args.map is None else map_path
    below = read_layers(map_path)
    if below is None:
        print(f"include_graph: no layers drawn under \"{LAYER_HEADING}\" in {map_name}", file=sys.stderr)
        return 1
    for fault in layer_faults(graph, crossings, below, map_name):
        print(f"include against the layers: {fault}", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
