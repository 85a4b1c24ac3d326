#!/usr/bin/env python3
"""Fails, naming each guide line, where the engine's log guide quotes a log
line that the engine's code does not log at the level and under the target
the guide gives.

The guide (docs/engine-log.md) quotes lines in tables whose header begins
`| level | target | line |`. In each row:

- level: ERROR, WARN, INFO, DEBUG or TRACE, or several joined by "or"
  ("ERROR or DEBUG"): the line is logged at each of them (as a line whose
  level its caller chooses is);
- target: the target in backticks, as the log line carries it;
- line: the message in backticks, with `…` for each part that varies or is
  left out. Where the code prints a text of its own into the line (an
  error's text from a .def table, a fixed text passed in), the guide may give
  that text in place of the `…`, and it is checked too.

The code's log calls are read from the sources of the engine's modules (the
files git lists; no build is needed; comments are left out):
`log::error(target, "format", …)` and its kin, and `log::log(level, …)`
whose level is `Level::X`, a `?:` of such, a call of a function returning
one (the `Level::X` of its body), a variable its function sets from those,
or a member that a header the file includes declares with a default (the
default, and the level functions that header's source calls). A level the
code does not tell (a parameter) confirms none. A target is a string or a
constant defined as one (or as another constant), looked up in the file,
then in what it includes, then anywhere; a target the caller gives is taken
for any target the code names.

A format's `{}` holes take `…`, a number, or a text that the code spells (a
string of the engine's sources or of their .def tables that is no log call's
format, holes and all, and in its quoted form "…" too); a `…` may also stand
for fixed text of the format. A piece of the line that a text would take only
by way of itself is refused: such a row fails, it never passes.

Usage:
  check_log_guide.py [--root DIR] [GUIDE]      check GUIDE (default docs/engine-log.md)
  check_log_guide.py [--root DIR] --list LEVEL  list the log calls at LEVEL and above (file:line, levels, targets, format)
Exit status: 0 when every quoted line is found, 1 when one is not (each
printed as guide:line: what is missing and where the text is logged instead,
if anywhere), 2 for a guide that is not there.
"""

import argparse
import functools
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True

GUIDE = os.path.join("docs", "engine-log.md")
# The engine's modules: everything the shared library is built of.
ENGINE_SOURCES = ("src/log/", "src/error/", "src/config/", "src/support/", "src/core/", "src/wire/",
                  "src/request_lib/", "src/link/", "src/provider/", "src/engine/")
SUFFIXES = (".cpp", ".hpp", ".def", ".h", ".c")
LEVELS = ("TRACE", "DEBUG", "INFO", "WARN", "ERROR")
ELLIPSIS = "…"
NUMBER = re.compile(r"[0-9]+(?:\.[0-9]+)?")

CALL = re.compile(r"\blog::(trace|debug|info|warn|error|log)\s*\(")
LEVEL_NAME = re.compile(r"\bLevel::(Trace|Debug|Info|Warn|Error)\b")
CONSTANT = re.compile(r"\b(k\w+)\s*=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+|[\w:]+)\s*;")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def listed_files(root):
    """Tracked files, and new ones git does not ignore."""
    done = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                          capture_output=True, check=False)
    if done.returncode != 0:
        sys.exit(f"check_log_guide: git cannot list the files of {root}: {done.stderr.decode().strip()}")
    return sorted({p for p in done.stdout.decode().split("\0") if p and os.path.isfile(os.path.join(root, p))})


LEXEME = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|"(?:[^"\\\n]|\\.)*"|(?<![\w])\'(?:[^\'\\\n]|\\.)*\'', re.S)


def blank_comments(text, strings=False):
    """The text with comments replaced by spaces (newlines kept), and the
    insides of strings and character literals too when `strings` is set: the
    same length, so that an index means the same in both."""

    def blank(piece):
        return "".join("\n" if ch == "\n" else " " for ch in piece)

    def one(found):
        piece = found.group(0)
        if piece.startswith("/"):
            return blank(piece)
        return piece[0] + blank(piece[1:-1]) + piece[-1] if strings else piece

    return LEXEME.sub(one, text)


def split_arguments(text, start):
    """The top-level arguments of the call whose "(" is at start-1, and the
    index after its ")"."""
    depth, i, n = 0, start, len(text)
    args, begin = [], start
    while i < n:
        c = text[i]
        if c in "\"'":
            if c == "'" and text[i - 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                args.append(text[begin:i].strip())
                return args, i + 1
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[begin:i].strip())
            begin = i + 1
        i += 1
    return args, n


STRING = re.compile(r'(?:u8|u|U|L)?"((?:[^"\\]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0"}


def unescape(body):
    """A C++ string literal's text."""

    def one(found):
        s = found.group(0)
        if s[1] in ESCAPES:
            return ESCAPES[s[1]]
        if s[1] in "uUx":
            return chr(int(s[2:], 16))
        return s[1:]

    return re.sub(r"\\(?:u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|x[0-9a-fA-F]{1,2}|.)", one, body)


def literal(expr):
    """The text of an expression that is string literals alone, adjacent ones
    joined (and `fmt::runtime(…)` of one); None for any other expression."""
    expr = expr.strip()
    runtime = re.fullmatch(r"fmt::runtime\((.*)\)", expr, re.S)
    if runtime:
        expr = runtime.group(1).strip()
    pieces, at = [], 0
    for found in STRING.finditer(expr):
        if expr[at:found.start()].strip():
            return None
        pieces.append(unescape(found.group(1)))
        at = found.end()
    if not pieces or expr[at:].strip():
        return None
    return "".join(pieces)


def body_after(text, at):
    """The braces-balanced body of the function whose header begins at `at`."""
    open_at = text.find("{", at)
    if open_at < 0:
        return ""
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[open_at:i + 1]
    return text[open_at:]


def enclosing_function(shape, at):
    """The text from the outermost open brace before `at` to `at` (the
    function that holds it), read in the text with strings blanked."""
    depth, outer = 0, 0
    for i in range(at):
        c = shape[i]
        if c == "{":
            if depth == 0:
                outer = i
            depth += 1
        elif c == "}":
            depth = max(0, depth - 1)
    return outer


class Code:
    """The engine's log calls and the texts its sources spell."""

    def __init__(self, root, files):
        # (path, line, levels (none when its caller gives it), targets (None
        # when its caller gives it), format (None when not a literal))
        self.calls = []
        self.texts = set()  # every string the sources and error tables spell
        sources = {}
        for path in files:
            if not (path.startswith(ENGINE_SOURCES) and path.endswith(SUFFIXES)):
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                raw = f.read()
            sources[path] = (blank_comments(raw), blank_comments(raw, strings=True))
        self.shapes = sources
        # Each file's constants; a name is looked up in the file, then in what
        # it includes, then anywhere.
        self.constants, self.file_constants, self.includes = {}, {}, {}
        for path, (text, _) in sources.items():
            own = self.file_constants.setdefault(path, {})
            for found in CONSTANT.finditer(text):
                own.setdefault(found.group(1), set()).add(found.group(2).strip())
                self.constants.setdefault(found.group(1), set()).add(found.group(2).strip())
            self.includes[path] = ["src/" + i for i in INCLUDE.findall(text)]
        self.level_functions = {}
        for _, shape in sources.values():
            for found in re.finditer(r"\bLevel\s+(\w+)\s*\([^;{)]*\)\s*(?:const\s*)?(?:noexcept\s*)?\{", shape):
                levels = set(LEVEL_NAME.findall(body_after(shape, found.start())))
                self.level_functions.setdefault(found.group(1), set()).update(levels)
        for path, (text, shape) in sorted(sources.items()):
            for found in STRING.finditer(text):
                value = unescape(found.group(1))
                if len(value) >= 3:
                    self.texts.add(value)
            for found in CALL.finditer(text):
                args, _ = split_arguments(text, found.end())
                line = text.count("\n", 0, found.start()) + 1
                kind = found.group(1)
                if kind == "log":
                    if len(args) < 3:
                        continue
                    levels = self.levels_of(args[0], text[enclosing_function(shape, found.start()):found.start()], path)
                    target, form = args[1], args[2]
                else:
                    if len(args) < 2:
                        continue
                    levels = {kind.upper()}
                    target, form = args[0], args[1]
                self.calls.append((path, line, levels, self.targets_of(target, path), literal(form)))
        # A hole prints a text of the code's own, not another log line's format.
        self.texts -= {call[4] for call in self.calls}
        # The targets the code names, for a call whose target its caller gives.
        self.target_names = set().union(*(c[3] for c in self.calls if c[3]))
        for name, values in self.constants.items():
            if name.endswith("Target"):
                for value in values:
                    self.target_names |= {v for v in [literal(value)] if v is not None}

    def levels_of(self, expr, scope, path):
        """The levels a level expression may have; none when the code does
        not say (a parameter)."""
        named = {n.upper() for n in LEVEL_NAME.findall(expr)}
        if named:
            return named
        call = re.match(r"([\w:]+)\s*\(", expr)
        if call:
            return self.function_levels(call.group(1))
        # A variable: the levels its function sets it from.
        name = expr.rsplit(".", 1)[-1].rsplit("->", 1)[-1].strip()
        found = set()
        for assigned in re.finditer(rf"\b{re.escape(name)}\b\s*(?:=|\{{|\()([^;]*)", scope):
            found |= self.named_levels(assigned.group(1))
        if found or ("." not in expr and "->" not in expr):
            return found
        # A member: the levels the headers it includes that declare it with a
        # default give (the default, and the functions their sources set it
        # with).
        for header in self.reachable(path):
            shape = self.shapes.get(header, ("", ""))[1]
            if re.search(rf"\bLevel\s+{re.escape(name)}\s*(?:=|\{{)", shape):
                for twin in (header, os.path.splitext(header)[0] + ".cpp"):
                    if twin in self.shapes:
                        found |= self.named_levels(self.shapes[twin][1])
        return found

    def reachable(self, path, depth=2):
        """The file and what it includes, to `depth` includes deep."""
        seen, frontier = {path}, [path]
        for _ in range(depth):
            frontier = [i for f in frontier for i in self.includes.get(f, []) if i not in seen]
            seen.update(frontier)
        return seen

    def function_levels(self, name):
        return {n.upper() for n in self.level_functions.get(name.rsplit("::", 1)[-1], set())}

    def named_levels(self, text):
        """The levels a piece of code names, directly or by a level function."""
        found = {n.upper() for n in LEVEL_NAME.findall(text)}
        for call in re.finditer(r"\b(\w+)\s*\(", text):
            found |= self.function_levels(call.group(1))
        return found

    def definitions(self, name, path):
        """The values a constant's name may have where `path` uses it."""
        if name in self.file_constants.get(path, {}):
            return self.file_constants[path][name], path
        for included in self.includes.get(path, []):
            if name in self.file_constants.get(included, {}):
                return self.file_constants[included][name], included
        return self.constants.get(name), path

    def targets_of(self, expr, path, seen=()):
        """The texts a target expression may be; None when it cannot be told
        (a parameter)."""
        text = literal(expr)
        if text is not None:
            return {text}
        name = expr.strip().rsplit("::", 1)[-1]
        values, where = self.definitions(name, path)
        if name in seen or values is None:
            return None
        out = set()
        for value in values:
            resolved = self.targets_of(value, where, seen + (name,))
            if resolved is None:
                return None
            out |= resolved
        return out


def tokens(form):
    """A format's pieces: its characters, and None for each hole."""
    out, at = [], 0
    for found in re.finditer(r"\{\{|\}\}|\{[^{}]*\}", form):
        out.extend(form[at:found.start()])
        piece = found.group(0)
        out.extend(piece[0]) if piece in ("{{", "}}") else out.append(None)
        at = found.end()
    out.extend(form[at:])
    return tuple(out)


@functools.lru_cache(maxsize=None)
def ends(pieces):
    """The fixed text a sequence of pieces (characters, and None or … for
    what varies) begins and ends with."""
    head = []
    for piece in pieces:
        if piece is None or piece == ELLIPSIS:
            break
        head.append(piece)
    tail = []
    for piece in reversed(pieces):
        if piece is None or piece == ELLIPSIS:
            break
        tail.append(piece)
    return "".join(head), "".join(reversed(tail))


def agree(one, other, at_end):
    """Whether two fixed ends agree as far as both go."""
    n = min(len(one), len(other))
    return one[len(one) - n:] == other[len(other) - n:] if at_end else one[:n] == other[:n]


class Matcher:
    """Whether a quoted line (with … for parts that vary) is what a format
    prints, a hole taking … or a text the code spells."""

    KEY = 3

    def __init__(self, texts):
        self.texts = [(t, tokens(t)) for t in sorted(texts)]
        self.filled, self.filling = {}, set()
        # The texts by the first and last characters of their fixed ends (""
        # for an end that is a hole, or too short a text before one). A text
        # that is one hole alone takes what the hole it fills would.
        self.buckets = {}
        for text, pieces in self.texts:
            if pieces == (None,):
                continue
            head, tail = ends(pieces)
            head = head[:self.KEY] if len(head) >= self.KEY else ""
            tail = tail[-self.KEY:] if len(tail) >= self.KEY else ""
            self.buckets.setdefault(head, {}).setdefault(tail, []).append((text, pieces))

    def matches(self, quoted, form):
        pieces = tokens(form)
        return self.compatible(quoted, pieces) and self._match(quoted, pieces)

    @staticmethod
    def compatible(quoted, pieces):
        """A cheap test that rules most formats out: the fixed ends of the
        quoted line and of the format agree."""
        q_head, q_tail = ends(quoted)
        f_head, f_tail = ends(pieces)
        if (quoted[:1] != ELLIPSIS and pieces[:1] != (None,) and not agree(q_head, f_head, False)) or (
                quoted[-1:] != ELLIPSIS and pieces[-1:] != (None,) and not agree(q_tail, f_tail, True)):
            return False
        return True

    @functools.lru_cache(maxsize=None)
    def _match(self, quoted, form):
        q, f = quoted, form
        # The fixed text after each hole, up to the next hole: where a hole's
        # text may end.
        after = {}
        for j, piece in enumerate(f):
            if piece is None:
                run = []
                for nxt in f[j + 1:]:
                    if nxt is None:
                        break
                    run.append(nxt)
                after[j] = "".join(run)
        memo, ends_for = {}, {}

        def hole_ends(j):
            # Where a hole's text may end: before its run in the quoted line,
            # or before a … that may take the run or a part of it; at the
            # line's end when the run is what is left of the format.
            if j not in ends_for:
                run, found = after[j], set()
                if not run:
                    found = set(range(len(q) + 1)) if j + 1 < len(f) else {len(q)} | {
                        k for k, c in enumerate(q) if c == ELLIPSIS}
                else:
                    at = q.find(run)
                    while at >= 0:
                        found.add(at)
                        at = q.find(run, at + 1)
                    for e, c in enumerate(q):
                        if c == ELLIPSIS:
                            found.update(e - m for m in range(min(len(run), e) + 1) if q[e - m:e] == run[:m])
                            found.add(e + 1)
                ends_for[j] = sorted(found, reverse=True)
            return ends_for[j]

        def fill_hole(i, j):
            # A … that ends the hole's text may also stand for what follows
            # the hole.
            return any(self.fills(q[i:k]) and (go(k, j + 1) or (q[k - 1] == ELLIPSIS and go(k - 1, j + 1)))
                       for k in hole_ends(j) if k > i)

        def go(i, j):
            key = (i, j)
            if key in memo:
                return memo[key]
            if i == len(q):
                result = j == len(f)
            elif j < len(f) and f[j] is None and fill_hole(i, j):
                result = True
            elif q[i] == ELLIPSIS:
                result = go(i + 1, j) or (j < len(f) and go(i, j + 1))
            else:
                result = j < len(f) and q[i] == f[j] and go(i + 1, j + 1)
            memo[key] = result
            return result

        return go(0, 0)

    def fills(self, piece):
        """Whether a piece of a quoted line may stand in a hole: … alone, a
        number, or a text the code spells (in its quoted form too)."""
        if piece in self.filled:
            return self.filled[piece]
        if piece.strip() == ELLIPSIS or NUMBER.fullmatch(piece):
            return True
        # A piece whose answer is being sought (a hole of one of its texts
        # would take it whole again, a … standing for what follows it too)
        # fills nothing there. What is found so is kept: a refusal may then
        # miss a text that fills the piece only by way of itself, which makes
        # a row fail, never pass.
        if piece in self.filling:
            return False
        self.filling.add(piece)
        tail = "" if piece[-1:] == ELLIPSIS or len(ends(piece)[1]) < self.KEY else piece[-self.KEY:]
        found = (len(piece) > 2 and piece[0] == piece[-1] == '"' and self.fills(piece[1:-1])) or any(
            self.compatible(piece, pieces) and self._match(piece, pieces)
            for _, pieces in self.candidates(piece[:self.KEY], tail))
        self.filling.discard(piece)
        self.filled[piece] = found
        return found

    @functools.lru_cache(maxsize=None)
    def candidates(self, head, tail):
        """The texts whose fixed ends may be `head` and `tail` ("": any)."""
        out = []
        for h in {"", head}:
            for t, texts in self.buckets.get(h, {}).items():
                if not tail or t in ("", tail):
                    out.extend(p for p in texts if agree(ends(p[1])[0], head, False))
        return out


ROW_HEAD = re.compile(r"^\|\s*level\s*\|\s*target\s*\|\s*line\s*\|", re.I)
CELL_CODE = re.compile(r"^`(.+)`$")


def guide_rows(text):
    """(line number, levels, target, quoted line) for each row of the guide's
    tables of lines, and (line number, problem) for each row that is not one."""
    rows, problems, in_table = [], [], False
    for number, line in enumerate(text.split("\n"), 1):
        if ROW_HEAD.match(line):
            in_table = True
            continue
        if not line.startswith("|"):
            in_table = False
            continue
        if not in_table or re.match(r"^\|[\s:|-]+\|?\s*$", line):
            continue
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
        if len(cells) < 3:
            problems.append((number, "a row of a table of lines needs a level, a target and a line"))
            continue
        levels = [w.strip().upper() for w in re.split(r"\bor\b", cells[0])]
        target, quoted = CELL_CODE.match(cells[1]), CELL_CODE.match(cells[2].replace("\\|", "|"))
        if not all(level in LEVELS for level in levels) or not target or not quoted:
            problems.append((number, "a row of a table of lines gives its level (ERROR, WARN, INFO, DEBUG, TRACE, "
                                     "or several joined by \"or\"), its target in backticks and its line in backticks"))
            continue
        rows.append((number, levels, target.group(1), quoted.group(1)))
    return rows, problems


def check(root, guide):
    path = os.path.join(root, guide)
    if not os.path.isfile(path):
        print(f"check_log_guide: {guide} is no file of the tree", file=sys.stderr)
        return 2
    with open(path, encoding="utf-8") as f:
        rows, problems = guide_rows(f.read())
    code = Code(root, listed_files(root))
    matcher = Matcher(code.texts)
    failures = [f"{guide}:{n}: {p}" for n, p in problems]
    if not rows and not problems:
        failures.append(f"{guide}: no table of lines (a header beginning | level | target | line |)")
    for number, levels, target, quoted in rows:
        # A target its caller gives is taken for any target the code names.
        def under_target(call):
            return target in call[3] if call[3] else target in code.target_names

        # The calls under the row's target and at one of its levels first, those
        # whose target is known before the others (a format that is a hole
        # alone takes long to match and seldom is the one); every call only to
        # say where a line that is not there went.
        near = sorted((c for c in code.calls if c[4] is not None and under_target(c) and set(levels) & c[2]),
                      key=lambda c: c[3] is None)
        if all(any(level in c[2] and matcher.matches(quoted, c[4]) for c in near) for level in levels):
            continue
        printing = [c for c in code.calls if c[4] is not None and matcher.matches(quoted, c[4])]
        right = [c for c in printing if under_target(c)]
        missing = [level for level in levels if not any(level in c[2] for c in right)]
        shown = f"`{quoted}` ({' or '.join(levels)}, `{target}`)"
        if not printing:
            failures.append(f"{guide}:{number}: {shown}: no log call of the engine prints this line")
            continue
        where = "; ".join(f"{p}:{n} logs it at {describe_levels(lv)} under "
                          f"{', '.join(sorted(t)) if t else 'a target its caller gives'}"
                          for p, n, lv, t, _ in printing[:4])
        what = f"not at {' or '.join(missing)}" if right else f"not under `{target}`"
        failures.append(f"{guide}:{number}: {shown}: {what}: {where}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def describe_levels(levels):
    return " or ".join(sorted(levels, key=LEVELS.index)) if levels else "a level its caller gives"


def list_calls(root, lowest):
    code = Code(root, listed_files(root))
    floor = LEVELS.index(lowest)
    for path, line, levels, targets, form in code.calls:
        if levels and max(LEVELS.index(lv) for lv in levels) < floor:
            continue
        shown_levels = "/".join(sorted(levels, key=LEVELS.index)) or "?"
        shown_targets = ",".join(sorted(targets)) if targets else "?"
        print(f"{path}:{line}\t{shown_levels}\t{shown_targets}\t{form if form is not None else '<not a literal>'}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--list", metavar="LEVEL", choices=LEVELS)
    parser.add_argument("guide", nargs="?", default=GUIDE)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if args.list:
        return list_calls(root, args.list)
    return check(root, args.guide)


if __name__ == "__main__":
    sys.exit(main())
