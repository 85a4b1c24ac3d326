#!/usr/bin/env python3
"""scripts/include_graph.py on small trees: which folder graphs fail."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "include_graph.py")


def run(tree, known=""):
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


if __name__ == "__main__":
    unittest.main()
