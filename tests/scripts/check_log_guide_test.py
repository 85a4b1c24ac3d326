#!/usr/bin/env python3
"""scripts/check_log_guide.py on a small tree, both ways: a guide whose lines
the code logs, and that accounts for each WARN and ERROR call of the code,
passes; each change of a text, a level or a target fails with the guide's
line and where the text went; a new WARN call, a row taken out, a level the
code now chooses otherwise as it runs, a family or a list row that holds no
call, and a call listed as unreachable that the engine reaches each fail."""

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
                         "}\n"
                         # A helper whose caller gives the level.
                         "void tell(log::Level level, int id) {\n"
                         '  log::log(level, kKeepTarget, "Keep-alive {} told", id);\n}\n',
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
    # Lines of a family, and of code nothing the engine runs names.
    "src/wire/reply.cpp": "void read_reply(int n) {\n"
                          '  log::error("qv1_marshaling::find", "Expected {} bytes of data", n);\n}\n',
    "src/provider/aes.cpp": "void aes_encrypt(int n) {\n"
                            '  log::error("quillon_provider::qv1::session::aes", "AES length {} refused", n);\n}\n',
    # The error texts the lines print.
    "src/link/errors.def": 'QUILLON_CASE(Timeout, "Timeout trying to receive response from server", true, false)\n'
                           'QUILLON_CASE(Internal, "Internal error occurred. Error: {}", true, false, Error, inner)\n',
    # A target handed on through callers: in a structure's member that a
    # braced list or a constant fills, and a parameter's default (its
    # declaration's) under which the line is not logged.
    "src/link/round.hpp": "struct Texts {\n  std::string_view target;\n  std::string_view done;\n};\n"
                          "void round_trip(const Texts& texts, int n);\n"
                          "void map_error(int n, std::string_view log_target = {});\n"
                          "void hand_on(std::string_view target, int n);\n"
                          "void sign_raw(int n);\n",
    "src/link/round.cpp": '#include "link/round.hpp"\n'
                          'const Texts kRawTexts{"quillon_provider::qv1::session::rsa_no_padding::sign", "Signed"};\n'
                          "void round_trip(const Texts& texts, int n) {\n"
                          '  log::error(texts.target, "Operation failed on the HSM. Error: {}", n);\n}\n'
                          "void map_error(int n, std::string_view log_target) {\n"
                          '  if (!log_target.empty()) log::error(log_target, "Received unexpected FirmwareError {}", n);\n'
                          "}\n"
                          'void hand_on(std::string_view target, int n) { round_trip({target, "Sent"}, n); }\n'
                          "void sign_raw(int n) {\n  round_trip(kRawTexts, n);\n  map_error(n);\n}\n",
    # A constant of one name in two namespaces: the use's own is meant.
    "src/link/two.hpp": 'namespace a {\ninline constexpr std::string_view kLogTarget = "quillon_provider::a";\n}\n'
                        'namespace b {\ninline constexpr std::string_view kLogTarget = "quillon_provider::b";\n}\n',
    "src/link/two.cpp": '#include "link/two.hpp"\nnamespace b {\n'
                        'void read_b(int n) { log::error(kLogTarget, "Reply {} unread", n); }\n}\n',
    # What the front sees declared.
    "src/link/api.hpp": '#include "link/read.hpp"\n#include "link/round.hpp"\n'
                        "void give_up(int id, bool stopping, const Error& e);\n"
                        "void tell(log::Level level, int id);\n"
                        "void log_failure(const ReadFailure& failure);\n"
                        "ReadFailure failed(Error e, bool stopping);\n"
                        "void read_reply(int n);\n"
                        "void aes_encrypt(int n);\n"
                        "void read_b(int n);\n",
    # The engine's front: what it names runs; a line whose target its
    # caller gives.
    "src/engine/front.cpp": '#include "link/api.hpp"\n'
                            "void report(std::string_view target, const Error& error) {\n"
                            '  log::error(target, "{}", error.to_string());\n}\n'
                            'constexpr std::string_view kFrontTarget = "quillon_openssl_engine::ec::sign";\n'
                            "void run(const Error& e, bool stopping) {\n"
                            "  give_up(1, stopping, e);\n"
                            "  log_failure(failed(e, stopping));\n"
                            "  read_reply(3);\n"
                            "  tell(log::Level::Info, 2);\n"
                            "  report(kFrontTarget, e);\n"
                            "  hand_on(kFrontTarget, 5);\n"
                            "  sign_raw(6);\n"
                            "  read_b(7);\n}\n",
    # Not the engine's.
    "tools/other/other.cpp": 'void other() { log::error("quillon_other", "A line of another program {}", 1); }\n',
}

CHOSEN = {
    "keep": "| `src/link/keep.cpp` | `Keep-alive failed for {}. Internal Error: {}` | "
            "`stopping ? log::Level::Debug : log::Level::Error` | DEBUG at a stop |",
    "lost": "| `src/link/keep.cpp` | `Disconnected with server. Message: {}` | `lost_level(stopping)`; "
            "`lost_level: stopping ? log::Level::Debug : log::Level::Error` | DEBUG at a stop |",
    "read": "| `src/link/reader.cpp` | `Failed to read response from socket. Error: {}` | `failure.level`; "
            "`src/link/read.hpp: log::Level level = log::Level::Error`; `src/link/read.cpp: ReadFailure failed(Error e, "
            "bool stopping) { return ReadFailure{e, lost_level(stopping)}`; "
            "`lost_level: stopping ? log::Level::Debug : log::Level::Error` | DEBUG at a stop |",
}

GUIDE = """# Guide

| level | target | line | meaning |
|---|---|---|---|
| WARN | `quillon_provider_common::keep_alive` | `CC000: Maximum keep-alive attempts have been reached for …. Stopping keep-alive task.` | given up |
| ERROR | `quillon_provider_common::keep_alive` | `Keep-alive failed for …. Internal Error: Internal error occurred. Error: Timeout trying to receive response from server` | silent |
| DEBUG | `quillon_provider_common::keep_alive` | `Keep-alive failed for …. Internal Error: …` | the stop |
| ERROR or DEBUG | `quillon_provider_common::keep_alive` | `Disconnected with server. Message: …` | lost |
| ERROR | `quillon_provider_common::dispatcher::reader` | `Failed to read response from socket. Error: …` | read |
| DEBUG | `quillon_provider_common::dispatcher::reader` | `Failed to read response from socket. Error: …` | the stop |
| ERROR | `quillon_openssl_engine::ec::sign` | `…` | a text handed in |
| ERROR | `quillon_openssl_engine::ec::sign` | `Operation failed on the HSM. Error: …` | handed on |
| ERROR | `quillon_provider::qv1::session::rsa_no_padding::sign` | `Operation failed on the HSM. Error: …` | raw |
| ERROR | `quillon_provider::b` | `Reply … unread` | a reply |

A table of another kind is not read:

| code | meaning |
|---|---|
| CC000 | `CC000: A line no code logs` |

| family | targets | what |
|---|---|---|
| Replies | `qv1_marshaling::…` | a reply not read |

| calls | why |
|---|---|
| `src/provider/aes.cpp` | no AES |

| source | printed whole | in | what |
|---|---|---|---|
| `src/engine/front.cpp` | `error.to_string()` | `report` | a text handed in |

This page holds 2 rows at INFO or DEBUG alone.

| source | line | level chosen by | when |
|---|---|---|---|
""" + "\n".join(CHOSEN.values()) + "\n"

# An error whose cases' texts its table gives, and lines that print them: one
# whose guard lets two cases through, one that prints any error's text, and a
# code that heads a line of the keep-alive's too.
SIGN_CODE = {
    "src/provider/sign_error.hpp": "struct SignErrorCases {\n"
                                   '  struct Refused { static constexpr ErrorCase row{"Refused", "The HSM refused the key", '
                                   "false, false}; };\n"
                                   '  struct Busy { static constexpr ErrorCase row{"Busy", "The device has throttled the '
                                   'request.", true, true}; };\n'
                                   '  struct Lost { static constexpr ErrorCase row{"Lost", "HSM {} is lost", true, false}; };\n'
                                   "  using List = CaseList<Refused, Busy, Lost>;\n};\n"
                                   "class SignError : public core::CaseError<SignError, SignErrorCases> {};\n"
                                   "void log_refusal(const SignError& error);\nvoid log_lost(const Error& error);\n"
                                   "void log_code(int n);\nvoid log_busy();\n",
    "src/provider/sign.cpp": '#include "provider/sign_error.hpp"\n'
                             "void log_refusal(const SignError& error) {\n"
                             "  switch (error.kind()) {\n    case SignError::Refused:\n"
                             '    case SignError::Lost: log::error(kSignTarget, "{}", error.to_string()); break;\n'
                             "    default: break;\n  }\n}\n"
                             'void log_lost(const Error& error) { log::error(kSignTarget, "Signature lost: {}", error.to_string()); }\n'
                             'void log_code(int n) { log::warn(kSignTarget, "CC000: Signature refused {} times", n); }\n'
                             # A line whose text another call's open hole may print.
                             'void log_busy() { log::error(kSignTarget, "Signature lost: The device has throttled the request."); }\n'
                             'constexpr std::string_view kSignTarget = "quillon_provider::qv1::session::ecdsa::sign";\n',
    "src/engine/sign_front.cpp": '#include "provider/sign_error.hpp"\n'
                                 "void sign_front(const SignError& s, const Error& e) {\n"
                                 "  log_refusal(s);\n  log_lost(e);\n  log_code(2);\n  log_busy();\n}\n",
}

SIGN_GUIDE = GUIDE.replace("\nA table of another kind", """
| level | target | line | meaning |
|---|---|---|---|
| ERROR | `quillon_provider::qv1::session::ecdsa::sign` | `The HSM refused the key` | refused |
| ERROR | `quillon_provider::qv1::session::ecdsa::sign` | `HSM … is lost` | lost |
| ERROR | `quillon_provider::qv1::session::ecdsa::sign` | `Signature lost: …` | open |
| ERROR | `quillon_provider::qv1::session::ecdsa::sign` | `Signature lost: The device has throttled the request.` | busy |
| WARN | `quillon_provider::qv1::session::ecdsa::sign` | `CC000: Signature refused … times` | refused often |

| level | target | line | meaning | where |
|---|---|---|---|---|
| WARN | `quillon_provider_common::keep_alive` | `CC000: Maximum keep-alive attempts have been reached for …. Stopping keep-alive task.` | given up | above |
| WARN | `quillon_provider::qv1::session::ecdsa::sign` | `CC000: Signature refused … times` | refused often | above |

A table of another kind""")

GUIDE_PATH = "docs/engine-log.md"


def line_of(text, guide=GUIDE):
    """The guide's line that holds `text`."""
    return next(n for n, line in enumerate(guide.split("\n"), 1) if text in line)


def run(code=None, guide=GUIDE, *args):
    """The check's status and report on the tree, its code changed by `code`."""
    with tempfile.TemporaryDirectory() as root:
        files = {**CODE, **(code or {})}
        if guide is not None:
            files[GUIDE_PATH] = guide
        for path, text in files.items():
            if text is None:
                continue
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root, *args], capture_output=True, text=True,
                              check=False)
        return done.returncode, done.stdout + done.stderr


def edit(path, old, new):
    assert old in CODE[path], old
    return {path: CODE[path].replace(old, new)}


def unaccounted(where, line, levels, targets, level):
    return (f"{where}: `{line}` ({levels}, {targets}): no row of {GUIDE_PATH} quotes it at {level}, and it is in no "
            "family and on no list of calls the engine cannot reach")


def unquoted_chosen(where, line, levels, targets, level):
    return (f"{where}: `{line}` ({levels}, {targets}): its level is chosen as it runs, and no row of {GUIDE_PATH} "
            f"quotes it at {level} (a stop's line is quoted at each level it may take, at DEBUG in [A stop](#a-stop))")


class CheckLogGuideTest(unittest.TestCase):
    maxDiff = None
    def test_a_guide_whose_lines_the_code_logs_and_that_accounts_for_each_fault_passes(self):
        self.assertEqual(run(), (0, ""))

    def test_each_change_of_a_text_a_level_or_a_target_fails_naming_the_guide_line(self):
        keep = "src/link/keep.cpp"
        cc000 = "CC000: Maximum keep-alive attempts were reached for {}. Stopping keep-alive task."
        cases = [
            ("a text reworded", edit(keep, "have been reached", "were reached"), [
                f"{GUIDE_PATH}:{line_of('CC000: Maximum')}: `CC000: Maximum keep-alive attempts have been reached for "
                "…. Stopping keep-alive task.` (WARN, `quillon_provider_common::keep_alive`): no log call of the "
                "engine prints this line",
                unaccounted(f"{keep}:3", cc000, "WARN", "quillon_provider_common::keep_alive", "WARN")]),
            ("a level lowered", edit(keep, "log::warn(", "log::info("), [
                f"{GUIDE_PATH}:{line_of('CC000: Maximum')}: `CC000: Maximum keep-alive attempts have been reached for "
                "…. Stopping keep-alive task.` (WARN, `quillon_provider_common::keep_alive`): not at WARN: "
                "src/link/keep.cpp:3 logs it at INFO under quillon_provider_common::keep_alive"]),
            ("a level of a ?: no longer DEBUG", edit(keep, "stopping ? log::Level::Debug : log::Level::Error",
                                                      "log::Level::Error"), [
                f"{GUIDE_PATH}:{line_of('Internal Error: …')}: `Keep-alive failed for …. Internal Error: …` (DEBUG, "
                "`quillon_provider_common::keep_alive`): not at DEBUG: src/link/keep.cpp:5 logs it at ERROR under "
                "quillon_provider_common::keep_alive",
                f"{GUIDE_PATH}:{line_of('| `src/link/keep.cpp` | `Keep-alive')}: `src/link/keep.cpp` logs no line "
                "`Keep-alive failed for {}. Internal Error: {}` that the engine can reach with a level chosen as it "
                "runs"]),
            # Both the call that names the function and the member it sets.
            ("a level function no longer DEBUG", edit("src/link/keep.hpp", "log::Level::Debug", "log::Level::Warn"), [
                f"{GUIDE_PATH}:{line_of('Disconnected')}: `Disconnected with server. Message: …` (ERROR or DEBUG, "
                "`quillon_provider_common::keep_alive`): not at DEBUG: src/link/keep.cpp:7 logs it at WARN or ERROR "
                "under quillon_provider_common::keep_alive",
                f"{GUIDE_PATH}:{line_of('| DEBUG | `quillon_provider_common::dispatcher::reader`')}: `Failed to read "
                "response from socket. Error: …` (DEBUG, "
                "`quillon_provider_common::dispatcher::reader`): not at DEBUG: src/link/reader.cpp:4 logs it at WARN "
                "or ERROR under quillon_provider_common::dispatcher::reader",
                unaccounted("src/link/keep.cpp:7", "Disconnected with server. Message: {}", "WARN or ERROR",
                            "quillon_provider_common::keep_alive", "WARN"),
                unaccounted("src/link/reader.cpp:4", "Failed to read response from socket. Error: {}", "WARN or ERROR",
                            "quillon_provider_common::dispatcher::reader", "WARN"),
                f"{GUIDE_PATH}:{line_of(CHOSEN['lost'])}: the level of `Disconnected with server. Message: {{}}` "
                "(src/link/keep.cpp:7) is chosen by `lost_level(stopping)`; `lost_level: stopping ? log::Level::Warn "
                ": log::Level::Error`, not by `lost_level(stopping)`; `lost_level: stopping ? log::Level::Debug : "
                "log::Level::Error`",
                f"{GUIDE_PATH}:{line_of(CHOSEN['read'])}: the level of `Failed to read response from socket. Error: "
                "{}` (src/link/reader.cpp:4) is chosen by `failure.level`; `src/link/read.hpp: log::Level level = "
                "log::Level::Error`; `src/link/read.cpp: ReadFailure failed(Error e, bool stopping) { return "
                "ReadFailure{e, lost_level(stopping)}`; `lost_level: stopping ? log::Level::Warn : log::Level::Error`, "
                "not by `failure.level`; `src/link/read.hpp: log::Level level = log::Level::Error`; `src/link/read.cpp: "
                "ReadFailure failed(Error e, bool stopping) { return ReadFailure{e, lost_level(stopping)}`; "
                "`lost_level: stopping ? log::Level::Debug : log::Level::Error`"]),
            ("a member's default no longer ERROR", {
                **edit("src/link/read.hpp", "log::Level::Error", "log::Level::Info"),
                "src/link/keep.hpp": CODE["src/link/keep.hpp"].replace("log::Level::Error", "log::Level::Info")}, [
                f"{GUIDE_PATH}:{line_of('Disconnected')}: `Disconnected with server. Message: …` (ERROR or DEBUG, "
                "`quillon_provider_common::keep_alive`): not at ERROR: src/link/keep.cpp:7 logs it at DEBUG or INFO "
                "under quillon_provider_common::keep_alive",
                f"{GUIDE_PATH}:{line_of('Failed to read')}: `Failed to read response from socket. Error: …` (ERROR, "
                "`quillon_provider_common::dispatcher::reader`): not at ERROR: src/link/reader.cpp:4 logs it at DEBUG "
                "or INFO under quillon_provider_common::dispatcher::reader",
                f"{GUIDE_PATH}:{line_of(CHOSEN['lost'])}: the level of `Disconnected with server. Message: {{}}` "
                "(src/link/keep.cpp:7) is chosen by `lost_level(stopping)`; `lost_level: stopping ? log::Level::Debug "
                ": log::Level::Info`, not by `lost_level(stopping)`; `lost_level: stopping ? log::Level::Debug : "
                "log::Level::Error`",
                f"{GUIDE_PATH}:{line_of(CHOSEN['read'])}: the level of `Failed to read response from socket. Error: "
                "{}` (src/link/reader.cpp:4) is chosen by `failure.level`; `src/link/read.hpp: log::Level level = "
                "log::Level::Info`; `src/link/read.cpp: ReadFailure failed(Error e, bool stopping) { return "
                "ReadFailure{e, lost_level(stopping)}`; `lost_level: stopping ? log::Level::Debug : log::Level::Info`, "
                "not by `failure.level`; `src/link/read.hpp: log::Level level = log::Level::Error`; `src/link/read.cpp: "
                "ReadFailure failed(Error e, bool stopping) { return ReadFailure{e, lost_level(stopping)}`; "
                "`lost_level: stopping ? log::Level::Debug : log::Level::Error`",
                unquoted_chosen("src/link/keep.cpp:7", "Disconnected with server. Message: {}", "DEBUG or INFO",
                                "quillon_provider_common::keep_alive", "INFO"),
                unquoted_chosen("src/link/reader.cpp:4", "Failed to read response from socket. Error: {}",
                                "DEBUG or INFO", "quillon_provider_common::dispatcher::reader", "INFO")]),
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
                  ("Disconnected with server. Message: …", "ERROR or DEBUG", 7, "DEBUG or ERROR")]] +
             [unaccounted(f"{keep}:{at}", line, levels, "quillon_provider_common::keep_alive_worker", level)
              for at, line, levels, level in [
                  (3, "CC000: Maximum keep-alive attempts have been reached for {}. Stopping keep-alive task.", "WARN",
                   "WARN"),
                  (5, "Keep-alive failed for {}. Internal Error: {}", "DEBUG or ERROR", "ERROR"),
                  (7, "Disconnected with server. Message: {}", "DEBUG or ERROR", "ERROR")]] +
             [unquoted_chosen(f"{keep}:{at}", line, "DEBUG or ERROR", "quillon_provider_common::keep_alive_worker",
                              "DEBUG")
              for at, line in [(5, "Keep-alive failed for {}. Internal Error: {}"),
                               (7, "Disconnected with server. Message: {}")]]),
            # The text a hole prints, from an error table.
            ("an error text reworded", edit("src/link/errors.def", "Timeout trying", "Timed out trying"), [
                f"{GUIDE_PATH}:{line_of('Error: Timeout')}: `Keep-alive failed for …. Internal Error: Internal error "
                "occurred. Error: Timeout trying to receive response from server` (ERROR, "
                "`quillon_provider_common::keep_alive`): no log call of the engine prints this line",
                unaccounted("src/link/keep.cpp:5", "Keep-alive failed for {}. Internal Error: {}", "DEBUG or ERROR",
                            "quillon_provider_common::keep_alive", "ERROR")]),
        ]
        for name, code, expected in cases:
            with self.subTest(name):
                status, report = run(code)
                self.assertEqual(status, 1, report)
                self.assertEqual(report.splitlines(), expected)

    def test_a_new_fault_a_row_taken_out_or_a_level_chosen_otherwise_fails(self):
        keep = "src/link/keep.cpp"
        lines = GUIDE.split("\n")
        without_row = "\n".join(line for line in lines if "CC000: Maximum" not in line)
        without_read_row = "\n".join(line for line in lines if not line.startswith("| ERROR | `quillon_provider_common::dispatcher::reader`"))
        cases = [
            ("a new WARN call", edit(keep, "  // log::error(kKeepTarget", '  log::warn(kKeepTarget, "A new line {}", '
                                                                          'id);\n  // log::error(kKeepTarget'), None, [
                unaccounted(f"{keep}:8", "A new line {}", "WARN", "quillon_provider_common::keep_alive", "WARN")]),
            ("a row taken out", None, without_row, [
                unaccounted(f"{keep}:3", "CC000: Maximum keep-alive attempts have been reached for {}. Stopping "
                            "keep-alive task.", "WARN", "quillon_provider_common::keep_alive", "WARN")]),
            # The row of a level chosen as the code runs is needed at each
            # fault level it may take.
            ("the ERROR row of a line whose level is chosen as it runs taken out", None, without_read_row, [
                unaccounted("src/link/reader.cpp:4", "Failed to read response from socket. Error: {}", "DEBUG or ERROR",
                            "quillon_provider_common::dispatcher::reader", "ERROR")]),
            # The same two levels, each chosen at the other's time.
            ("a ?: reversed", edit(keep, "stopping ? log::Level::Debug : log::Level::Error",
                                   "stopping ? log::Level::Error : log::Level::Debug"), None, [
                f"{GUIDE_PATH}:{line_of(CHOSEN['keep'])}: the level of `Keep-alive failed for {{}}. Internal Error: "
                "{}` (src/link/keep.cpp:5) is chosen by `stopping ? log::Level::Error : log::Level::Debug`, not by "
                "`stopping ? log::Level::Debug : log::Level::Error`"]),
            ("a level function reversed", edit("src/link/keep.hpp", "stopping ? log::Level::Debug : log::Level::Error",
                                               "stopping ? log::Level::Error : log::Level::Debug"), None, [
                f"{GUIDE_PATH}:{line_of(CHOSEN['lost'])}: the level of `Disconnected with server. Message: {{}}` "
                "(src/link/keep.cpp:7) is chosen by `lost_level(stopping)`; `lost_level: stopping ? log::Level::Error "
                ": log::Level::Debug`, not by `lost_level(stopping)`; `lost_level: stopping ? log::Level::Debug : "
                "log::Level::Error`",
                f"{GUIDE_PATH}:{line_of(CHOSEN['read'])}: the level of `Failed to read response from socket. Error: "
                "{}` (src/link/reader.cpp:4) is chosen by `failure.level`; `src/link/read.hpp: log::Level level = "
                "log::Level::Error`; `src/link/read.cpp: ReadFailure failed(Error e, bool stopping) { return "
                "ReadFailure{e, lost_level(stopping)}`; `lost_level: stopping ? log::Level::Error : log::Level::Debug`, "
                "not by `failure.level`; `src/link/read.hpp: log::Level level = log::Level::Error`; `src/link/read.cpp: "
                "ReadFailure failed(Error e, bool stopping) { return ReadFailure{e, lost_level(stopping)}`; "
                "`lost_level: stopping ? log::Level::Debug : log::Level::Error`"]),
            # A helper taking a level: its callers' levels are read.
            ("a helper's caller passing WARN", edit("src/engine/front.cpp", "tell(log::Level::Info, 2)",
                                                    "tell(log::Level::Warn, 2)"), None, [
                unaccounted("src/engine/front.cpp:10 (through src/link/keep.cpp:11)", "Keep-alive {} told", "WARN",
                            "quillon_provider_common::keep_alive", "WARN")]),
            ("a helper's caller choosing as it runs", edit(
                "src/engine/front.cpp", "tell(log::Level::Info, 2)",
                "tell(stopping ? log::Level::Debug : log::Level::Info, 2)"), None, [
                "src/engine/front.cpp:10 (through src/link/keep.cpp:11): the level of `Keep-alive {} told` is chosen as "
                "it runs, by `level from src/engine/front.cpp: stopping ? log::Level::Debug : log::Level::Info`: no "
                f"row of {GUIDE_PATH}'s table of chosen levels reads it",
                # Its rows below WARN are asked for too.
                *(unquoted_chosen("src/engine/front.cpp:10 (through src/link/keep.cpp:11)", "Keep-alive {} told",
                                  "DEBUG or INFO", "quillon_provider_common::keep_alive", level)
                  for level in ("DEBUG", "INFO"))]),
            ("a new call whose level is chosen as it runs", edit(
                keep, "  // log::error(kKeepTarget",
                '  log::log(stopping ? log::Level::Debug : log::Level::Info, kKeepTarget, "Told {}", id);\n'
                "  // log::error(kKeepTarget"), None, [
                "src/link/keep.cpp:8: the level of `Told {}` is chosen as it runs, by `stopping ? log::Level::Debug : "
                f"log::Level::Info`: no row of {GUIDE_PATH}'s table of chosen levels reads it",
                *(unquoted_chosen("src/link/keep.cpp:8", "Told {}", "DEBUG or INFO",
                                  "quillon_provider_common::keep_alive", level) for level in ("DEBUG", "INFO"))]),
        ]
        for name, code, guide, expected in cases:
            with self.subTest(name):
                status, report = run(code, guide if guide is not None else GUIDE)
                self.assertEqual(status, 1, report)
                self.assertEqual(report.splitlines(), expected)

    def test_families_and_the_calls_the_engine_cannot_reach_hold_what_they_say(self):
        aes = "src/provider/aes.cpp"
        family_line = line_of("| Replies |")
        list_line = line_of("| `src/provider/aes.cpp` |")
        cases = [
            # A family holds the calls under its targets, no other.
            ("a family's call under another target", edit("src/wire/reply.cpp", '"qv1_marshaling::find"',
                                                          '"quillon_wire::find"'), None, [
                unaccounted("src/wire/reply.cpp:2", "Expected {} bytes of data", "ERROR", "quillon_wire::find",
                            "ERROR"),
                f"{GUIDE_PATH}:{family_line}: the family \"Replies\" holds no WARN or ERROR call of the engine that no "
                "row quotes"]),
            # The engine comes to name a listed call's function.
            ("a listed call the engine reaches", edit("src/engine/front.cpp", "read_reply(3);",
                                                      "read_reply(3);\n  aes_encrypt(4);"), None, [
                f"{GUIDE_PATH}:{list_line}: {aes}:2: `AES length {{}} refused` (ERROR, "
                "quillon_provider::qv1::session::aes) is listed as a call the engine cannot reach, but the engine "
                f"reaches it: aes_encrypt ({aes}:1) <- run (src/engine/front.cpp:5) <- the engine's front"]),
            # A family holds only lines no row quotes: so a row taken out fails.
            ("a family that holds a row's line", None, GUIDE.replace(
                "`qv1_marshaling::…` |", "`qv1_marshaling::…`, `quillon_provider_common::dispatcher::…` |"), [
                f"{GUIDE_PATH}:{family_line}: src/link/reader.cpp:4: `Failed to read response from socket. Error: {{}}` "
                "(DEBUG or ERROR, quillon_provider_common::dispatcher::reader) is quoted by the row at line "
                f"{line_of('| ERROR | `quillon_provider_common::dispatcher::reader`')} and is in this family too: a "
                "family holds the lines no row quotes (`!target` leaves a target out)"]),
            ("a list row that holds no call", {aes: None}, None, [
                f"{GUIDE_PATH}:{list_line}: {aes}: no WARN or ERROR call of the engine is there"]),
            # Unreachable, but not listed: it needs its row, family or list row.
            ("an unreachable call not listed", None, GUIDE.replace("| `src/provider/aes.cpp` | no AES |\n", ""), [
                unaccounted(f"{aes}:2", "AES length {} refused", "ERROR", "quillon_provider::qv1::session::aes",
                            "ERROR") + " (the engine cannot reach it: list its source with the reason)"]),
            ("a function of a source listed alone", None,
             GUIDE.replace("`src/provider/aes.cpp` |", "`src/provider/aes.cpp:aes_decrypt` |"), [
                unaccounted(f"{aes}:2", "AES length {} refused", "ERROR", "quillon_provider::qv1::session::aes",
                            "ERROR") + " (the engine cannot reach it: list its source with the reason)",
                f"{GUIDE_PATH}:{list_line}: {aes}:aes_decrypt: no WARN or ERROR call of the engine is there"]),
        ]
        for name, code, guide, expected in cases:
            with self.subTest(name):
                status, report = run(code, guide if guide is not None else GUIDE)
                self.assertEqual(status, 1, report)
                self.assertEqual(report.splitlines(), expected)
        # A target left out of the family, it passes.
        self.assertEqual(run(guide=GUIDE.replace("`qv1_marshaling::…` |", "`qv1_marshaling::…`, "
                                                 "`quillon_provider_common::dispatcher::…`, but "
                                                 "`!quillon_provider_common::dispatcher::reader` |")), (0, ""))
        # Listed with the function's name alone, it passes.
        self.assertEqual(run(guide=GUIDE.replace("`src/provider/aes.cpp` |", "`src/provider/aes.cpp:aes_encrypt` |")),
                         (0, ""))

    def test_a_target_is_read_through_its_callers_and_one_not_read_fails(self):
        handed = "src/engine/front.cpp:12 (through src/link/round.cpp:9, src/link/round.cpp:4)"
        raw_row = line_of("| `quillon_provider::qv1::session::rsa_no_padding::sign` | `Operation failed")
        cases = [
            # A line that is only what varies quotes a format of holes alone.
            ("a new line under a target whose row is only `…`", edit(
                "src/engine/front.cpp", "  sign_raw(6);\n",
                '  sign_raw(6);\n  log::error(kFrontTarget, "The HSM caught fire while signing");\n'), None, [
                unaccounted("src/engine/front.cpp:14", "The HSM caught fire while signing", "ERROR",
                            "quillon_openssl_engine::ec::sign", "ERROR")]),
            ("a row of only `…` under a target with no such format", None, GUIDE.replace(
                "| ERROR | `quillon_openssl_engine::ec::sign` | `…` |",
                "| ERROR | `quillon_provider::qv1::session::rsa_no_padding::sign` | `…` |"), [
                f"{GUIDE_PATH}:{line_of('| `…` |')}: `…` (ERROR, `quillon_provider::qv1::session::rsa_no_padding::"
                "sign`): not under `quillon_provider::qv1::session::rsa_no_padding::sign`: src/engine/front.cpp:11 "
                "(through src/engine/front.cpp:3) logs it at ERROR under quillon_openssl_engine::ec::sign",
                unaccounted("src/engine/front.cpp:11 (through src/engine/front.cpp:3)", "{}", "ERROR",
                            "quillon_openssl_engine::ec::sign", "ERROR"),
                # The table of lines printed whole then names a call no such row claims.
                f"{GUIDE_PATH}:{line_of('| `src/engine/front.cpp` | `error.to_string()`')}: `src/engine/front.cpp` has no call "
                "more in `report` that prints `error.to_string()` whole under a row of `…` alone"]),
            # The member a braced list or a constant gives, by the structure's
            # order: the texts after the target are read as the targets.
            ("a structure's members in another order", edit(
                "src/link/round.hpp", "  std::string_view target;\n  std::string_view done;\n",
                "  std::string_view done;\n  std::string_view target;\n"), None, [
                f"{GUIDE_PATH}:{row}: `Operation failed on the HSM. Error: …` (ERROR, `{target}`): not under "
                f"`{target}`: src/link/round.cpp:9 (through src/link/round.cpp:4) logs it at ERROR under Sent; "
                "src/link/round.cpp:11 (through src/link/round.cpp:4) logs it at ERROR under Signed"
                for row, target in [(line_of("handed on"), "quillon_openssl_engine::ec::sign"),
                                    (raw_row, "quillon_provider::qv1::session::rsa_no_padding::sign")]] + [
                unaccounted(f"src/link/round.cpp:{at} (through src/link/round.cpp:4)",
                            "Operation failed on the HSM. Error: {}", "ERROR", target, "ERROR")
                for at, target in [(9, "Sent"), (11, "Signed")]]),
            ("a row under the namespace's constant that the use does not mean", None,
             GUIDE.replace("`quillon_provider::b` | `Reply", "`quillon_provider::a` | `Reply"), [
                f"{GUIDE_PATH}:{line_of('a reply')}: `Reply … unread` (ERROR, `quillon_provider::a`): not under "
                "`quillon_provider::a`: src/link/two.cpp:3 logs it at ERROR under quillon_provider::b",
                unaccounted("src/link/two.cpp:3", "Reply {} unread", "ERROR", "quillon_provider::b", "ERROR")]),
            # A default read empty logs nothing only under its `if`.
            ("the line logged under a target left empty", edit(
                "src/link/round.cpp", "if (!log_target.empty()) log::error(", "log::error("), None, [
                unaccounted("src/link/round.cpp:12 (through src/link/round.cpp:7)",
                            "Received unexpected FirmwareError {}", "ERROR", '""', "ERROR")]),
            ("a caller's target the check cannot read", edit(
                "src/engine/front.cpp", "hand_on(kFrontTarget, 5)", "hand_on(target_for(e), 5)"), None, [
                f"{GUIDE_PATH}:{line_of('handed on')}: `Operation failed on the HSM. Error: …` (ERROR, "
                "`quillon_openssl_engine::ec::sign`): not under `quillon_openssl_engine::ec::sign`: "
                f"{handed} logs it at ERROR under a target the check cannot read; src/link/round.cpp:11 (through "
                "src/link/round.cpp:4) logs it at ERROR under quillon_provider::qv1::session::rsa_no_padding::sign",
                f"{handed}: `Operation failed on the HSM. Error: {{}}` (ERROR, a target the check cannot read): the "
                "check cannot read its target: `target_for(e)` is no text, constant or parameter the check reads; "
                "log under a constant, or have each caller pass one"]),
            ("a helper whose target no call gives", edit("src/engine/front.cpp", "  report(kFrontTarget, e);\n", ""),
             None, [
                f"{GUIDE_PATH}:{line_of(row)}: `{quoted}` (ERROR, `quillon_openssl_engine::ec::sign`): not under "
                "`quillon_openssl_engine::ec::sign`: src/engine/front.cpp:3 logs it at ERROR under a target the check "
                "cannot read" for row, quoted in [("| `…` |", "…")]] + [
                "src/engine/front.cpp:3: `{}` (ERROR, a target the check cannot read): the check cannot read its "
                "target: no call of `report` gives it; log under a constant, or have each caller pass one",
                f"{GUIDE_PATH}:{line_of('| `src/engine/front.cpp` | `error.to_string()`')}: `src/engine/front.cpp` has no call "
                "more in `report` that prints `error.to_string()` whole under a row of `…` alone"]),
        ]
        for name, code, guide, expected in cases:
            with self.subTest(name):
                status, report = run(code, guide if guide is not None else GUIDE)
                self.assertEqual(status, 1, report)
                self.assertEqual(report.splitlines(), expected)

    def test_the_lists_say_what_accounts_for_each_call(self):
        status, report = run(None, GUIDE, "--list", "WARN")
        self.assertEqual(status, 0, report)
        self.assertEqual(report.splitlines()[-1], "# 10 calls that may log at WARN or ERROR (9 the engine can reach): 8 in "
                                                  "rows, 1 in families, 1 on the list of calls the engine cannot reach, "
                                                  "0 accounted for by none")
        status, report = run(None, GUIDE, "--list-levels")
        self.assertEqual((status, report.splitlines()), (0, [row.rsplit(" | ", 1)[0] + " |" for row in CHOSEN.values()]))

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

    def test_rows_below_warn_and_lines_printed_whole_are_held_to_the_code(self):
        told = "| INFO | `quillon_provider_common::keep_alive` | `Keep-alive … told` | told |"
        stop_row = "| DEBUG | `quillon_provider_common::dispatcher::reader` |"
        with_info = GUIDE.replace("| a reply |\n", "| a reply |\n" + told + "\n").replace(
            "holds 2 rows", "holds 3 rows")
        self.assertEqual(run(None, with_info), (0, ""))
        count_line = line_of("rows at INFO or DEBUG alone")
        whole_line = line_of("| `src/engine/front.cpp` | `error.to_string()`")
        front = "src/engine/front.cpp"
        cases = [
            # A helper's text, or a second call of a listed one, under a row of `…` alone.
            ("a helper's text printed whole under a row of `…` alone", edit(
                front, '  log::error(target, "{}", error.to_string());\n',
                '  log::error(target, "{}", error.to_string());\n  log::error(target, "{}", describe(error));\n'),
             GUIDE, [
                f"{front}:4: `{{}}` (ERROR, quillon_openssl_engine::ec::sign) prints `describe(error)` whole in "
                f"`report`, which the row at line {line_of('| a text handed in |')} (`…`) stands for: 1 calls of "
                f"{front} print it so there and the table of lines printed whole lists 0; quote its text in a row of "
                "its own, or list it there"]),
            ("a second call printing the same text whole", edit(
                front, '  log::error(target, "{}", error.to_string());\n',
                '  log::error(target, "{}", error.to_string());\n  log::error(target, "{}", error.to_string());\n'),
             GUIDE, [
                f"{front}:4: `{{}}` (ERROR, quillon_openssl_engine::ec::sign) prints `error.to_string()` whole in "
                f"`report`, which the row at line {line_of('| a text handed in |')} (`…`) stands for: 2 calls of "
                f"{front} print it so there and the table of lines printed whole lists 1; quote its text in a row of "
                "its own, or list it there"]),
            ("an entry of the table of lines printed whole twice", None,
             GUIDE.replace("| a text handed in |\n\n", "| a text handed in |\n"
                           "| `src/engine/front.cpp` | `error.to_string()` | `report` | again |\n\n"), [
                f"{GUIDE_PATH}:{whole_line + 1}: `{front}` has no call more in `report` that prints "
                "`error.to_string()` whole under a row of `…` alone"]),
            # Rows below WARN: taken out or added, twice, or of a call the engine cannot reach.
            ("an INFO row taken out", None, with_info.replace(told + "\n", ""), [
                f"{GUIDE_PATH}:{count_line}: says it holds 3 rows at INFO or DEBUG alone, and it holds 2: a row taken "
                "out or added is told here"]),
            ("the stop's DEBUG row taken out", None,
             "\n".join(line for line in GUIDE.split("\n") if not line.startswith(stop_row)).replace(
                 "holds 2 rows", "holds 1 rows"), [
                unquoted_chosen("src/link/reader.cpp:4", "Failed to read response from socket. Error: {}",
                                "DEBUG or ERROR", "quillon_provider_common::dispatcher::reader", "DEBUG")]),
            ("an INFO row twice", None, with_info.replace(told, told + "\n" + told).replace("holds 3", "holds 4"),
             [f"{GUIDE_PATH}:{line_of(told, with_info) + i}: `Keep-alive … told` (INFO, "
              "`quillon_provider_common::keep_alive`): each line it quotes is quoted by the row at line "
              f"{line_of(told, with_info) + 1 - i} too (src/engine/front.cpp:10 (through src/link/keep.cpp:11)), so "
              "it could be taken out unnoticed: quote a line of its own, or make one row of them" for i in (0, 1)]),
            ("an INFO row of a call the engine cannot reach", edit(
                "src/provider/aes.cpp", "AES length {} refused\", n);\n",
                'AES length {} refused", n);\n  log::info("quillon_provider::qv1::session::aes", "AES done");\n'),
             with_info.replace(told, told + "\n| INFO | `quillon_provider::qv1::session::aes` | `AES done` | done |")
             .replace("holds 3", "holds 4"), [
                f"{GUIDE_PATH}:{line_of(told, with_info) + 1}: `AES done` (INFO, "
                "`quillon_provider::qv1::session::aes`): it claims no line: it quotes a call the engine cannot reach "
                "(src/provider/aes.cpp:3)"]),
            # At a fault's level too.
            ("an ERROR row of a call the engine cannot reach", None,
             GUIDE.replace("| a reply |\n", "| a reply |\n"
                           "| ERROR | `quillon_provider::qv1::session::aes` | `AES length … refused` | refused |\n"), [
                f"{GUIDE_PATH}:{line_of('| a reply |') + 1}: `AES length … refused` (ERROR, "
                "`quillon_provider::qv1::session::aes`): it claims no line: it quotes a call the engine cannot reach "
                "(src/provider/aes.cpp:2)"]),
        ]
        for name, code, guide, expected in cases:
            with self.subTest(name):
                status, report = run(code, guide)
                self.assertEqual(status, 1, report)
                self.assertEqual(report.splitlines(), expected)

    def test_a_call_printed_whole_in_the_place_of_another_that_prints_the_same_fails(self):
        # Three calls of one source print the same text, two of them under the
        # row of `…` alone: one in each function, the one in `note` under its
        # `if`. The third, at INFO, no row claims.
        front = "src/engine/front.cpp"
        code = edit(front, "void run(const Error& e, bool stopping) {\n",
                    "void note(const Error& error, bool lost) {\n"
                    "  if (lost) {\n"
                    '    log::error(kFrontTarget, "{}", error.to_string());\n'
                    "  } else {\n"
                    '    log::info(kFrontTarget, "{}", error.to_string());\n'
                    "  }\n}\n"
                    "void run(const Error& e, bool stopping) {\n  note(e, stopping);\n")
        note_row = "| `src/engine/front.cpp` | `error.to_string()` | `note`, under `if (lost)` | a lost one |"
        guide = GUIDE.replace("| a text handed in |\n\n", "| a text handed in |\n" + note_row + "\n\n")
        self.assertEqual(run(code, guide), (0, ""))
        text = code[front]
        report_error = '  log::error(target, "{}", error.to_string());'
        if_error = '    log::error(kFrontTarget, "{}", error.to_string());\n  } else {\n'
        else_info = '  } else {\n    log::info(kFrontTarget, "{}", error.to_string());'
        report_line, note_line = line_of("`report` | a text handed in", guide), line_of(note_row, guide)
        whole_row = line_of("| a text handed in |", guide)
        sign = "quillon_openssl_engine::ec::sign"

        def unlisted(at, place, found, listed):
            return (f"{front}:{at}: `{{}}` (ERROR, {sign}) prints `error.to_string()` whole {place}, which the row at "
                    f"line {whole_row} (`…`) stands for: {found} calls of {front} print it so there and the table of "
                    f"lines printed whole lists {listed}; quote its text in a row of its own, or list it there")

        def no_call(number, place):
            return (f"{GUIDE_PATH}:{number}: `{front}` has no call more {place} that prints `error.to_string()` whole "
                    "under a row of `…` alone")

        cases = [
            # The count of the source's calls stays, each time.
            ("the listed call of one function swapped for the other's", {front: text.replace(
                report_error, report_error.replace("log::error", "log::info")).replace(
                else_info, else_info.replace("log::info", "log::error"))}, guide, [
                unlisted(10, "in `note`, under `else`", 1, 0),
                no_call(report_line, "in `report`")]),
            ("the listed call swapped for the one under another guard", {front: text.replace(
                if_error, if_error.replace("log::error", "log::info")).replace(
                else_info, else_info.replace("log::info", "log::error"))}, guide, [
                unlisted(10, "in `note`, under `else`", 1, 0),
                no_call(note_line, "in `note`, under `if (lost)`,")]),
            ("the listing moved to the call under another guard", code, guide.replace(
                "`note`, under `if (lost)`", "`note`, under `else`"), [
                unlisted(8, "in `note`, under `if (lost)`", 1, 0),
                no_call(note_line, "in `note`, under `else`,")]),
            ("the listing moved to the other function", code, guide.replace(
                "`note`, under `if (lost)`", "`report`"), [
                unlisted(8, "in `note`, under `if (lost)`", 1, 0),
                no_call(note_line, "in `report`")]),
            ("a row that names no function", code, guide.replace("`note`, under `if (lost)`", "under `if (lost)`"), [
                f"{GUIDE_PATH}:{note_line}: a row of the lines printed whole gives its source, what its line's holes "
                "print and the function that holds the call, each in backticks, then the guard around the call where "
                "there is one (`f`, under `if (…)`)",
                unlisted(8, "in `note`, under `if (lost)`", 1, 0)]),
        ]
        for name, changed, changed_guide, expected in cases:
            with self.subTest(name):
                status, report = run(changed, changed_guide)
                self.assertEqual(status, 1, report)
                self.assertEqual(report.splitlines(), expected)

    def test_each_line_a_call_prints_is_claimed_by_a_row_of_its_own(self):
        status, report = run(SIGN_CODE, SIGN_GUIDE)
        self.assertEqual((status, report), (0, ""))
        # Taken out one at a time, each WARN or ERROR row fails, those whose
        # line another row's `…` would match and the index's included.
        lines = SIGN_GUIDE.split("\n")
        rows = [n for n, line in enumerate(lines) if line.startswith(("| WARN ", "| ERROR "))]
        self.assertEqual(len(rows), 15)
        for n in rows:
            with self.subTest(lines[n]):
                status, report = run(SIGN_CODE, "\n".join(lines[:n] + lines[n + 1:]))
                self.assertEqual(status, 1, report)
        sign = "quillon_provider::qv1::session::ecdsa::sign"
        refused, throttled = line_of("`The HSM refused", SIGN_GUIDE), "The device has throttled the request."
        cases = [
            # A text the call's guard never lets through, though the error has it.
            ("a text the call never prints there", SIGN_GUIDE.replace(
                "`The HSM refused the key`", f"`{throttled}`"), [
                f"{GUIDE_PATH}:{refused}: `{throttled}` (ERROR, `{sign}`): src/provider/sign.cpp:5 prints there only "
                "`The HSM refused the key`; `HSM … is lost`",
                f"src/provider/sign.cpp:5: `{{}}` (ERROR, {sign}) prints `The HSM refused the key` at ERROR: no row of "
                f"{GUIDE_PATH} quotes that line (the rows at lines {refused + 1} quote its others; a `…` that stands "
                "for a text the code tells there quotes none)"]),
            # Beside the rows of the told texts, a `…` would quote them all.
            ("a row whose … stands for told texts", SIGN_GUIDE.replace(
                "`HSM … is lost` | lost |", f"`HSM … is lost` | lost |\n| ERROR | `{sign}` | `…` | any |"), [
                f"{GUIDE_PATH}:{refused + 2}: `…` (ERROR, `{sign}`): it claims no line: its `…` stands for the error's "
                "text that src/provider/sign.cpp:5 prints, which the code tells: quote each such text in a row of its "
                "own"]),
            # An open hole: a row that quotes a text in it beside the row that
            # quotes the line exactly, then beside another such row.
            ("a text in an open hole beside the exact row", SIGN_GUIDE.replace(
                "| open |", "| open |\n| ERROR | `" + sign + "` | `Signature lost: Timeout trying to receive response "
                "from server` | timed out |"), [
                f"{GUIDE_PATH}:{refused + 3}: `Signature lost: Timeout trying to receive response from server` (ERROR, "
                f"`{sign}`): it claims no line: each line it quotes is claimed by a row that quotes it more closely"]),
            ("two texts in an open hole", SIGN_GUIDE.replace(
                "`Signature lost: …` | open |", "`Signature lost: Timeout trying to receive response from server` | "
                "timed out |\n| ERROR | `" + sign + "` | `Signature lost: Internal error occurred. Error: …` | inner |"), [
                f"{GUIDE_PATH}:{refused + 2 + i}: `Signature lost: {text}` (ERROR, `{sign}`): each line it quotes is "
                f"quoted by the row at line {refused + 3 - i} too (src/provider/sign.cpp:9), so it could be taken out "
                "unnoticed: quote a line of its own, or make one row of them"
                for i, text in enumerate(["Timeout trying to receive response from server",
                                          "Internal error occurred. Error: …"])]),
            # A `…` for the line's own words quotes no line of it: beside the
            # row that quotes it, and in its place.
            ("a row whose … stands for the line's own words", SIGN_GUIDE.replace(
                "| refused often |\n\n", "| refused often |\n| WARN | `" + sign + "` | `CC000: Signature …` | loose |\n\n"), [
                f"{GUIDE_PATH}:{refused + 5}: `CC000: Signature …` (WARN, `{sign}`): it claims no line: its `…` "
                "stands for words of the line's own: quote them, with `…` for what varies alone"]),
            ("only such a row", SIGN_GUIDE.replace("`CC000: Signature refused … times` | refused often |\n\n",
                                                   "`CC000: Signature …` | loose |\n\n"), [
                f"src/provider/sign.cpp:10: `CC000: Signature refused {{}} times` (WARN, {sign}): no row of "
                f"{GUIDE_PATH} quotes it at WARN, and it is in no family and on no list of calls the engine cannot "
                "reach",
                f"{GUIDE_PATH}:{refused + 4}: `CC000: Signature …` (WARN, `{sign}`): it claims no line: its `…` "
                "stands for words of the line's own: quote them, with `…` for what varies alone"]),
            # The index quotes each line of a code that heads several, no other.
            ("a line of a code that heads one", SIGN_GUIDE.replace(
                "| given up | above |", "| given up | above |\n| ERROR | `quillon_provider::b` | `Reply … unread` | a "
                "reply | above |"), [
                f"{GUIDE_PATH}:{line_of('| a reply | above |', SIGN_GUIDE.replace('| given up | above |', '| given up | above |' + chr(10) + '| ERROR | `quillon_provider::b` | `Reply … unread` | a reply | above |'))}: "
                "the index of codes quotes a line whose code heads no other line of the engine (src/link/two.cpp:3): "
                "quote it in its own section"]),
        ]
        for name, guide, expected in cases:
            with self.subTest(name):
                status, report = run(SIGN_CODE, guide)
                self.assertEqual(status, 1, report)
                self.assertEqual(report.splitlines(), expected)
        # One row whose `…` stands for the hole quotes every told text.
        generic = SIGN_GUIDE.replace("| ERROR | `" + sign + "` | `HSM … is lost` | lost |\n", "").replace(
            "`The HSM refused the key` | refused |", "`…` | refused or lost |").replace(
            "| `src/engine/front.cpp` | `error.to_string()` | `report` | a text handed in |",
            "| `src/engine/front.cpp` | `error.to_string()` | `report` | a text handed in |\n"
            "| `src/provider/sign.cpp` | `error.to_string()` | `log_refusal`, under `case SignError::Refused: "
            "case SignError::Lost:` | a refusal, or a lost HSM |")
        self.assertEqual(run(SIGN_CODE, generic), (0, ""))


if __name__ == "__main__":
    unittest.main()
