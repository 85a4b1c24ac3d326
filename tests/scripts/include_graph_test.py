#!/usr/bin/env python3
"""scripts/include_graph.py on small trees: which folder graphs fail."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "include_graph.py")
REAL_MAP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "architecture.md")


def drawing(*lines):
    return "# map\n\n## Dependency direction\n\nText.\n\n" + "".join(f"    {line}\n" for line in lines) + \
        "\nMore text -> not drawn.\n\n## Next\n\n    x  ->  y\n"


# Every module the cycle cases name, in an order of its own.
CYCLE_CASES_MAP = drawing("low  ->  mid  ->  top", "a  ->  b  ->  c", "m  ->  p  ->  tools/t")


def run(tree, known=""):
    tree = dict(tree)
    tree.setdefault("docs/architecture.md", CYCLE_CASES_MAP)
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        known_file = os.path.join(root, "known")
        with open(known_file, "w", encoding="utf-8") as f:
            f.write(known)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root, "--known", known_file],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stderr


# A module whose root and sub-folder include each other: one library, still a cycle.
SUBFOLDER_CYCLE = {
    "src/m/a.hpp": '#include "m/sub/b.hpp"\n',
    "src/m/sub/b.hpp": '#include "m/a.hpp"\n',
}


class IncludeGraphTest(unittest.TestCase):
    def test_cycles_fail_and_name_the_including_file(self):
        cases = [
            ("a sub-folder and its module's root", SUBFOLDER_CYCLE, ["src/m", "src/m/sub"], "src/m/sub/b.hpp"),
            ("three modules in a ring", {
                "src/a/x.hpp": '#include "b/y.hpp"\n',
                "src/b/y.hpp": '#include <c/z.hpp>\n',
                "src/c/z.hpp": '#include "a/x.hpp"\n',
            }, ["src/a", "src/b", "src/c"], "src/c/z.hpp"),
            ("a relative include back up", {
                "src/p/q/r.cpp": '#include "../s.hpp"\n',
                "src/p/s.hpp": '#include "p/q/r.hpp"\n',
                "src/p/q/r.hpp": "",
            }, ["src/p", "src/p/q"], "src/p/q/r.cpp"),
            ("a tool's folders, named from the tool's root", {
                "tools/t/sim/a.cpp": '#include "sim/inner/b.hpp"\n',
                "tools/t/sim/inner/b.hpp": '#include "sim/c.hpp"\n',
                "tools/t/sim/c.hpp": "",
            }, ["tools/t/sim", "tools/t/sim/inner"], "tools/t/sim/inner/b.hpp"),
        ]
        for name, tree, folders, culprit in cases:
            with self.subTest(name):
                status, report = run(tree)
                self.assertEqual(status, 1, report)
                self.assertIn("include cycle between folders: " + ", ".join(folders), report)
                self.assertIn(culprit + " includes", report)

    def test_one_way_includes_pass(self):
        status, report = run({
            "src/low/a.hpp": '#include "a_detail.hpp"\n#include <vector>\n',
            "src/low/a_detail.hpp": '#include "low/a.hpp"\n',  # inside one folder
            "src/mid/b.hpp": '#include "low/a.hpp"\n',
            "src/mid/sub/c.cpp": '#include "mid/b.hpp"\n#include "low/a.hpp"\n',
            "src/top/d.cpp": '#include "mid/b.hpp"\n#include "missing/elsewhere.hpp"\n',
            "tests/low/t.cpp": '#include "low/a.hpp"\n',  # only src/ and tools/ are read
            "tests/low/u.hpp": '#include "tests/low/t.hpp"\n',
        })
        self.assertEqual(status, 0, report)
        self.assertEqual(report, "")

    def test_known_cycles_pass_only_inside_their_group(self):
        status, report = run(SUBFOLDER_CYCLE, known="# comment\nsrc/m src/m/sub src/other\n")
        self.assertEqual(status, 0, report)
        self.assertIn("1 known cycle", report)

        grown = dict(SUBFOLDER_CYCLE, **{"src/m/sub/b.hpp": '#include "m/a.hpp"\n#include "n/c.hpp"\n',
                                         "src/n/c.hpp": '#include "m/a.hpp"\n'})
        status, report = run(grown, known="src/m src/m/sub\n")
        self.assertEqual(status, 1, report)
        self.assertIn("include cycle between folders: src/m, src/m/sub, src/n", report)



def with_real_map(tree):
    with open(REAL_MAP, encoding="utf-8") as f:
        return dict(tree, **{"docs/architecture.md": f.read()})


class LayerOrderTest(unittest.TestCase):
    def test_an_include_against_the_layers_fails_naming_file_and_line(self):
        cases = [
            # The repository's own drawing: config sits below wire.
            ("config includes wire, by the map", with_real_map({
                "src/wire/request.hpp": '#include "config/options.hpp"\n',
                "src/config/options.hpp": '#pragma once\n#include <map>\n#include "wire/request.hpp"\n',
            }), 'src/config/options.hpp:3: includes "wire/request.hpp" of wire, which is not below config'),
            ("a sub-folder of a lower module", with_real_map({
                "src/provider/keys/k.hpp": "",
                "src/link/e2e/x.cpp": '#include "provider/keys/k.hpp"\n',
            }), 'src/link/e2e/x.cpp:1: includes "provider/keys/k.hpp" of provider, which is not below link/e2e'),
            ("an include after blank lines, named by its own line", with_real_map({
                "src/wire/request.hpp": "",
                "src/config/reader.cpp": '#include <map>\n\n\n#include "wire/request.hpp"\n',
            }), 'src/config/reader.cpp:4: includes "wire/request.hpp" of wire, which is not below config'),
            ("across the two sides", with_real_map({
                "src/sdk/zorv/z.hpp": "",
                "src/wire/w.cpp": '#include "sdk/zorv/z.hpp"\n',
            }), 'src/wire/w.cpp:1: includes "sdk/zorv/z.hpp" of sdk, which is not below wire'),
            ("a tool reaching past what it may", with_real_map({
                "src/wire/w.hpp": "",
                "tools/hsm-simulator/simulator/d.cpp": '#include "wire/w.hpp"\n',
            }), 'tools/hsm-simulator/simulator/d.cpp:1: includes "wire/w.hpp" of wire, which is not below'),
            ("two modules of one layer", {
                "docs/architecture.md": drawing("low  ->  left, right  ->  top"),
                "src/left/a.hpp": '#include "right/b.hpp"\n',
                "src/right/b.hpp": "",
            }, 'src/left/a.hpp:1: includes "right/b.hpp" of right, which is not below left'),
            ("a folder the drawing does not place", {
                "docs/architecture.md": drawing("low  ->  top"),
                "src/low/a.hpp": "",
                "src/stray/b.cpp": '#include "low/a.hpp"\n',
            }, "folder src/stray has no layer in docs/architecture.md"),
        ]
        for name, tree, fault in cases:
            with self.subTest(name):
                status, report = run(tree)
                self.assertEqual(status, 1, report)
                self.assertIn("include against the layers: " + fault, report)

    def test_includes_down_the_layers_pass(self):
        status, report = run({
            # Through several arrows, across lines, and a remark after a line.
            "docs/architecture.md": drawing("base  ->  low, side  ->  mid/*  ->  top",
                                            "         side  ->  tool/x  ->  tools/t        (a remark, -> too)"),
            "src/base/a.hpp": "",
            "src/low/b.hpp": '#include "base/a.hpp"\n',
            "src/side/c.hpp": "",
            "src/mid/inner/d.hpp": '#include "low/b.hpp"\n#include "mid/e.hpp"\n',
            "src/mid/e.hpp": "",
            "src/top/f.cpp": '#include "base/a.hpp"\n#include "mid/inner/d.hpp"\n#include "side/c.hpp"\n',
            "src/tool/x/g.hpp": '#include "side/c.hpp"\n',
            "tools/t/main.cpp": '#include "tool/x/g.hpp"\n#include "base/a.hpp"\n',
        })
        self.assertEqual(status, 0, report)
        self.assertEqual(report, "")

    def test_a_map_without_a_drawing_fails(self):
        for name, text in [("no heading", "# map\n\n    a  ->  b\n"),
                           ("a heading and nothing drawn", "## Dependency direction\n\nText only.\n")]:
            with self.subTest(name):
                status, report = run({"docs/architecture.md": text, "src/a/x.hpp": ""})
                self.assertEqual(status, 1, report)
                self.assertIn('no layers drawn under "## Dependency direction"', report)


if __name__ == "__main__":
    unittest.main()
