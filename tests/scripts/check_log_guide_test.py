#!/usr/bin/env python3
"""scripts/check_log_guide.py on a small tree: a guide whose lines the code
logs passes, and each change of a text, a level or a target fails with the
guide's line and where the text went."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_log_guide.py")

CODE = {
    "src/link/keep.hpp": 'inline constexpr std::string_view kKeepTarget = "quillon_provider_common::keep_alive";\n'
                         "log::Level lost_level(bool stopping) {\n"
                         "  return stopping ? log::Level::Debug : log::Level::Error;\n}\n",
    "src/link/keep.cpp": '#include "link/keep.hpp"\n'
                         "void give_up(int id, bool stopping, const Error& e) {\n"
                         '  log::warn(kKeepTarget, "CC000: Maximum keep-alive attempts have been reached for {}. "\n'
                         '            "Stopping keep-alive task.", id);\n'
                         "  log::log(stopping ? log::Level::Debug : log::Level::Error, kKeepTarget,\n"
                         '           "Keep-alive failed for {}. Internal Error: {}", id, e.to_string());\n'
                         '  log::log(lost_level(stopping), kKeepTarget, "Disconnected with server. Message: {}", e);\n'
                         '  // log::error(kKeepTarget, "A line taken out {}", id);\n'
                         "}\n",
    # A level kept in a member, whose header gives its default and whose
    # source sets it from a level function.
    "src/link/read.hpp": '#include "link/keep.hpp"\n'
                         "struct ReadFailure {\n  Error error;\n  log::Level level = log::Level::Error;\n};\n",
    "src/link/read.cpp": '#include "link/read.hpp"\n'
                         "ReadFailure failed(Error e, bool stopping) { return ReadFailure{e, lost_level(stopping)}; }\n",
    "src/link/reader.cpp": '#include "link/read.hpp"\n'
                           'constexpr std::string_view kReaderTarget = "quillon_provider_common::dispatcher::reader";\n'
                           "void log_failure(const ReadFailure& failure) {\n"
                           '  log::log(failure.level, kReaderTarget, "Failed to read response from socket. Error: {}",\n'
                           "           failure.error.to_string());\n}\n",
    # The error texts the lines print.
    "src/link/errors.def": 'QUILLON_CASE(Timeout, "Timeout trying to receive response from server", true, false)\n'
                           'QUILLON_CASE(Internal, "Internal error occurred. Error: {}", true, false, Error, inner)\n',
    # A line whose target its caller gives.
    "src/engine/front.cpp": "void report(std::string_view target, const Error& error) {\n"
                            '  log::error(target, "{}", error.to_string());\n}\n'
                            'constexpr std::string_view kFrontTarget = "quillon_openssl_engine::ec::sign";\n',
    # Not the engine's.
    "tools/other/other.cpp": 'void other() { log::error("quillon_other", "A line of another program {}", 1); }\n',
}

GUIDE = """# Guide

| level | target | line | meaning |
|---|---|---|---|
| WARN | `quillon_provider_common::keep_alive` | `CC000: Maximum keep-alive attempts have been reached for …. Stopping keep-alive task.` | given up |
| ERROR | `quillon_provider_common::keep_alive` | `Keep-alive failed for …. Internal Error: Internal error occurred. Error: Timeout trying to receive response from server` | silent |
| DEBUG | `quillon_provider_common::keep_alive` | `Keep-alive failed for …. Internal Error: …` | the stop |
| ERROR or DEBUG | `quillon_provider_common::keep_alive` | `Disconnected with server. Message: …` | lost |
| ERROR | `quillon_provider_common::dispatcher::reader` | `Failed to read response from socket. Error: …` | read |
| ERROR | `quillon_openssl_engine::ec::sign` | `Timeout trying to receive response from server` | a text alone |

A table of another kind is not read:

| code | meaning |
|---|---|
| CC000 | `CC000: A line no code logs` |
"""
GUIDE_PATH = "docs/engine-log.md"


def line_of(text):
    """The guide's line that holds `text`."""
    return next(n for n, line in enumerate(GUIDE.split("\n"), 1) if text in line)


def run(code=None, guide=GUIDE):
    """The check's status and report on the tree, its code changed by `code`."""
    with tempfile.TemporaryDirectory() as root:
        files = {**CODE, **(code or {})}
        if guide is not None:
            files[GUIDE_PATH] = guide
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True, check=False)
        return done.returncode, done.stdout + done.stderr


def edit(path, old, new):
    assert old in CODE[path], old
    return {path: CODE[path].replace(old, new)}


class CheckLogGuideTest(unittest.TestCase):
    def test_a_guide_whose_lines_the_code_logs_passes(self):
        self.assertEqual(run(), (0, ""))

    def test_each_change_of_a_text_a_level_or_a_target_fails_naming_the_guide_line(self):
        keep = "src/link/keep.cpp"
        cases = [
            ("a text reworded", edit(keep, "have been reached", "were reached"), [
                f"{GUIDE_PATH}:{line_of('CC000: Maximum')}: `CC000: Maximum keep-alive attempts have been reached for "
                "…. Stopping keep-alive task.` (WARN, `quillon_provider_common::keep_alive`): no log call of the "
                "engine prints this line"]),
            ("a level lowered", edit(keep, "log::warn(", "log::info("), [
                f"{GUIDE_PATH}:{line_of('CC000: Maximum')}: `CC000: Maximum keep-alive attempts have been reached for "
                "…. Stopping keep-alive task.` (WARN, `quillon_provider_common::keep_alive`): not at WARN: "
                "src/link/keep.cpp:3 logs it at INFO under quillon_provider_common::keep_alive"]),
            ("a level of a ?: no longer DEBUG", edit(keep, "stopping ? log::Level::Debug : log::Level::Error",
                                                      "log::Level::Error"), [
                f"{GUIDE_PATH}:{line_of('Internal Error: …')}: `Keep-alive failed for …. Internal Error: …` (DEBUG, "
                "`quillon_provider_common::keep_alive`): not at DEBUG: src/link/keep.cpp:5 logs it at ERROR under "
                "quillon_provider_common::keep_alive"]),
            # Both the call that names the function and the member it sets.
            ("a level function no longer DEBUG", edit("src/link/keep.hpp", "log::Level::Debug", "log::Level::Warn"), [
                f"{GUIDE_PATH}:{line_of('Disconnected')}: `Disconnected with server. Message: …` (ERROR or DEBUG, "
                "`quillon_provider_common::keep_alive`): not at DEBUG: src/link/keep.cpp:7 logs it at WARN or ERROR "
                "under quillon_provider_common::keep_alive"]),
            ("a member's default no longer ERROR", {
                **edit("src/link/read.hpp", "log::Level::Error", "log::Level::Info"),
                "src/link/keep.hpp": CODE["src/link/keep.hpp"].replace("log::Level::Error", "log::Level::Info")}, [
                f"{GUIDE_PATH}:{line_of('Disconnected')}: `Disconnected with server. Message: …` (ERROR or DEBUG, "
                "`quillon_provider_common::keep_alive`): not at ERROR: src/link/keep.cpp:7 logs it at DEBUG or INFO "
                "under quillon_provider_common::keep_alive",
                f"{GUIDE_PATH}:{line_of('Failed to read')}: `Failed to read response from socket. Error: …` (ERROR, "
                "`quillon_provider_common::dispatcher::reader`): not at ERROR: src/link/reader.cpp:4 logs it at DEBUG "
                "or INFO under quillon_provider_common::dispatcher::reader"]),
            ("a target renamed", edit("src/link/keep.hpp", '"quillon_provider_common::keep_alive"',
                                      '"quillon_provider_common::keep_alive_worker"'),
             [f"{GUIDE_PATH}:{line_of(text)}: `{text}` ({levels}, `quillon_provider_common::keep_alive`): not under "
              f"`quillon_provider_common::keep_alive`: src/link/keep.cpp:{at} logs it at {logged} under "
              "quillon_provider_common::keep_alive_worker"
              for text, levels, at, logged in [
                  ("CC000: Maximum keep-alive attempts have been reached for …. Stopping keep-alive task.", "WARN", 3,
                   "WARN"),
                  ("Keep-alive failed for …. Internal Error: Internal error occurred. Error: Timeout trying to receive "
                   "response from server", "ERROR", 5, "DEBUG or ERROR"),
                  ("Keep-alive failed for …. Internal Error: …", "DEBUG", 5, "DEBUG or ERROR"),
                  ("Disconnected with server. Message: …", "ERROR or DEBUG", 7, "DEBUG or ERROR")]]),
            # The text a hole prints, from an error table.
            ("an error text reworded", edit("src/link/errors.def", "Timeout trying", "Timed out trying"), [
                f"{GUIDE_PATH}:{line_of('Error: Timeout')}: `Keep-alive failed for …. Internal Error: Internal error "
                "occurred. Error: Timeout trying to receive response from server` (ERROR, "
                "`quillon_provider_common::keep_alive`): no log call of the engine prints this line",
                f"{GUIDE_PATH}:{line_of('a text alone')}: `Timeout trying to receive response from server` (ERROR, "
                "`quillon_openssl_engine::ec::sign`): no log call of the engine prints this line"]),
            # A caller's target is taken only for one the code names.
            ("a caller's target the code no longer names", edit("src/engine/front.cpp", "kFrontTarget", "kFront"), [
                f"{GUIDE_PATH}:{line_of('a text alone')}: `Timeout trying to receive response from server` (ERROR, "
                "`quillon_openssl_engine::ec::sign`): not under `quillon_openssl_engine::ec::sign`: "
                "src/engine/front.cpp:2 logs it at ERROR under a target its caller gives"]),
        ]
        for name, code, expected in cases:
            with self.subTest(name):
                status, report = run(code)
                self.assertEqual(status, 1, report)
                self.assertEqual(report.splitlines(), expected)

    def test_lines_the_engine_does_not_log_and_rows_that_are_no_rows_fail(self):
        rows = ("| ERROR | `quillon_provider_common::keep_alive` | `A line taken out …` | in a comment |\n"
                "| ERROR | `quillon_other` | `A line of another program …` | not the engine's |\n"
                "| ERROR | `quillon_openssl_engine::ec::sign` | `Disconnected with server. Message: …` | a format |\n"
                "| SEVERE | `quillon_provider_common::keep_alive` | `Disconnected with server. Message: …` | no level |\n"
                "| ERROR | quillon_provider_common::keep_alive | `Disconnected with server. Message: …` | plain |\n")
        guide = GUIDE.replace("\nA table of another kind", rows + "\nA table of another kind")
        status, report = run(guide=guide)
        self.assertEqual(status, 1, report)
        first = len(GUIDE.split("\nA table of another kind")[0].split("\n"))
        malformed = ("a row of a table of lines gives its level (ERROR, WARN, INFO, DEBUG, TRACE, or several joined by "
                     "\"or\"), its target in backticks and its line in backticks")
        self.assertEqual(report.splitlines(), [
            f"{GUIDE_PATH}:{first + 3}: {malformed}",
            f"{GUIDE_PATH}:{first + 4}: {malformed}",
            f"{GUIDE_PATH}:{first}: `A line taken out …` (ERROR, `quillon_provider_common::keep_alive`): no log call "
            "of the engine prints this line",
            f"{GUIDE_PATH}:{first + 1}: `A line of another program …` (ERROR, `quillon_other`): no log call of the "
            "engine prints this line",
            # A line's format is no text a hole of another line prints.
            f"{GUIDE_PATH}:{first + 2}: `Disconnected with server. Message: …` (ERROR, "
            "`quillon_openssl_engine::ec::sign`): not under `quillon_openssl_engine::ec::sign`: src/link/keep.cpp:7 logs "
            "it at DEBUG or ERROR under quillon_provider_common::keep_alive",
        ])
        status, report = run(guide=None)
        self.assertEqual(status, 2, report)
        self.assertIn("docs/engine-log.md is no file of the tree", report)


if __name__ == "__main__":
    unittest.main()
