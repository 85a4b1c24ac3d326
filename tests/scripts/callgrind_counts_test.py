#!/usr/bin/env python3
"""scripts/callgrind_counts.py on dumps recorded from engine_bench's instruction pass."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "callgrind_counts.py")
SAMPLE = os.path.join(HERE, "callgrind_sample")


def run(*paths):
    done = subprocess.run([sys.executable, SCRIPT, *paths], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout, done.stderr


class CallgrindCountsTest(unittest.TestCase):
    def test_a_recorded_run_gives_its_stretch_per_signature_from_the_totals(self):
        # The folder also holds the dump at the program's end, which is no stretch
        # of ours; the stretch's summary (83961688) holds the callers' warm-up,
        # its totals (77589363) do not.
        code, out, err = run(SAMPLE)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "after_on_engine_RSA-2048_16_instructions 193973.4\n")

    def test_a_dump_without_totals_or_named_twice_fails(self):
        labelled = os.path.join(SAMPLE, "callgrind.out.4491.5")
        with tempfile.TemporaryDirectory() as root:
            cut = os.path.join(root, "cut")
            with open(labelled, encoding="utf-8") as src, open(cut, "w", encoding="utf-8") as dst:
                dst.writelines(line for line in src if not line.startswith("totals:"))
            code, out, err = run(cut)
            self.assertEqual(code, 1)
            self.assertIn("no instruction total", err)
            self.assertEqual(out, "")

            twice = os.path.join(root, "twice")
            os.mkdir(twice)
            for name in ("a", "b"):
                shutil.copy(labelled, os.path.join(twice, name))
            code, out, err = run(twice)
            self.assertEqual(code, 1)
            self.assertIn("a second dump named after_on_engine_RSA-2048_16", err)


if __name__ == "__main__":
    unittest.main()
