#!/usr/bin/env python3
"""scripts/check_doc_names.py on a small tree: which names a doc gives fail."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_doc_names.py")

CODE = {
    "src/CMakeLists.txt": "foreach(module low m top)\n  add_subdirectory(${module})\nendforeach()\n",
    "src/m/CMakeLists.txt": "add_library(quillon_m a.cpp)\nforeach(check one two)\n"
                            "  add_test(NAME m_check_${check} COMMAND true)\nendforeach()\n",
    "src/m/a.hpp": "namespace quillon::m {\nstruct Thing {\n  int present_member;\n};\n"
                   "void present_function(int arg, int other);\n}  // close-behind\n",
    "src/m/a.cpp": '#include "m/a.hpp"\n#include "low/b.hpp"\n'
                   'const char* kFlag = "--present-option";\nconst char* kLogFile = "engine.log";\n',
    # A folder of the module that is a module of its own, with a README of its own.
    "src/m/sub/CMakeLists.txt": "add_library(quillon_m_sub d.hpp)\n",
    "src/m/sub/d.hpp": '#include "top/c.hpp"\n',
    "src/low/CMakeLists.txt": "add_library(quillon_low b.hpp)\n",
    "src/low/b.hpp": "int other_word;\n",
    "src/top/CMakeLists.txt": "add_library(quillon_top c.cpp)\n",
    "src/top/c.cpp": '#include "m/a.hpp"\n#include "low/b.hpp"\n',
    "src/top/c.hpp": "",
    "scripts/doc-names.allow": "# Other programs' names.\nnot_ours\nnamed_nowhere\n",
    ".gitignore": "/build/\n/tools/oracles/node_modules/\n/src/m/version.cpp\n",
    "tools/oracles/package.json": '{"dependencies": {"@scope/pkg": "1.0.0"}}\n',
    # A source a build wrote beside the module's, which git ignores: none of
    # the module's, nor code that has a name.
    "src/m/version.cpp": '#include "top/c.hpp"\nstruct GoneThing;\n',
}

# Each span the module's README gives, and whether the tree has it.
SPANS = [
    ("src/m/a.hpp", True),  # a path from the root
    ("m/a.cpp", True),  # from src/
    ("sub/d.hpp", True),  # from the doc's folder
    ("a.hpp", True),  # a file's name
    ("m/sub/", True),  # a folder
    ("m/a", True),  # the files of a stem
    ("src/m/*.cpp", True),
    ("Thing", True),
    ("quillon::m::Thing", True),
    ("Thing::present_member", True),
    ("present_function()", True),
    ("quillon::m::present_function(arg, other)", True),
    ("Thing<int>", True),
    ("close-behind", True),
    ("--present-option", True),
    ("not_ours", True),  # allowed
    ("m_check_one", True),  # a name CMake makes in a loop
    ("engine.log", True),  # a file the code writes
    ("build/ci/quillon_m", True),  # what the build makes, which git ignores
    ("tools/oracles/node_modules", True),  # the folder npm makes, which git ignores, before npm made it
    ("@scope/pkg", True),  # an npm package
    ("several words of prose", True),  # not read
    ("src/m/gone.hpp", False),
    ("tools/oracles/gone_modules", False),
    ("m/gone.cpp", False),
    ("sub/gone.hpp", False),
    ("gone.hpp", False),
    ("m/gone/", False),
    ("m/gone", False),
    ("src/m/*.py", False),
    ("GoneThing", False),
    ("quillon::m::GoneThing", False),
    ("Thing::other_word", False),  # both words exist, in two files
    ("gone_function()", False),
    ("--gone-option", False),
    ("gone-behind", False),
    ("m_check_three", False),
    ("other.log", False),
    ("@scope/gone", False),
]

README_HEAD = "# m\n\nMay include: `low`. Must not include `top`.\n\n"


def module_readme():
    lines = [f"- `{span}`" for span, _ in SPANS]
    tail = ["", "```", "`GoneInFence`", "```", "", "[a header](a.hpp), [a page](gone.md)", "",
            "an `unpaired backtick", ""]
    return README_HEAD + "\n".join(lines + tail)


def expected_lines():
    first = README_HEAD.count("\n") + 1
    missing = [first + i for i, (_, found) in enumerate(SPANS) if not found]
    text = module_readme().split("\n")
    return missing + [text.index("[a header](a.hpp), [a page](gone.md)") + 1, text.index("an `unpaired backtick") + 1]


DOCS = {
    "src/m/README.md": module_readme(),
    "src/low/README.md": "# low\n\nMay include: `m`.\n",
    "src/top/README.md": "# top\n\nMay include: `m`, fmt.\n",
    "src/m/sub/README.md": "# sub\n\nMay include: `top`.\n",
    "docs/architecture.md": "# map\n\n| folder | target | may include |\n|---|---|---|\n"
                            "| [src/top](../src/top/README.md) | `quillon_top` | m, low |\n"
                            "| `src/low` | `quillon_low` | m (none) |\n"
                            "| [src/m](../src/m/README.md) | `quillon_m` | low and below |\n"
                            "| [src/m/sub](../src/m/sub/README.md) | `quillon_m_sub` | top, `nowhere` |\n",
}


def run(*args, docs=None):
    """The check's status and report on the tree, its docs changed by `docs`."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**CODE, **DOCS, **(docs or {})}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root, *args], capture_output=True, text=True,
                              check=False)
        return done.returncode, done.stdout + done.stderr


def lines_of(report, doc):
    return sorted(int(m.group(1)) for m in re.finditer(rf"^{re.escape(doc)}:(\d+):", report, re.M))


class CheckDocNamesTest(unittest.TestCase):
    def test_each_missing_name_fails_with_its_line_and_each_found_one_passes(self):
        status, report = run("src/m/README.md")
        self.assertEqual(status, 1, report)
        self.assertEqual(lines_of(report, "src/m/README.md"), expected_lines(), report)
        self.assertIn("`Thing::other_word`: no one code file has all of Thing, other_word", report)
        self.assertIn("links to gone.md, which is no file", report)

    def test_a_whole_run_checks_each_may_include_and_the_allow_list(self):
        status, report = run()
        self.assertEqual(status, 1, report)
        # The module's own README names what it includes, and not what it must not.
        self.assertNotIn("src/m/README.md:3:", report)
        faults = [line for line in report.splitlines() if not line.startswith("src/m/README.md:")]
        self.assertEqual(faults, [
            "docs/architecture.md:6: names `m`, which no source of src/low includes",
            "docs/architecture.md:8: names `nowhere`, which is no module",
            "docs/architecture.md:8: `nowhere`: no code file has nowhere",
            "scripts/doc-names.allow:3: `named_nowhere` is given by no doc",
            "src/low/README.md:3: names `m`, which no source of src/low includes",
            "src/top/README.md:3: leaves out `low`, which src/top/c.cpp:2 includes",
        ], report)

    def test_a_sub_folder_with_a_may_include_of_its_own_is_judged_by_its_sources_alone(self):
        sub = "src/m/sub/README.md"
        status, report = run("src/m/README.md", sub, docs={sub: "# sub\n\nMay include: `low`.\n"})
        self.assertEqual(status, 1, report)
        faults = [line for line in report.splitlines() if line.startswith((f"{sub}:", "src/m/README.md:3:"))]
        self.assertEqual(faults, [
            f"{sub}:3: leaves out `top`, which src/m/sub/d.hpp:1 includes",
            f"{sub}:3: names `low`, which no source of src/m/sub includes",
        ], report)

    def test_docs_are_chosen_by_name_or_left_out(self):
        status, report = run("--except", "src/m/README.md", "src/low/README.md", "docs/architecture.md")
        self.assertEqual(status, 1, report)
        self.assertEqual(report, "src/top/README.md:3: leaves out `low`, which src/top/c.cpp:2 includes\n")
        status, report = run("--except", "src/m/README.md", "src/low/README.md", "src/top/README.md",
                             "docs/architecture.md")
        self.assertEqual((status, report), (0, ""))
        status, report = run("docs/gone.md")
        self.assertEqual(status, 2, report)
        self.assertIn("no such doc: docs/gone.md", report)


if __name__ == "__main__":
    unittest.main()
