#!/usr/bin/env python3
"""Lists the tests whose outcome may rest on the machine's speed, for runs at
CI's shape (bench/repeat_at_ci_shape.sh).

A test is listed when it is an integration test (its program or script lives
under tests/integration), or when it lives under tests/link, tests/provider,
tests/support or tests/engine and waits on a time: its body, or a fixture or
helper of its file that it uses, sleeps, waits with a bound (wait_for,
wait_until, eventually), names a deadline, a time-out, an elapsed time or
"within", reads a clock, or sets a duration (1ms, seconds(2), ...); or a
script of those folders does so; or (with --cost) the test took at least
--slower-than seconds (1 by default) in the runs that CTest's cost file
records, which catches the tests that wait on the product's own timers (a
start-up that retries an HSM that never answers) without naming one. The
helpers are found coarsely: a fixture class or function defined outside any
test whose text waits so marks every test that names it. Generous on purpose:
a test listed that never races a clock costs ten quick runs.

  bench/timed_tests.py BUILD_DIR [--why] [--cost CTestCostData.txt [--slower-than S]]
      one ctest name a line (--why: and the reason, tab-separated)
"""
import json
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TIMED_DIRS = ("tests/link", "tests/provider", "tests/support", "tests/engine")
TIMING = re.compile(
    r"sleep_for|sleep_until|\bsleep\b|wait_for\b|wait_until\b|wait_for_\w+|eventually\(|[dD]eadline|[tT]ime_?[oO]ut|"
    r"elapsed|steady_clock|system_clock|Clock::now|[wW]ithin|"
    r"\b\d+(?:'\d+)*(?:ns|us|ms|s|min|h)\b|(?:nano|micro|milli)?seconds\(|minutes\(")
TEST_MACRO = re.compile(r"^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.M)
DEFINITION = re.compile(r"^(?:class|struct)\s+(\w+)|^[\w:<>,\s\*&]+?\b(\w+)\s*\([^;{]*\)\s*(?:const\s*)?\{", re.M)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def block_end(text, start):
    """Index just past the brace block opening at or after start."""
    i = text.index("{", start)
    depth = 0
    while i < len(text):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(text)


def tests_of(path):
    """{(suite, name): [body, fixture, names of the file's timed helpers]}."""
    text = strip_comments(path.read_text(errors="replace"))
    for header in re.findall(r'#include "tests/([\w/]+\.hpp)"', text):
        local = ROOT / "tests" / header
        if local.parent == path.parent and local.exists():
            text = strip_comments(local.read_text(errors="replace")) + "\n" + text
    tests, spans = {}, []
    for m in TEST_MACRO.finditer(text):
        end = block_end(text, m.end())
        tests[(m.group(2), m.group(3))] = [text[m.end():end], m.group(2)]
        spans.append((m.start(), end))
    rest, last = [], 0
    for start, end in spans:
        rest.append(text[last:start])
        last = end
    rest.append(text[last:])
    rest = "".join(rest)
    helpers = set()
    for m in DEFINITION.finditer(rest):
        name = m.group(1) or m.group(2)
        if not name or name in ("if", "for", "while", "switch", "return"):
            continue
        try:
            end = block_end(rest, m.end() - 1 if rest[m.end() - 1] == "{" else m.end())
        except ValueError:
            continue
        if TIMING.search(rest[m.start():end]):
            helpers.add(name)
    for test in tests.values():
        test.append(helpers)
    return tests


def why_timed(body, fixture, helpers):
    m = TIMING.search(body)
    if m:
        return "waits: " + m.group(0)
    if fixture in helpers:
        return "fixture waits: " + fixture
    for name in helpers:
        if re.search(r"\b%s\b" % re.escape(name), body):
            return "helper waits: " + name
    return None


def main():
    args = sys.argv[1:]
    build = Path(args.pop(0)).resolve()
    show_why = "--why" in args
    cost, slower = {}, 1.0
    if "--slower-than" in args:
        slower = float(args[args.index("--slower-than") + 1])
    if "--cost" in args:
        for line in Path(args[args.index("--cost") + 1]).read_text().splitlines():
            fields = line.rsplit(" ", 2)  # a name may hold spaces
            if len(fields) == 3 and fields[2].replace(".", "", 1).isdigit():
                cost[fields[0]] = float(fields[2])
    listing = json.loads(subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                                        check=True, capture_output=True, text=True).stdout)
    parsed = {}
    for t in listing["tests"]:
        name, command = t["name"], t.get("command") or []
        if any(p["name"] == "DISABLED" and p["value"] for p in t.get("properties", [])):
            continue  # a helper another test runs
        paths = [c for c in command if c.startswith(str(build) + "/tests/") or c.startswith(str(ROOT) + "/tests/")]
        # A script run through a wrapper (tests/common/in_network_namespace.sh)
        # is the test's own: the last path names it.
        program = next((Path(p) for p in reversed(paths) if "/tests/common/" not in p), None)
        if program is None:
            continue
        try:
            source_dir = program.relative_to(build) if program.is_relative_to(build) else program.relative_to(ROOT)
        except ValueError:
            continue
        source_dir = source_dir.parent.as_posix()
        if source_dir.startswith("tests/integration"):
            print(f"{name}\tintegration" if show_why else name)
            continue
        if not source_dir.startswith(TIMED_DIRS) or "-fsyntax-only" in command:
            continue
        line = (lambda why: print(f"{name}\t{source_dir}: {why}" if show_why else name))
        if cost.get(name, 0) >= slower:
            line(f"took {cost[name]:.1f} s")
            continue
        if "--gtest_filter=" not in " ".join(command):
            scripts = [Path(c) for c in command if c.endswith((".sh", ".py")) and Path(c).is_file()]
            m = next((TIMING.search(strip_comments(s.read_text())) for s in scripts), None)
            if m:
                line("script waits: " + m.group(0))
            continue
        gtest = next(c for c in command if c.startswith("--gtest_filter=")).split("=", 1)[1]
        suite, _, test = gtest.partition(".")
        suite = suite.split("/")[-1]
        test = test.split("/")[0]
        if source_dir not in parsed:
            found = {}
            for source in sorted((ROOT / source_dir).glob("*.cpp")):
                found.update(tests_of(source))
            parsed[source_dir] = found
        found = parsed[source_dir]
        if (suite, test) not in found:
            print(f"timed_tests: no source for {name} in {source_dir}", file=sys.stderr)
            continue
        body, fixture, helpers = found[(suite, test)]
        reason = why_timed(body, fixture, helpers)
        if reason:
            line(reason)


if __name__ == "__main__":
    main()
