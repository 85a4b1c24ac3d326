#!/usr/bin/env python3
"""Folder include graph of src/ and tools/: fails on any cycle between folders.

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

Usage: include_graph.py [--root DIR] [--known FILE] [--dot] [--verbose]
Exit status: 0 without a cycle other than known ones, 1 with one.
"""

import argparse
import os
import re
import sys

SCANNED = ("src", "tools")
SUFFIXES = (".hpp", ".h", ".cpp", ".cc", ".c", ".ipp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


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
    nodes = set()
    for path in files:
        folder = os.path.dirname(path)
        nodes.add(folder)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for kind, name in INCLUDE.findall(text):
            target = resolve(files, roots, path, kind, name)
            if target is None:
                continue
            to = os.path.dirname(target)
            if to != folder:
                edges.setdefault((folder, to), (path, name))
    graph = {n: set() for n in nodes}
    for a, b in edges:
        graph[a].add(b)
        graph.setdefault(b, set())
    return graph, edges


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
    parser.add_argument("--dot", action="store_true", help="print the graph in Graphviz form")
    parser.add_argument("--verbose", action="store_true", help="show the known cycles as well")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    known = read_known(args.known if args.known is not None else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_cycles.known"))

    graph, edges = build_graph(root)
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
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
