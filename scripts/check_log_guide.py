#!/usr/bin/env python3
"""Reads the engine's log guide against the engine's code, both ways: fails,
naming each guide line or source line, where the guide quotes a line that
the code does not log at the level and under the target the guide gives, or
where the code logs at WARN or ERROR a line the guide does not account for.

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

The other way, every log call of the engine's modules that may log at WARN or
ERROR is accounted for, at each of those levels it may take:

- by a row of such a table at that level whose target and line it logs;
- by a family: a row of a table whose header begins `| family | targets |`,
  whose targets cell gives target patterns in backticks (`…` stands for any
  text; `!pattern` leaves the targets it matches out), each call whose every
  target matches one being in the family. A family holds only calls no row
  quotes, so that taking a row out fails; a family that holds none fails;
- or by a row of the table whose header begins `| calls | why |`: source
  paths in backticks (`*` matches within a folder's name; `path:f|g` the
  functions f and g there alone), and why the engine cannot reach them. A call there must be one the engine cannot reach (see
  below), and a row must hold one.

A call whose level is chosen as it runs (`log::log(stopping ? Level::Debug :
Level::Error, …)`, a level function, a variable, a member, or a parameter,
read at each caller of its function) is read with what chooses it: the
expression, the bodies of the level functions it names, the assignments of a
variable, a member's default and what its header's source sets it from, a
caller's argument. Each such call the engine can reach has its row in the
table whose header begins `| source | line | level chosen by |`: the source
path, the format in backticks, and those texts in backticks, in the order
the check prints them, whitespace aside; so that a change of which level it
picks fails until the row says the new choice (`--list-levels` prints them).

Which calls the engine can reach is read from the sources by name (no
compiler, no build): what the engine's front (src/engine/) and what runs at
load name, and so on from each function named; a shared name makes more
reachable, never less (the class Reach below says how).

The code's log calls are read from the sources of the engine's modules (the
files git lists; comments are left out): `log::error(target, "format", …)`
and its kin, and `log::log(level, …)`. A target is a string or a constant
defined as one (or as another constant), looked up as C++ looks a name up:
in the file (the last definition before the use), then in what it includes,
then anywhere, each in the innermost namespace around the use that defines
it. A target that a parameter of the function that logs gives is read at
each of the function's callers, and so on while each caller hands on a
parameter of its own: as the caller's argument, its default where the caller
leaves it out (a default in a declaration too), or a member of a structure
(`texts.target`) that the caller fills with a braced list or names a
constant of (`const Texts kTexts{…};`). A call inside `if (!target.empty())`
logs nothing where its target is read empty. Every caller so read makes an
instance of the call, at that caller's line (`--list` shows the line "through"
the calls between). A call whose target the check cannot read so fails,
naming its line and why, unless the list of calls the engine cannot reach
holds it (rows and families need the target; that list does not).

A format's `{}` holes take `…`, a number, or a text that the code spells (a
string of the engine's sources or of their .def tables that is no log call's
format, holes and all, and in its quoted form "…" too); a `…` may also stand
for fixed text of the format, but a row so read claims no line (below). A piece of the line that a text would take only
by way of itself is refused: such a row fails, it never passes. A line that
is only `…` is the line of a format that is only holes (`"{}"`, a text the
code was handed), and of no other: it says nothing of what a line with text
of its own prints.

Where the code tells what a hole prints, the check reads it so: a literal, a
constant, a parameter (or its member) that every caller gives as a text, a
local made of literals (`"…" + reason`, `fmt::format("…", …)`); or an error's
text (`error.to_string()`, `result.error().to_string()`), the error being a
parameter or a local of a type whose cases' texts are written in its table (a
case error's cases, a variant error's case types, a table error's rows, the
rows of a .def its header includes under a macro with a `text` parameter, a
`to_string()` that returns one literal), narrowed to the cases the guard
around the call lets through (the `case` labels above it in a `switch` on
`error.kind()`, an enclosing `if (error.is<E::C>())`, `get_if<E::C>()` or
`kind() == E::C`). A case whose text is another error's stays a hole. Each
text so told makes a line of its own (a variant of the call), so a row that
quotes a text the call never prints there fails.

Each line a call may print, at each fault level, is claimed by rows: those
that quote it exactly (its text, `…` for each hole left), else those whose
`…` stand for holes' texts or parts of them alone; a row whose `…` stands for
the format's own text claims none. Where a
row quotes one of the texts told in a hole, every text told there needs a row
that quotes it (a row whose `…` stands for the hole then quotes none); where
none does, one row whose `…` stands for the hole quotes them all. A row that
is the one claimant of no line fails: another row claims each line it quotes,
so taking it out would go unnoticed. The table of lines whose last column is
`where` is the index of codes: it claims nothing, and it quotes each WARN or
ERROR line the engine can reach whose code (`CC000`, `KS001`, …, but UX000
and UX001, which the guide tells together) heads two lines or more, and no
other.

A row below WARN (INFO, DEBUG) is held to the same: it claims a line alone,
among the rows at its level, of a call the engine can reach (a row whose
every call the engine cannot reach fails, at any level). The code asks for
no INFO line in the guide, so the guide says how many rows it holds at INFO
or DEBUG alone ("this page holds N rows at INFO or DEBUG alone", once), and a
row taken out or added fails until that number is told. A call the engine can
reach whose level is chosen as it runs between DEBUG and a higher level (a
stop's line) is quoted at DEBUG, and at INFO when INFO is one of its levels.

A row whose line is `…` alone stands for every line its calls print whole,
so that a new call printing a text whole (a helper's, another error's) under
its target would pass unseen: each call such a row claims is named in the
table whose header begins `| source | printed whole |` by its source, what
its holes print, the function that holds it and the guard around it, each as
the code spells it (whitespace aside), in that order: `f`, or `f`, under
`if (…)` in the third cell. The guard is the head of the call's own statement
where it has one (`if (…)`, `else`, `case …:`), else the head of the
innermost block that holds it (`if (…)`, `else`, `switch (…)`, `for (…)`, a
lambda's), none in the function's body itself. There is one row per call so
named; a call it does not name fails, and so does a row of it that names
none, so that a call put in the place of another printing the same in its
source (in another function, under another guard) fails too. Calls alike in
all four are only counted.

Usage:
  check_log_guide.py [--root DIR] [GUIDE]      check GUIDE (default docs/engine-log.md)
  check_log_guide.py [--root DIR] --list LEVEL [GUIDE]
                                  list the log calls at LEVEL and above (file:line, levels, targets, format, and
                                  what accounts for each in GUIDE), then how many the guide's rows, families and
                                  list of unreachable calls account for
  check_log_guide.py [--root DIR] --list-levels  list the calls whose level is chosen as they run, with what
                                  chooses it, as the table of chosen levels gives them
Exit status: 0 when the guide and the code agree both ways, 1 when they do
not (each fault printed as guide:line or source:line and what is wrong), 2
for a guide that is not there.
"""

import argparse
import bisect
import collections
import fnmatch
import functools
import itertools
import os
import re
import subprocess
import sys

# The line matcher walks a row's line and a format a character a step: a long
# format whose … stands for most of it goes deeper than Python's default of
# 1000 frames.
sys.setrecursionlimit(20000)

sys.dont_write_bytecode = True

GUIDE = os.path.join("docs", "engine-log.md")
# The engine's modules: everything the shared library is built of.
ENGINE_SOURCES = ("src/log/", "src/error/", "src/config/", "src/support/", "src/core/", "src/wire/",
                  "src/request_lib/", "src/link/", "src/provider/", "src/engine/")
SUFFIXES = (".cpp", ".hpp", ".def", ".h", ".c")
# The generated bodies the sources include: read only for what they run.
INCLUDED_BODIES = (".inc",)
FRONT = "src/engine/"
LEVELS = ("TRACE", "DEBUG", "INFO", "WARN", "ERROR")
FAULTS = ("WARN", "ERROR")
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


_OUTER_BRACES = {}


def enclosing_function(shape, at):
    """The text from the outermost open brace before `at` to `at` (the
    function that holds it), read in the text with strings blanked."""
    known = _OUTER_BRACES.get(id(shape))
    if known is None or known[0] is not shape:
        # Each outermost "{", in order: where it opens.
        opens, depth = [], 0
        for found in re.finditer(r"[{}]", shape):
            if found.group(0) == "{":
                if depth == 0:
                    opens.append(found.start())
                depth += 1
            else:
                depth = max(0, depth - 1)
        known = _OUTER_BRACES[id(shape)] = (shape, opens)
    index = bisect.bisect_left(known[1], at) - 1
    return known[1][index] if index >= 0 else 0


def statement_start(shape, at, low):
    """Where the statement that reaches `at` begins: after the last ";",
    "{" or "}" before it outside parentheses (no lower than `low`)."""
    depth, j = 0, at - 1
    while j >= low:
        ch = shape[j]
        if ch == ")":
            depth += 1
        elif ch == "(":
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and ch in ";{}":
            break
        j -= 1
    return j + 1


def guard_around(text, shape, at, low):
    """What guards the statement at `at` in a function whose body opens at
    `low`: its own head where it has one (`if (…)`, `else`, `case …:`), else
    the head of the innermost block that holds it (`if (…)`, `else`,
    `switch (…)`, a lambda's); "" in the body itself. Read in `shape` (the
    text with strings blanked), told as `text` spells it."""
    own = normal(text[statement_start(shape, at, low + 1):at])
    if own:
        return own
    depth, j = 0, at - 1
    while j > low:
        if shape[j] == "}":
            depth += 1
        elif shape[j] == "{":
            if depth == 0:
                return normal(text[statement_start(shape, j, low + 1):j])
            depth -= 1
        j -= 1
    return ""

# --- What the engine may run ------------------------------------------------
#
# A call the engine cannot reach is one in a function that no code the engine
# runs names. Read from the sources by name, without a compiler: the engine's
# front (src/engine/) and whatever runs at load (a namespace's initialisers,
# macros) reach every function whose name they mention, and that function's
# text reaches further. A member of a class counts only once some reached code
# names its class or a class derived from it (a virtual call then reaches
# every override of the name); a class's constructor, destructor and
# operators, and what the compiler or a library calls on it (a coroutine's
# promise, an override of a base that is not ours), come with its name. Any
# function of that name counts, whatever its scope: a name shared makes more
# reachable, never less.

NAMESPACE_HEAD = re.compile(r"^(?:inline\s+)?namespace\b")
CLASS_HEAD = re.compile(r"^(?:class|struct|union)\b\s*(?:(?:alignas\s*\([^)]*\)|\[\[.*?\]\])\s*)*([A-Za-z_]\w*)?"
                        r"\s*(?:<[^{]*?>)?\s*(?:final\b)?\s*(?::(.*))?$", re.S)
FUNCTION_NAME = re.compile(r"((?:[A-Za-z_]\w*\s*(?:<[^;{}()]*?>)?\s*::\s*)*)(~?\s*[A-Za-z_]\w*)\s*$")
NOT_NAMES = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "alignas", "decltype", "requires",
             "static_assert", "noexcept", "co_return", "co_await", "throw", "new", "delete", "typeid", "defined"}
# What the compiler or the standard library calls on a class of ours by name.
CALLED_FOR_THE_CLASS = {"await_ready", "await_suspend", "await_resume", "initial_suspend", "final_suspend",
                        "get_return_object", "return_value", "return_void", "unhandled_exception", "yield_value",
                        "get_return_object_on_allocation_failure", "begin", "end", "get", "swap", "what", "size",
                        "data", "hash", "format", "parse"}
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")


def strip_template_heads(header):
    """The header without its leading `template <…>` clauses."""
    h = header.lstrip()
    while re.match(r"template\s*<", h):
        depth, start = 0, h.index("<")
        for i in range(start, len(h)):
            if h[i] == "<":
                depth += 1
            elif h[i] == ">":
                depth -= 1
                if depth == 0:
                    h = h[i + 1:].lstrip()
                    break
        else:
            return h
    return h


def first_paren(text):
    """The first "(" outside angle brackets, or -1."""
    depth = 0
    for i, ch in enumerate(text):
        if ch == "<":
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
        elif ch == "(" and depth == 0:
            return i
    return -1


def closing(text, at, pair="()"):
    """The index of the bracket that closes the one at `at`."""
    depth = 0
    for i in range(at, len(text)):
        if text[i] == pair[0]:
            depth += 1
        elif text[i] == pair[1]:
            depth -= 1
            if depth == 0:
                return i
    return len(text) - 1


def top_level_split(text, sep=","):
    """The pieces of `text` between the separators outside brackets."""
    pieces, depth, begin = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>" and depth:
            depth -= 1
        elif ch == sep and depth == 0:
            pieces.append(text[begin:i])
            begin = i + 1
    pieces.append(text[begin:])
    return [p.strip() for p in pieces if p.strip()]


def parameter_names(text):
    """The names of a parameter list's parameters, in order ("" where one
    has none), and how many come before the first with a default."""
    names, required = [], None
    for piece in top_level_split(text):
        if re.search(r"(?<![=!<>])=(?!=)", piece) and required is None:
            required = len(names)
        piece = re.split(r"(?<![=!<>])=(?!=)", piece)[0]
        found = IDENTIFIER.findall(re.sub(r"\[[^\]]*\]", "", piece))
        names.append(found[-1] if len(found) > 1 else "")
    return names, len(names) if required is None else required


def runs(statement):
    """Whether a statement outside a function makes code run: an
    initialiser, a macro's call, or a variable whose type's constructor runs.
    A declaration of a function runs nothing (its parameter list is what
    tells it)."""
    if not statement or re.search(r"=\s*(?:0|default|delete)\s*$", statement):
        return False
    if re.match(r"[A-Z][A-Z0-9_]+\s*\(", statement):
        return True
    paren = first_paren(statement)
    if paren < 0:
        return True
    return bool(re.search(r"(?<![=!<>])=(?!=)", statement[:paren].replace("operator=", "")))


class Function:
    """A function body of the sources: [start, end] holds its header and body."""

    def __init__(self, path, name, owner, start, end, override, parameters, local=False):
        self.path, self.name, self.owner, self.local = path, name, owner, local
        self.start, self.end = start, end
        self.override, self.parameters = override, parameters
        self.text, self.template, self.required = "", False, len(parameters)
        self.brace = start  # where its body opens

    def where(self, shapes):
        line = shapes[self.path].count("\n", 0, self.start) + 1
        shown = f"{self.owner}::{self.name}" if self.owner else self.name
        return f"{shown} ({self.path}:{line})"


class Scopes:
    """The functions, classes and namespaces of one source, and the texts of
    it that run at load (initialisers, macros)."""

    def __init__(self, path, shape):
        self.path, self.shape = path, shape
        # Each "{" with the "}" that closes it.
        self.pairs, stack = {}, []
        for found in re.finditer(r"[{}]", shape):
            if found.group(0) == "{":
                stack.append(found.start())
            elif stack:
                self.pairs[stack.pop()] = found.start()
        self.functions, self.classes, self.namespaces, self.at_load = [], {}, set(), []
        self.declared = set()  # the function names it declares or defines
        self.class_text = {}  # class -> the pieces of its body outside its functions
        self.between = []
        self.walk(0, len(shape), None, False, False)
        self.declared = {f.name for f in self.functions}
        for piece, _ in self.between:
            self.declared |= set(re.findall(r"([A-Za-z_]\w*)\s*(?:<[^;{}()]*>\s*)?\(", piece))
        # What a class's body says besides its functions (its members'
        # types, their initialisers) comes with the class.
        for piece, owner in self.between:
            if owner is not None:
                self.class_text.setdefault(owner, []).extend(
                    t for t in re.sub(r"^\s*#.*$", "", piece, flags=re.M).split(";") if runs(t.strip()))
        if path.endswith(".def"):
            return  # error tables: each row makes a type, and runs nothing
        for piece, owner in self.between:
            if owner is not None:
                continue
            for line in piece.split("\n"):
                if line.lstrip().startswith("#define"):
                    self.at_load.append(line)
            for statement in re.sub(r"^\s*#.*$", "", piece, flags=re.M).split(";"):
                text = statement.strip()
                if runs(text):
                    self.at_load.append(text)

    def header_start(self, at, low):
        """Where the declaration whose "{" is at `at` begins; None for a "{"
        inside parentheses (a default or an argument braced)."""
        depth, j = 0, at - 1
        while j >= low:
            ch = self.shape[j]
            if ch in ")]":
                depth += 1
            elif ch in "([":
                if depth == 0 and ch == "(":
                    return None
                depth -= 1
            elif depth <= 0 and ch in ";{}":
                break
            j -= 1
        return j + 1

    def walk(self, low, high, owner, local, template):
        i = last = low
        shape = self.shape
        while i < high:
            i = shape.find("{", i, high)
            if i < 0:
                break
            brace, start = i, self.header_start(i, low)
            end = self.pairs.get(i, len(shape) - 1)
            if start is None:
                i = end + 1
                continue
            # The declaration's text, without the preprocessor's lines before it.
            declared = re.sub(r"^\s*#.*$", "", shape[start:i], flags=re.M)
            header = " ".join(re.sub(r"\[\[.*?\]\]", " ", declared).split())
            head = strip_template_heads(header)
            self.between.append((shape[last:start], owner))
            last = i = end + 1
            if NAMESPACE_HEAD.match(head) or re.match(r'extern\s*"', head):
                named = IDENTIFIER.findall(NAMESPACE_HEAD.sub("", head)) if "namespace" in head else ["C"]
                self.namespaces.update(named)
                # An unnamed namespace's functions are the source's own.
                self.walk(brace + 1, end, owner, local or not named, template)
                continue
            found = CLASS_HEAD.match(head)
            if found and first_paren(head.split(":", 1)[0]) < 0:
                name = found.group(1) or ""
                bases = [IDENTIFIER.findall(re.sub(r"<.*", "", b))[-1:] for b in top_level_split(found.group(2) or "")]
                self.classes.setdefault(name, set()).update(b[0] for b in bases if b)
                self.walk(brace + 1, end, name or owner, local, template or header.startswith("template"))
                continue
            if re.match(r"enum\b", head):
                continue
            function = self.function(head, owner, start, end)
            if function:
                function.brace = brace
                function.template = template or header.startswith("template")
                # So is a free function declared static; a header's are every
                # includer's.
                function.local = self.path.endswith(".cpp") and function.owner is None and (
                    local or bool(re.match(r"(?:inline\s+|constexpr\s+)*static\b", head)))
                self.functions.append(function)
            else:
                # An initialiser, or a lambda kept at namespace scope: it may
                # run at load.
                self.at_load.append(shape[start:end + 1])
        self.between.append((shape[last:high], owner))

    def function(self, head, owner, start, end):
        operator = re.search(r"\boperator\b", head)
        paren = first_paren(head)
        if paren < 0:
            return None
        if operator and operator.start() < paren:
            name, qualifiers, parameters, required = "operator", head[:operator.start()], [], 0
        else:
            before = head[:paren]
            if re.search(r"(?<![=!<>])=(?!=)", before) or before.rstrip().endswith("]"):
                return None
            found = FUNCTION_NAME.search(before)
            if not found:
                return None
            name, qualifiers = found.group(2).replace(" ", ""), found.group(1)
            if name in NOT_NAMES:
                return None
            parameters, required = parameter_names(head[paren + 1:closing(head, paren)])
        named = [re.sub(r"<.*", "", q).strip() for q in qualifiers.split("::") if q.strip()]
        if named:
            owner = IDENTIFIER.findall(named[-1])[-1] if IDENTIFIER.findall(named[-1]) else owner
        after = head[closing(head, paren) + 1:] if paren >= 0 else ""
        function = Function(self.path, name, owner, start, end, bool(re.search(r"\b(?:override|final)\b", after)),
                            parameters)
        function.required = required
        return function


def mentions(text):
    """The names a text mentions: those called or named plainly (qualified
    ones too), those after . or ->, and the scopes named before ::."""
    plain, member, scopes = set(), set(), set()
    for found in IDENTIFIER.finditer(text):
        name, j, k = found.group(0), found.start() - 1, found.end()
        while j >= 0 and text[j] in " \t\n":
            j -= 1
        while k < len(text) and text[k] in " \t\n":
            k += 1
        if text.startswith("::", k):
            scopes.add(name)
        elif (j >= 0 and text[j] == ".") or text[j - 1:j + 1] == "->" or re.search(r"(?:\.|->)\s*template$",
                                                                                      text[max(0, j - 12):j + 1]):
            member.add(name)
        else:
            plain.add(name)
    return plain, member, scopes


class Reach:
    """Which functions of the sources the engine may run (see above)."""

    def __init__(self, shapes, includes, front="src/engine/"):
        self.shapes, self.includes = shapes, includes
        self.functions, self.classes, self.namespaces, self.virtual = [], {}, set(), set()
        self.declared, self.class_text = {}, {}
        at_load = []
        for path, shape in sorted(shapes.items()):
            scopes = Scopes(path, shape)
            for function in scopes.functions:
                function.text = shape[function.start:function.end + 1]
            self.functions += scopes.functions
            for name, bases in scopes.classes.items():
                self.classes.setdefault(name, set()).update(bases)
            self.namespaces |= scopes.namespaces
            self.declared[path] = scopes.declared
            for name, pieces in scopes.class_text.items():
                self.class_text.setdefault(name, []).extend((path, p) for p in pieces)
            at_load += [(path, text) for text in scopes.at_load]
            self.virtual |= set(re.findall(r"\bvirtual\b[^;{}]*?(~?\w+)\s*\(", shape))
        self.by_name, self.by_owner, self.by_path = {}, {}, {}
        for function in self.functions:
            self.by_name.setdefault(function.name, []).append(function)
            self.by_owner.setdefault(function.owner, []).append(function)
            self.by_path.setdefault(function.path, []).append(function)
        self.seen_from = {}
        self.plain, self.member, self.live = set(), set(), set()
        # Who first named a name: a name mentioned plainly outside a
        # template reaches a free function only where a declaration of it
        # is in sight (the source itself, or a header it includes); a
        # template's may reach any, as a call on a type its user gives is
        # looked up where it is used.
        self.named_by, self.plain_in, self.anywhere = {}, {}, set()
        self.why = {}  # function -> (the name that reached it, the function or file that named it)
        self.reached = set()
        self.pending = []
        for path, text in at_load:
            self.mention(text, path)
        for function in self.functions:
            if function.path.startswith(front):
                self.reach(function, None, "the engine's front")
        while self.pending:
            name = self.pending.pop()
            for function in self.by_name.get(name, []):
                self.consider(function, name)

    def in_sight(self, path):
        """The names declared in `path` and in every header it includes."""
        if path not in self.seen_from:
            self.seen_from[path] = set()
            seen, frontier = {path}, [path]
            while frontier:
                nxt = [i for f in frontier for i in self.includes.get(f, []) if i not in seen]
                seen.update(nxt)
                frontier = nxt
            self.seen_from[path] = set().union(*(self.declared.get(f, set()) for f in seen))
        return self.seen_from[path]

    def mention(self, text, by):
        plain, member, scopes = mentions(text)
        path = by.path if isinstance(by, Function) else by
        template = isinstance(by, Function) and by.template
        for name in plain | member:
            self.named_by.setdefault(name, by)
        for name in plain:
            if template and name not in self.anywhere:
                self.anywhere.add(name)
                self.pending.append(name)
            files = self.plain_in.setdefault(name, set())
            if path not in files:
                files.add(path)
                self.pending.append(name)
        for name in plain - self.plain:
            self.plain.add(name)
            self.pending.append(name)
        for name in member - self.member:
            self.member.add(name)
            self.pending.append(name)
        for name in plain | scopes | member:
            self.make_live(name, by)

    def make_live(self, name, by):
        """A class named: its members, and those of every class it derives
        from, may run."""
        if name not in self.classes or name in self.live:
            return
        frontier = [name]
        while frontier:
            cls = frontier.pop()
            if cls in self.live:
                continue
            self.live.add(cls)
            self.named_by.setdefault(cls, by)
            for path, text in self.class_text.get(cls, []):
                self.mention(text, path)
            for function in self.by_owner.get(cls, []):
                self.consider(function, cls)
            frontier += [b for b in self.classes.get(cls, ()) if b in self.classes]

    def consider(self, function, name):
        if function in self.reached:
            return
        n, owner = function.name, function.owner
        if owner in self.classes:
            ok = owner in self.live and (n in self.plain or n in self.member or n.lstrip("~") == owner or
                                         n == "operator" or n in CALLED_FOR_THE_CLASS or
                                         (function.override and n not in self.virtual))
        elif n == "operator":
            ok = True
        elif function.local:
            ok = function.path in self.plain_in.get(n, ())
        elif owner is None or owner in self.namespaces:
            ok = n in self.anywhere or any(
                where == function.path or n in self.in_sight(where) for where in self.plain_in.get(n, ()))
        else:
            ok = True  # a member of a class that is not ours (a library's template specialised)
        if ok:
            self.reach(function, name, self.named_by.get(name))

    def reach(self, function, name, by):
        self.reached.add(function)
        self.why[function] = (name, by)
        self.mention(function.text, function)

    def function_at(self, path, offset):
        for function in self.by_path.get(path, []):
            if function.start <= offset <= function.end:
                return function
        return None

    def chain(self, function, limit=10):
        """How the engine reaches `function`: the functions that name it, back to the front."""
        steps = []
        while function is not None and len(steps) < limit:
            _, by = self.why.get(function, (None, None))
            steps.append(function.where(self.shapes))
            function = by if isinstance(by, Function) and by not in steps else None
            if by is not None and not isinstance(by, Function):
                steps.append(by)
        return " <- ".join(steps)

Resolved = collections.namedtuple("Resolved", "targets sites reason")
# A line a call may print: its format with the texts the code tells put in its
# holes; for each hole so filled with an error's text, the format with that
# hole as a fixed `…` (a row that matches it stands for the hole, it does not
# quote the text), and the texts.
Variant = collections.namedtuple("Variant", "form reopened texts open opened")
# A structure's constant: `[const] Type kName{` or `= {`.
STRUCT_CONSTANT = re.compile(r"\b((?:[A-Za-z_]\w*\s*::\s*)*[A-Za-z_]\w*)\s+(k[A-Z]\w*)\s*(?:=\s*)?\{")
# A braced list, its type before it or not.
BRACED = re.compile(r"((?:[A-Za-z_]\w*\s*::\s*)*[A-Za-z_]\w*)?\s*\{.*\}", re.S)
# A name, qualified or not, and the members of it named after `.` or `->`.
NAME_AND_MEMBERS = re.compile(r"((?:[A-Za-z_]\w*\s*::\s*)+)?([A-Za-z_]\w*)((?:\s*(?:\.|->)\s*[A-Za-z_]\w*)*)")
# A text left empty.
EMPTY_TEXTS = {"{}", '""', "std::string_view{}", "std::string_view()", "std::string{}", "std::string()"}
QUALIFIERS = {"const", "volatile", "struct", "class", "typename", "constexpr", "inline", "static"}


def parameter_type(declared):
    """The name of a parameter's type, as its declaration spells it."""
    left = re.split(r"(?<![=!<>])=(?!=)", declared, 1)[0]
    while re.search(r"<[^<>]*>", left):
        left = re.sub(r"<[^<>]*>", "", left)
    names = [n for n in IDENTIFIER.findall(left)[:-1] if n not in QUALIFIERS]
    return names[-1] if names else None


def fixed_level(expr):
    """Whether a level expression is one level named."""
    return re.fullmatch(r"(?:\w+\s*::\s*)*Level\s*::\s*(?:Trace|Debug|Info|Warn|Error)", expr.strip()) is not None


def normal(text):
    """A piece of code with its whitespace made single spaces."""
    return " ".join(text.split())


class Call:
    """One log call, or one caller's instance of a call whose level or
    target its function's parameter gives."""

    def __init__(self, path, line, levels, targets, form, **more):
        self.path, self.line, self.levels, self.targets, self.form = path, line, levels, targets, form
        self.kind = more.get("kind", "")
        self.level_expr = more.get("level_expr")
        self.reading = more.get("reading")  # what chooses a level chosen as it runs; None for a fixed one
        self.function = more.get("function")
        self.via = more.get("via")  # the call itself, for a caller's instance
        self.through = more.get("through", [])  # the callers between, outermost first, then the call
        self.unread = more.get("unread")  # why the target cannot be read, when it cannot
        self.holes = more.get("holes", [])  # the arguments its format's holes print
        self.site = more.get("site")  # (path, offset, function) of the log call itself
        self.chain = more.get("chain", ())  # the callers it was read through, the nearest first
        self.reached = True

    def where(self):
        return f"{self.path}:{self.line}" + (f" (through {', '.join(self.through)})" if self.through else "")


class Code:
    """The engine's log calls, the texts its sources spell, and what of it
    the engine can reach."""

    def __init__(self, root, files):
        self.calls = []
        self.texts = set()  # every string the sources and error tables spell
        sources, bodies, includes = {}, {}, {}
        for path in files:
            if not (path.startswith(ENGINE_SOURCES) and path.endswith(SUFFIXES + INCLUDED_BODIES)):
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                raw = f.read()
            text = blank_comments(raw)
            includes[path] = ["src/" + i for i in INCLUDE.findall(text)]
            bodies[path] = blank_comments(raw, strings=True)
            if path.endswith(SUFFIXES):
                sources[path] = (text, bodies[path])
        self.shapes = sources
        self.includes = includes
        self.reach = Reach(bodies, includes, FRONT)
        # Each file's constants, where each is defined (see definitions).
        self.file_constants = {}
        for path, (text, _) in sources.items():
            own = self.file_constants.setdefault(path, {})
            for found in CONSTANT.finditer(text):
                own.setdefault(found.group(1), []).append((found.start(), found.group(2).strip()))
        # Each constant of a structure (`const Texts kTexts{…};`): where it is
        # defined, its type and where its braces open.
        self.struct_constants, self._callers, self._members, self._namespaces = {}, {}, {}, {}
        self._defaults = {}
        for path, (text, shape) in sources.items():
            for found in STRUCT_CONSTANT.finditer(shape):
                self.struct_constants.setdefault(found.group(2), []).append(
                    (path, found.start(), found.group(1).rsplit("::", 1)[-1].strip(), found.end()))
        # The functions that return a level: their names, the levels their
        # bodies name and the expressions they return.
        self.level_functions, self.level_returns = {}, {}
        for _, shape in sources.values():
            for found in re.finditer(r"\bLevel\s+(\w+)\s*\([^;{)]*\)\s*(?:const\s*)?(?:noexcept\s*)?\{", shape):
                body = body_after(shape, found.start())
                self.level_functions.setdefault(found.group(1), set()).update(LEVEL_NAME.findall(body))
                self.level_returns.setdefault(found.group(1), []).extend(
                    normal(r) for r in re.findall(r"\breturn\b([^;]*);", body))
        for path, (text, shape) in sorted(sources.items()):
            for found in STRING.finditer(text):
                value = unescape(found.group(1))
                if len(value) >= 3:
                    self.texts.add(value)
            for found in CALL.finditer(text):
                args, end = split_arguments(text, found.end())
                line = text.count("\n", 0, found.start()) + 1
                kind = found.group(1)
                if len(args) < (3 if kind == "log" else 2):
                    continue
                function = self.reach.function_at(path, found.start())
                scope = text[enclosing_function(shape, found.start()):found.start()]
                if kind == "log":
                    levels, reading = self.level_reading(args[0], scope, path)
                    level_expr, target, form = args[0], args[1], args[2]
                    if fixed_level(args[0]):
                        reading = None
                else:
                    levels, reading, level_expr = {kind.upper()}, None, None
                    target, form = args[0], args[1]
                call = Call(path, line, levels, None, literal(form), kind=kind, level_expr=level_expr,
                            reading=reading, function=function, holes=args[3:] if kind == "log" else args[2:],
                            site=(path, found.start(), function))
                call.reached = function is None or function in self.reach.reached
                self.calls.extend(self.through_callers(call, target, text, found.start()))
        # A hole prints a text of the code's own, not another log line's format.
        self.texts -= {call.form for call in self.calls}
        self.errors = ErrorTexts(sources, self.namespaces_at)
        self._variants, self._results = {}, {}

    # -- A level or a target that the function's caller gives -----------------

    def parameter_index(self, function, expr):
        name = expr.strip() if expr is not None else ""
        if function is None or not re.fullmatch(r"[A-Za-z_]\w*", name) or name not in function.parameters:
            return None
        return function.parameters.index(name)

    def callers(self, function):
        """Each call of `function` by name elsewhere in the sources: (path,
        offset, its arguments, the function it is in). A call through a
        member, or with a count of arguments the function does not take, is
        another function's; None when the name is used in any other way too
        (handed on), so that not every caller is known."""
        if function not in self._callers:
            self._callers[function] = self.find_callers(function)
        return self._callers[function]

    def find_callers(self, function):
        found = []
        name = re.compile(r"\b" + re.escape(function.name) + r"\b")
        call = re.compile(r"\s*(?:<[^;{}()]*?>)?\s*\(")
        for path, (text, shape) in self.shapes.items():
            if function.name not in shape:
                continue
            for site in name.finditer(shape):
                if function.path == path and function.start <= site.start() <= function.end:
                    continue
                if shape[:site.start()].rstrip().endswith((".", "->", "~")):
                    continue
                opened = call.match(shape, site.end())
                if not opened:
                    return None
                args, _ = split_arguments(text, opened.end())
                found.append((path, site.start(), args, self.reach.function_at(path, site.start())))
        # A declaration of it (outside any function, with as many parameters)
        # may give the defaults its definition does not repeat.
        defaults = [None] * len(function.parameters)
        for given in [self.declarations(function) or []] + [a for _, _, a, c in found if c is None]:
            if len(given) == len(function.parameters):
                for i, piece in enumerate(given):
                    default = re.split(r"(?<![=!<>])=(?!=)", piece, 1)[1:]
                    if default and defaults[i] is None:
                        defaults[i] = default[0].strip()
        self._defaults[function] = defaults
        required = next((i for i, d in enumerate(defaults) if d is not None), len(defaults))
        # A declaration, or another function of that name, is no caller.
        return [f for f in found if f[3] is not None and required <= len(f[2]) <= len(function.parameters)]

    def through_callers(self, call, target_expr, text, offset):
        """The call, or one instance of it for each caller of its function
        that gives its level, and for each caller (or caller's caller, while
        each hands it on) that gives its target."""
        function = call.function
        resolved = self.resolve_target(target_expr, call.path, function, offset)
        if self.guarded_by_empty(text, offset, target_expr):
            # `if (!target.empty()) log::…(target, …)`: an empty target logs nothing.
            resolved = [r for r in resolved if r.targets != {""}]
        level_at = self.parameter_index(function, call.level_expr)
        sites = self.callers(function) if level_at is not None else None
        if not sites:
            if len(resolved) == 1 and not resolved[0].sites:
                call.targets, call.unread = resolved[0].targets, resolved[0].reason
                return [call]
            return [self.instance(call, r, call.levels, call.reading) for r in resolved]
        instances = []
        for site in sites:
            path, at, args, caller = site
            caller_text, caller_shape = self.shapes[path]
            scope = caller_text[enclosing_function(caller_shape, at):at]
            levels, reading = call.levels, call.reading
            # An argument left to its default is not read.
            if level_at < len(args):
                levels, given = self.level_reading(args[level_at], scope, path)
                # A caller's fixed level is read as any fixed level is.
                reading = None if fixed_level(args[level_at]) else [f"{call.level_expr.strip()} from {path}: {given[0]}"] + given[1:]
            mine = [r for r in resolved if r.sites and r.sites[0][:2] == (path, at)]
            if not mine:
                mine = [Resolved(r.targets, (site,), r.reason) for r in resolved if not r.sites]
            instances += [self.instance(call, r, levels, reading) for r in mine]
        return instances

    def instance(self, call, resolved, levels, reading):
        """The call as the outermost caller it was read through logs it."""
        path, at, _, caller = resolved.sites[-1]
        line = self.shapes[path][0].count("\n", 0, at) + 1
        through = [f"{p}:{self.shapes[p][0].count(chr(10), 0, o) + 1}" for p, o, _, _ in reversed(resolved.sites[:-1])]
        instance = Call(path, line, levels, resolved.targets, call.form, kind=call.kind, level_expr=call.level_expr,
                        reading=reading, function=caller, via=call, unread=resolved.reason,
                        through=through + [f"{call.path}:{call.line}"], holes=call.holes, site=call.site,
                        chain=resolved.sites)
        instance.reached = call.reached and all(c is None or c in self.reach.reached for _, _, _, c in resolved.sites)
        return instance

    @staticmethod
    def guarded_by_empty(text, offset, target_expr):
        """Whether the call is the statement of an `if (!target.empty())`."""
        name = target_expr.strip()
        if not IDENTIFIER.fullmatch(name):
            return False
        begin = max(text.rfind(";", 0, offset), text.rfind("{", 0, offset), text.rfind("}", 0, offset)) + 1
        return re.fullmatch(rf"\s*if\s*\(\s*!\s*{name}\s*\.\s*empty\s*\(\s*\)\s*\)\s*", text[begin:offset]) is not None

    # -- The texts its holes print ---------------------------------------------

    def variants(self, call):
        """Each line the call may print, as a Variant: its format with the
        texts of its holes put in where the code tells them (see above)."""
        key = (call.site[:2], call.chain[0][:2] if call.chain else None) if call.site else id(call)
        if key not in self._variants:
            self._variants[key] = self.read_variants(call)
        return self._variants[key]

    def read_variants(self, call):
        form = call.form
        parts, holes, at = [], [], 0
        for found in re.finditer(r"\{\{|\}\}|\{[^{}]*\}", form):
            if found.group(0) in ("{{", "}}"):
                continue
            parts.append(form[at:found.start()])
            holes.append(found.group(0))
            at = found.end()
        parts.append(form[at:])
        choices = [None] * len(holes)
        if len(holes) == len(call.holes) and call.site is not None:
            choices = [self.hole_texts(call.site, expr, call.chain) for expr in call.holes]

        def count():
            n = 1
            for choice in choices:
                n *= len(choice[1]) if choice and choice[0] == "known" else 1
            return n

        while count() > MOST_VARIANTS:
            widest = max(range(len(choices)), key=lambda i: len(choices[i][1]) if choices[i] else 0)
            choices[widest] = None
        # A hole that prints one text the code tells is read as one whose
        # texts it tells: a row may quote the text, or stand for it by `…`.
        choices = [("known", [c[1]]) if c and c[0] == "fixed" else c for c in choices]
        picks = [c[1] if c else [None] for c in choices]
        out = []
        for combo in itertools.product(*picks):
            known = [i for i, c in enumerate(choices) if c and c[0] == "known" and combo[i] is not None]

            def render(reopen=(), hole=ELLIPSIS):
                pieces = [parts[0]]
                for i, (spec, pick) in enumerate(zip(holes, combo)):
                    pieces.append((spec if hole is None else hole) if i in reopen else spec if pick is None else pick)
                    pieces.append(parts[i + 1])
                return "".join(pieces)

            # The format with each set of its told holes left open (all of
            # them past three), for a row that quotes some texts and stands
            # for the others.
            sets = [()] + [tuple(c) for n in range(1, len(known) + 1) for c in itertools.combinations(known, n)]
            if len(known) > 3:
                sets = [(), tuple(known)] + [(i,) for i in known]
            out.append(Variant(render(), {i: render((i,)) for i in known}, tuple(combo[i] for i in known),
                               render(known, None), {frozenset(c): render(c, None) for c in sets}))
        return out

    def hole_texts(self, site, expr, chain=()):
        """("fixed", text) for a hole that prints one text, ("known", texts)
        for one that prints one of those (None among them: a text the check
        cannot tell), None for an open hole."""
        path, offset, function = site
        expr = expr.strip()
        text = literal(expr)
        if text is not None:
            return ("fixed", escaped(text))
        values = None
        if NAME_AND_MEMBERS.fullmatch(expr) and (function is not None or "::" in expr or expr.startswith("k")):
            resolved = self.resolve_target(expr, path, function, offset)
            if chain:
                # Read through the caller the call's instance is read through.
                resolved = [r for r in resolved if not r.sites or r.sites[0][:2] == chain[0][:2]]
            if resolved and all(r.targets for r in resolved):
                values = set().union(*(r.targets for r in resolved))
        if values:
            values = sorted(escaped(v) for v in values)
            return ("fixed", values[0]) if len(values) == 1 else ("known", values)
        if function is not None and IDENTIFIER.fullmatch(expr) and expr not in function.parameters:
            made = self.local_text(path, function, offset, expr)
            if made is not None:
                return ("fixed", made)
        error = ERROR_TEXT_CALL.fullmatch(expr)
        if error is None or function is None:
            return None
        type_name = self.type_of(path, function, offset, error.group(1), bool(error.group(2)))
        cases = self.errors.cases(type_name) if type_name else None
        if not cases:
            return None
        narrowed = self.narrowed(path, function, offset, error.group(1))
        # A case whose text is only holes prints another's: the hole stays open there.
        picked = list(dict.fromkeys(t if t is None or any(p is not None for p in tokens(t)) else None
                                    for n, t in cases if narrowed is None or n in narrowed))
        return ("known", picked) if picked else None

    def local_text(self, path, function, offset, name):
        """The format of a local text made of literals and other parts (`a +
        b`, `fmt::format("…", …)`), each other part a hole; None for any
        other."""
        text = self.shapes[path][0]
        found = list(re.finditer(rf"\b(?:const\s+)?(?:std::string|auto)\s+{name}\s*=\s*([^;]*);",
                                 text[function.brace:offset]))
        if not found:
            return None
        expr = found[-1].group(1).strip()
        formatted = re.fullmatch(r"fmt::format\(\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+)(?:,.*)?\)", expr, re.S)
        if formatted:
            return joined_literals(formatted.group(1))
        pieces = [literal(p) for p in top_level_split(expr, "+")]
        if all(p is None for p in pieces):
            return None
        return "".join("{}" if p is None else escaped(p) for p in pieces)

    def type_of(self, path, function, offset, name, result):
        """The type a parameter or a local of the function is declared with,
        or, for `name.error()` (`result`), the error type of the result it
        holds: a local set from a call whose function returns
        `std::expected<T, E>` (every function of that name the same)."""
        if name in function.parameters:
            index = function.parameters.index(name)
            declared = self.declarations(function)
            type_name = parameter_type(declared[index]) if declared and index < len(declared) else None
            return None if result else type_name
        text, shape = self.shapes[path]
        before = text[function.brace:offset]
        if not result:
            found = list(re.finditer(rf"(?<![\w:])((?:\w+::)*\w+)\s*[&*]?\s*\b{name}\s*(?:=|\{{)", before))
            type_name = found[-1].group(1).rsplit("::", 1)[-1] if found else None
            return None if type_name in ("auto", "return") else type_name
        found = list(re.finditer(rf"\bauto\s*&*\s*\b{name}\s*=\s*([^;]*)", before))
        if not found:
            return None
        # The last call of the chain outside any argument list gives the result.
        expr, called = found[-1].group(1), None
        for call in re.finditer(r"(\w+)\s*(?:<[^;()]*>)?\s*\(", expr):
            head = expr[:call.start()]
            if head.count("(") == head.count(")") and not head.rstrip().endswith("std::"):
                called = call.group(1)
        return self.result_error(called) if called else None

    def result_error(self, function_name):
        if function_name not in self._results:
            types = set()
            declared = re.compile(rf"\b{re.escape(function_name)}\s*\(")
            for _, shape in self.shapes.values():
                if function_name not in shape:
                    continue
                for found in declared.finditer(shape):
                    head = shape[max(0, found.start() - 200):found.start()]
                    head = re.split(r"[;{}]", head)[-1]
                    result = list(RESULT_OF.finditer(head))
                    if not result:
                        continue
                    opened = head.index("<", result[-1].start())
                    args = top_level_split(head[opened + 1:closing(head, opened, "<>")])
                    if len(args) >= 2:
                        types.add(IDENTIFIER.findall(re.sub(r"<.*", "", args[-1]))[-1])
            self._results[function_name] = types.pop() if len(types) == 1 else None
        return self._results[function_name]

    def narrowed(self, path, function, offset, name):
        """The cases of the error `name` that the guard around the call at
        `offset` lets through; None when no guard names them."""
        text, shape = self.shapes[path]
        start = function.brace
        before = shape[start:offset]
        labels = re.search(r"((?:\bcase\s+[\w:]+\s*:\s*)+)$", before)
        switches = list(re.finditer(r"\bswitch\s*\(", before))
        if labels and switches:
            opened = start + switches[-1].end() - 1
            if re.search(rf"\b{name}\s*(?:\.|->)\s*kind\s*\(", shape[opened:closing(shape, opened) + 1]):
                return {IDENTIFIER.findall(n)[-1] for n in re.findall(r"case\s+([\w:]+)", labels.group(1))}
        for found in reversed(list(re.finditer(r"\bif\s*\(", before))):
            opened = start + found.end() - 1
            shut = closing(shape, opened)
            body = shut + 1
            while body < len(shape) and shape[body].isspace():
                body += 1
            end = closing(shape, body, "{}") if shape[body:body + 1] == "{" else shape.find(";", body)
            if not shut < offset <= end:
                continue
            condition = text[opened:shut + 1]
            named = re.findall(rf"\b{name}\s*(?:\.|->)\s*(?:is|get_if)\s*<\s*([\w:]+)\s*>", condition) + re.findall(
                rf"\b{name}\s*(?:\.|->)\s*kind\s*\(\s*\)\s*==\s*([\w:]+)", condition)
            if named:
                return {IDENTIFIER.findall(n)[-1] for n in named}
        return None

    # -- Targets ----------------------------------------------------------------

    def resolve_target(self, expr, path, function, offset, members=(), seen=frozenset(), type_name=None):
        """Each way a target expression may be read: its texts and the calls
        it was read through (the function's caller first), or why it cannot
        be read. `members`: the members of it that are the target; `type_name`
        the structure a braced list of it makes."""
        expr = expr.strip()
        if not members:
            text = literal(expr)
            if text is not None:
                return [Resolved({text}, (), None)]
            if expr in EMPTY_TEXTS:
                return [Resolved({""}, (), None)]
        braced = BRACED.fullmatch(expr)
        if braced and members:
            element, why = self.member_element(expr, braced.group(1) or type_name, members[0])
            if element is None:
                return [Resolved(None, (), why)]
            return self.resolve_target(element, path, function, offset, members[1:], seen)
        name = NAME_AND_MEMBERS.fullmatch(expr)
        if not name:
            return [Resolved(None, (), f"`{expr}` is no text, constant or parameter the check reads")]
        qualified, base = bool(name.group(1)), name.group(2)
        members = tuple(IDENTIFIER.findall(name.group(3))) + tuple(members)
        if not qualified and function is not None and base in function.parameters:
            return self.through_parameter(function, function.parameters.index(base), members, seen)
        if members:
            candidates = self.struct_constant(base, path, offset)
            if not candidates:
                return [Resolved(None, (), f"`{base}` is no parameter, nor a constant of a structure")]
            out = set()
            for where, at, type_, brace in candidates:
                text, shape = self.shapes[where]
                element, why = self.member_element(text[brace - 1:closing(shape, brace - 1, "{}") + 1], type_,
                                                   members[0])
                if element is None:
                    return [Resolved(None, (), why)]
                for r in self.resolve_target(element, where, None, at, members[1:], seen):
                    if r.targets is None:
                        return [r]
                    out |= r.targets
            return [Resolved(out, (), None)]
        values = self.targets_of(expr, path, offset=offset)
        if values is None:
            return [Resolved(None, (), f"`{expr}` is no text, constant or parameter the check reads")]
        return [Resolved(values, (), None)]

    def through_parameter(self, function, index, members, seen):
        """A target that the function's parameter gives, read at each caller."""
        key = (id(function), index, members)
        shown = f"`{function.name}`"
        if key in seen or len(seen) > 12:
            return [Resolved(None, (), f"{shown} hands it round in a loop")]
        sites = self.callers(function)
        if sites is None:
            return [Resolved(None, (), f"{shown} is named otherwise than called, so not every caller is known")]
        if not sites:
            return [Resolved(None, (), f"no call of {shown} gives it")]
        declarations = self.declarations(function)
        declared = declarations[index] if declarations and index < len(declarations) else ""
        type_name = parameter_type(declared) if members else None
        default = self._defaults[function][index]
        out = []
        for site in sites:
            path, at, args, caller = site
            if index < len(args):
                given = self.resolve_target(args[index], path, caller, at, members, seen | {key}, type_name)
            elif default is None:
                given = [Resolved(None, (), f"{path} leaves it to {shown}'s default, which the check cannot read")]
            else:
                given = self.resolve_target(default, function.path, None, function.start, members, seen | {key},
                                            type_name)
            out += [Resolved(r.targets, (site,) + r.sites, r.reason) for r in given]
        return out

    def declarations(self, function):
        """The texts of a function's parameters, as its definition spells them."""
        text, shape = self.shapes[function.path]
        opened = re.compile(rf"\b{re.escape(function.name)}\s*(?:<[^;{{}}()]*?>)?\s*\(").search(
            shape, function.start, function.brace)
        if not opened:
            return None
        return split_arguments(text, opened.end())[0]

    def struct_members(self, type_name):
        """The data members of a plain structure, in order; None for a type
        the check does not read so (none found, bases, constructors)."""
        if type_name not in self._members:
            self._members[type_name] = None
            head = re.compile(rf"\b(?:struct|class)\s+{re.escape(type_name or '')}\s*(?:final\s*)?([:{{])")
            for _, shape in self.shapes.values():
                if not type_name or type_name not in shape:
                    continue
                found = head.search(shape)
                if not found:
                    continue
                if found.group(1) == ":":
                    break
                brace = found.end() - 1
                body = shape[brace + 1:closing(shape, brace, "{}")]
                names = []
                for piece in top_level_split(re.sub(r"^\s*#.*$", "", body, flags=re.M), ";"):
                    piece = re.sub(r"^(?:public|private|protected)\s*:", "", piece).strip()
                    if not piece or re.match(r"(?:static|using|friend|typedef)\b", piece):
                        continue
                    if "(" in piece or re.match(r"(?:struct|class|enum|union|template)\b", piece):
                        names = None
                        break
                    declared = IDENTIFIER.findall(re.split(r"[={]", piece, 1)[0])
                    names.append(declared[-1] if declared else "")
                self._members[type_name] = names
                break
        return self._members[type_name]

    def member_element(self, braced, type_name, member):
        """The expression a braced list gives a structure's member, or None
        and why not."""
        opened = braced.index("{")
        given = [a for a in split_arguments(braced, opened + 1)[0] if a]
        named = [re.fullmatch(r"\.\s*([A-Za-z_]\w*)\s*=\s*(.*)", a, re.S) for a in given]
        if given and all(named):
            by_name = {n.group(1): n.group(2) for n in named}
            if member in by_name:
                return by_name[member], None
            return None, f"`{braced}` leaves `{member}` to its default"
        members = self.struct_members(type_name)
        if members is None or member not in members:
            return None, f"`{member}` is no member the check reads of the structure `{type_name}`"
        at = members.index(member)
        if at >= len(given):
            return None, f"`{braced}` leaves `{member}` to its default"
        return given[at], None

    def struct_constant(self, name, path, offset):
        """The definitions of a constant of a structure that a use of it in
        `path` at `offset` may mean: the last before it in the file, else
        those the file includes, else any."""
        defined = self.struct_constants.get(name, [])
        here = [d for d in defined if d[0] == path]
        if here:
            before = [d for d in here if d[1] < offset]
            return [before[-1] if before else here[0]]
        included = set(self.includes_of(path))
        return [d for d in defined if d[0] in included] or defined

    # -- Levels -----------------------------------------------------------------

    def level_reading(self, expr, scope, path):
        """The levels a level expression may have (none when the code does
        not say: a parameter), and the texts that choose among them."""
        texts = [normal(expr)]
        levels = {n.upper() for n in LEVEL_NAME.findall(expr)}
        for name in self.level_function_names(expr):
            levels |= self.function_levels(name)
            texts.append(f"{name}: " + "; ".join(self.level_returns.get(name, [])))
        if levels:
            return levels, texts
        # A variable: the levels its function sets it from.
        name = expr.rsplit(".", 1)[-1].rsplit("->", 1)[-1].strip()
        for assigned in re.finditer(rf"\b{re.escape(name)}\b\s*(?:=|\{{|\()([^;]*)", scope):
            named = self.named_levels(assigned.group(1))
            if named:
                levels |= named
                texts.append(f"{name} = {normal(assigned.group(1))}")
                texts += [f"{f}: " + "; ".join(self.level_returns.get(f, []))
                          for f in self.level_function_names(assigned.group(1))]
        if levels or ("." not in expr and "->" not in expr):
            return levels, texts
        # A member: the levels the headers it includes that declare it with a
        # default give (the default, and the functions their sources set it
        # with).
        for header in self.includes_of(path):
            shape = self.shapes.get(header, ("", ""))[1]
            declared = re.search(rf"\bLevel\s+{re.escape(name)}\s*(?:=|\{{)[^;]*;", shape)
            if not declared:
                continue
            for twin in (header, os.path.splitext(header)[0] + ".cpp"):
                if twin not in self.shapes:
                    continue
                twin_shape = self.shapes[twin][1]
                levels |= self.named_levels(twin_shape)
                for statement in re.sub(r"^\s*#.*$", "", twin_shape, flags=re.M).split(";"):
                    # The statement alone, not the header of the block it opens.
                    statement = re.split(r"[{}][ \t]*\n", statement)[-1]
                    if LEVEL_NAME.search(statement) or self.level_function_names(statement):
                        texts.append(f"{twin}: {normal(statement)}")
                        texts += [f"{f}: " + "; ".join(self.level_returns.get(f, []))
                                  for f in self.level_function_names(statement)]
        return levels, texts

    def level_function_names(self, text):
        return [f for f in dict.fromkeys(re.findall(r"\b(\w+)\s*\(", text)) if f in self.level_functions]

    def includes_of(self, path, depth=2):
        """The file and what it includes, to `depth` includes deep."""
        seen, frontier = [path], [path]
        for _ in range(depth):
            frontier = [i for f in frontier for i in self.includes.get(f, []) if i not in seen]
            seen.extend(frontier)
        return seen

    def function_levels(self, name):
        return {n.upper() for n in self.level_functions.get(name.rsplit("::", 1)[-1], set())}

    def named_levels(self, text):
        """The levels a piece of code names, directly or by a level function."""
        found = {n.upper() for n in LEVEL_NAME.findall(text)}
        for call in re.finditer(r"\b(\w+)\s*\(", text):
            found |= self.function_levels(call.group(1))
        return found

    def namespaces_at(self, path, offset):
        """The named namespaces around `offset` in `path`, outermost first."""
        if path not in self._namespaces:
            shape = self.shapes[path][1]
            spans = []
            for found in re.finditer(r"\bnamespace\s+((?:[A-Za-z_]\w*\s*::\s*)*[A-Za-z_]\w*)\s*\{", shape):
                brace = found.end() - 1
                spans.append((brace, closing(shape, brace, "{}"), re.split(r"\s*::\s*", found.group(1))))
            self._namespaces[path] = spans
        return [n for start, end, names in self._namespaces[path] if start < offset < end for n in names]

    def definitions(self, name, path, offset=None, qualifier=()):
        """The values a constant's name may have where `path` uses it, and
        where each is defined: of the file, else of what it includes, else
        of any source, those in the innermost namespace that holds the use
        (and the namespaces it is qualified with); in the file, the last
        before the use."""
        used_in = self.namespaces_at(path, offset) if offset is not None else None
        sources = [path] + self.includes.get(path, [])
        for group in [[path], sources[1:], [p for p in self.file_constants if p not in sources]]:
            defined = [(where, at, value) for where in group
                       for at, value in self.file_constants.get(where, {}).get(name, [])]
            if not defined:
                continue
            if used_in is None:
                return defined
            # C++ looks a name up from the use's namespace outwards.
            seen = [(self.namespaces_at(where, at), (where, at, value)) for where, at, value in defined]
            for depth in range(len(used_in), -1, -1):
                scope = used_in[:depth] + list(qualifier)
                here = [d for names, d in seen if names == scope or (not names and not qualifier and depth == 0)]
                if here:
                    before = [d for d in here if d[0] == path and d[1] < offset]
                    return before[-1:] or here
            return defined
        return None

    def targets_of(self, expr, path, seen=(), offset=None):
        """The texts a target expression may be; None when it cannot be told
        (a parameter)."""
        text = literal(expr)
        if text is not None:
            return {text}
        parts = [p.strip() for p in expr.strip().split("::")]
        name, qualifier = parts[-1], tuple(p for p in parts[:-1] if p)
        defined = self.definitions(name, path, offset, qualifier)
        if name in seen or defined is None:
            return None
        out = set()
        for where, at, value in defined:
            resolved = self.targets_of(value, where, seen + (name,), at)
            if resolved is None:
                return None
            out |= resolved
        return out


# --- The texts a hole of a line prints -----------------------------------------
#
# A hole whose argument is a text (a literal, a constant, a parameter every
# caller gives as one) prints that text; one that prints an error's text
# (`error.to_string()`, the error a parameter of a type whose cases' texts are
# written in a table) prints the text of each case that may reach it: every
# case, or those the guard around the call lets through (`switch
# (error.kind())`'s labels above it, `if (error.is<E::Case>())`, `if (auto* c
# = error.get_if<E::Case>())`, `if (error.kind() == E::Case)`). A case whose
# text is another error's (a boxed or shared case) or that the check cannot
# read leaves the hole open there. Every other hole is open: `…`, a number or
# any text of the code's may stand in it.

ROW_TEXT = re.compile(r'\brow\s*\{\s*"(\w+)"\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
TABLE_ENTRY = re.compile(r'\{\s*"(\w+)"\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
CASE_ERROR = re.compile(r"\bclass\s+(\w+)\s*(?:final\s*)?:\s*public\s+[\w:]*\bCaseError\s*<\s*\w+\s*,\s*(\w+)\s*>")
VARIANT_ERROR = re.compile(r"\bclass\s+(\w+)\s*(?:final\s*)?:\s*public\s+[\w:]*\bVariantError\s*<\s*\w+\s*,")
TABLE_ERROR = re.compile(r"\bclass\s+(\w+)\s*(?:final\s*)?:\s*public\s+[\w:]*\bTableError\s*<\s*[\w:]+\s*,\s*(\w+)\s*>")
PLAIN_ERROR = re.compile(r"\bclass\s+(\w+)\s*(?:final\s*)?:\s*public\s+[\w:]*\bQuillonInnerError\b")
TABLE_MACRO = re.compile(r"#\s*define\s+(\w+)\s*\(([^)]*)\)[^\n]*\n\s*#\s*include\s+\"([^\"]+\.def)\"")
USING = re.compile(r"\busing\s+(\w+)\s*=\s*([^;]+);")
STRUCT_HEAD = re.compile(r"\bstruct\s+(\w+)\s*(?::[^{;]*)?\{")
ERROR_TEXT_CALL = re.compile(r"([A-Za-z_]\w*)\s*(?:\.|->)\s*(error\s*\(\s*\)\s*\.\s*)?to_string\s*\(\s*\)")
# A result type whose last argument is its error: `std::expected<T, E>`.
RESULT_OF = re.compile(r"\b(?:expected|AsyncResult)\s*<")
# An error whose text is one literal (`std::string to_string() const { return "…"; }`).
FIXED_TEXT = re.compile(r"\bto_string\s*\(\s*\)\s*const\s*(?:noexcept\s*)?\{\s*return\s+((?:\"(?:[^\"\\]|\\.)*\"\s*)+);\s*\}")
# The most variants of one call that are read; past it, its largest holes
# are left open.
MOST_VARIANTS = 64


def joined_literals(pieces):
    return "".join(unescape(b) for b in STRING.findall(pieces))


def escaped(text):
    """A plain text as a format prints it."""
    return text.replace("{", "{{").replace("}", "}}")


class ErrorTexts:
    """The cases of the engine's error types and the text each prints, from
    their tables: a case error's cases structure (a case's `row{name, text}`
    or the type it names), a variant error's case types, a table error's rows,
    and an error whose header includes a .def of rows under a macro with a
    `text` parameter."""

    def __init__(self, sources, namespaces_at):
        self.sources, self.namespaces_at = sources, namespaces_at
        self.structs, self.usings = {}, {}  # name -> [(path, offset of the body, end)]
        self.errors = {}  # type -> ("cases", path, struct name) | ("variant", path, [type expressions]) | ("rows", [(name, text)])
        macros = []
        for path, (text, shape) in sources.items():
            for found in STRUCT_HEAD.finditer(shape):
                brace = found.end() - 1
                self.structs.setdefault(found.group(1), []).append((path, brace, closing(shape, brace, "{}")))
            for found in USING.finditer(shape):
                self.usings.setdefault(found.group(1), []).append((path, found.start(), text[found.start(2):found.end(2)]))
            for found in CASE_ERROR.finditer(shape):
                self.errors.setdefault(found.group(1), ("cases", path, found.group(2)))
            for found in VARIANT_ERROR.finditer(shape):
                opened = shape.index("<", found.start())
                listed = top_level_split(text[opened + 1:closing(shape, opened, "<>")])[1:]
                self.errors.setdefault(found.group(1), ("variant", path, listed))
            for found in TABLE_ERROR.finditer(shape):
                table = re.search(rf"\b{found.group(2)}\s*=\s*[^;]*?\(\s*\{{", shape)
                if table:
                    brace = table.end() - 1
                    body = text[brace:closing(shape, brace, "{}")]
                    self.errors.setdefault(found.group(1), ("rows", [(m.group(1), joined_literals(m.group(2)))
                                                                     for m in TABLE_ENTRY.finditer(body)]))
            for found in PLAIN_ERROR.finditer(shape):
                macros.append((found.group(1), path))
            for found in re.finditer(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{", shape):
                brace = found.end() - 1
                fixed = FIXED_TEXT.search(text, brace, closing(shape, brace, "{}"))
                if fixed and found.group(1) not in self.errors:
                    self.errors[found.group(1)] = ("rows", [(found.group(1), joined_literals(fixed.group(1)))])
        # An error whose rows a table macro of its header lays out.
        for name, path in macros:
            for found in TABLE_MACRO.finditer(sources[path][0]):
                parameters = [p.strip() for p in found.group(2).split(",")]
                table = "src/" + found.group(3)
                if "text" not in parameters or table not in sources or name in self.errors:
                    continue
                at = parameters.index("text")
                rows = []
                for row in re.finditer(rf"^\s*{found.group(1)}\s*\(", sources[table][0], re.M):
                    args, _ = split_arguments(sources[table][0], row.end())
                    if len(args) == len(parameters) and literal(args[at]) is not None:
                        rows.append((args[0], literal(args[at])))
                if rows:
                    self.errors[name] = ("rows", rows)
                    break
        self._cases = {}

    def cases(self, type_name):
        """(case name, text or None) for each case of an error type; None for
        a type the check does not read."""
        if type_name in self._cases:
            return self._cases[type_name]
        self._cases[type_name] = None
        known = self.errors.get(type_name)
        out = None
        if known is None:
            pass
        elif known[0] == "rows":
            out = list(known[1])
        elif known[0] == "variant":
            out = [(IDENTIFIER.findall(re.sub(r"<.*", "", e))[-1], self.case_text(e, known[1], 0)) for e in known[2]]
        else:
            _, path, cases = known
            body = self.body_of(cases, path)
            if body is not None:
                where, start, end = body
                text = self.sources[where][0][start:end]
                listed = re.search(r"\busing\s+List\s*=[^<]*<([^;]*)>\s*;", text)
                if listed:
                    out = [(IDENTIFIER.findall(re.sub(r"<.*", "", e))[-1], self.case_text(e, where, 0, (where, start, end)))
                           for e in top_level_split(listed.group(1))]
        self._cases[type_name] = out
        return out

    def body_of(self, name, path):
        """The struct of that name: the one in `path`, else the only one."""
        found = self.structs.get(name, [])
        here = [s for s in found if s[0] == path]
        return (here or found or [None])[0] if len(here) == 1 or len(found) == 1 else None

    def case_text(self, expr, path, depth, within=None):
        """The text a case type prints; None for one whose text is another
        error's, or that the check cannot read."""
        expr = expr.strip()
        if depth > 6:
            return None
        if "<" in expr:
            strings = [unescape(s) for s in STRING.findall(expr)]
            if len(strings) >= 2:
                return strings[1]
            if len(strings) == 1 and not IDENTIFIER.fullmatch(strings[0]):
                return strings[0]
            return None
        names = IDENTIFIER.findall(expr)
        if not names:
            return None
        name = names[-1]
        # A case of the cases structure itself, or a name it gives a type.
        candidates = []
        if within is not None:
            where, start, end = within
            text, shape = self.sources[where]
            for found in STRUCT_HEAD.finditer(shape, start, end):
                if found.group(1) == name and len(names) == 1:
                    candidates.append(("struct", where, found.end() - 1, closing(shape, found.end() - 1, "{}")))
            for found in USING.finditer(shape, start, end):
                if found.group(1) == name and len(names) == 1:
                    candidates.append(("using", where, found.start(), text[found.start(2):found.end(2)]))
        if not candidates:
            candidates = [("struct",) + s for s in self.structs.get(name, [])] + [
                ("using",) + u for u in self.usings.get(name, []) if u[2].strip() != expr]
            if len(names) >= 2:
                # A qualified name: the one in the namespace it names.
                candidates = [c for c in candidates if names[-2] in self.namespaces_at(c[1], c[2])] or candidates
        texts = set()
        for kind, where, at, rest in candidates:
            if kind == "struct":
                found = ROW_TEXT.search(self.sources[where][0], at, rest)
                if found and found.group(1) == name:
                    texts.add(joined_literals(found.group(2)))
            else:
                texts.add(self.case_text(rest, where, depth + 1))
        return texts.pop() if len(texts) == 1 else None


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
        if not quoted.strip(ELLIPSIS):
            # A line that is only what varies says nothing of the line: it is
            # the line of a format that is only holes, and of no other.
            return all(piece is None for piece in pieces)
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

    def matches_strictly(self, quoted, form):
        """Whether the quoted line is what the format prints with each `…`
        standing for a hole's text or a part of it, none for the format's
        own text."""
        # Spaces that end a line are not seen in it.
        pieces, quoted = tokens(form.rstrip()), quoted.rstrip()
        if not quoted.strip(ELLIPSIS):
            return all(piece is None for piece in pieces)
        return self.compatible(quoted, pieces) and self._match(quoted, pieces, True)

    @functools.lru_cache(maxsize=None)
    def _match(self, quoted, form, strict=False):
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
            return any(self.fills(q[i:k]) and (go(k, j + 1) or (not strict and q[k - 1] == ELLIPSIS and
                                                                 go(k - 1, j + 1)))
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
                result = go(i + 1, j) or (not strict and j < len(f) and go(i, j + 1))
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
INDEX_HEAD = re.compile(r"^\|\s*level\s*\|\s*target\s*\|\s*line\s*\|(?:[^|]*\|)*\s*where\s*\|\s*$", re.I)
# A code at a line's head ("CC000: …", "KS001 …").
CODE_HEAD = re.compile(r"([A-Z]{2}[0-9]{3})\b")
# The codes of a state the code did not expect: the guide tells them together,
# below its index of codes, not line by line.
UNEXPECTED_CODES = ("UX000", "UX001")
FAMILY_HEAD = re.compile(r"^\|\s*family\s*\|\s*targets\s*\|", re.I)
UNREACHABLE_HEAD = re.compile(r"^\|\s*calls\s*\|\s*why\b", re.I)
CHOSEN_HEAD = re.compile(r"^\|\s*source\s*\|\s*line\s*\|\s*level chosen by\s*\|", re.I)
WHOLE_HEAD = re.compile(r"^\|\s*source\s*\|\s*printed whole\s*\|", re.I)
# The guide's count of its rows below WARN (see Guide).
QUIET_COUNT = re.compile(r"this page holds (\d+) rows at INFO or DEBUG alone", re.I)
QUIET = ("TRACE", "DEBUG", "INFO")
CELL_CODE = re.compile(r"^`(.+)`$")
CODE_SPANS = re.compile(r"`([^`]+)`")


def table_rows(text, head):
    """(line number, cells) for each row of the tables whose header matches
    `head`."""
    rows, in_table = [], False
    for number, line in enumerate(text.split("\n"), 1):
        if head.match(line):
            in_table = True
            continue
        if not line.startswith("|"):
            in_table = False
            continue
        if not in_table or re.match(r"^\|[\s:|-]+\|?\s*$", line):
            continue
        cells = [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
        rows.append((number, cells))
    return rows


def guide_rows(text):
    """(line number, levels, target, quoted line) for each row of the guide's
    tables of lines, and (line number, problem) for each row that is not one."""
    rows, problems = [], []
    for number, cells in table_rows(text, ROW_HEAD):
        if len(cells) < 3:
            problems.append((number, "a row of a table of lines needs a level, a target and a line"))
            continue
        levels = [w.strip().upper() for w in re.split(r"\bor\b", cells[0])]
        target, quoted = CELL_CODE.match(cells[1]), CELL_CODE.match(cells[2])
        if not all(level in LEVELS for level in levels) or not target or not quoted:
            problems.append((number, "a row of a table of lines gives its level (ERROR, WARN, INFO, DEBUG, TRACE, "
                                     "or several joined by \"or\"), its target in backticks and its line in backticks"))
            continue
        rows.append((number, levels, target.group(1), quoted.group(1)))
    return rows, problems


def guide_families(text):
    """(line number, name, target patterns) for each family, and problems."""
    families, problems = [], []
    for number, cells in table_rows(text, FAMILY_HEAD):
        patterns = CODE_SPANS.findall(cells[1]) if len(cells) > 1 else []
        if len(cells) < 2 or not cells[0] or not patterns:
            problems.append((number, "a family names itself and gives its targets in backticks"))
            continue
        families.append((number, cells[0], patterns))
    return families, problems


def guide_unreachable(text):
    """(line number, source patterns, reason) for each row of the list of
    calls the engine cannot reach, and problems."""
    entries, problems = [], []
    for number, cells in table_rows(text, UNREACHABLE_HEAD):
        patterns = CODE_SPANS.findall(cells[0])
        if len(cells) < 2 or not patterns or not cells[1]:
            problems.append((number, "a row of the calls the engine cannot reach gives their sources in backticks "
                                     "and why"))
            continue
        entries.append((number, patterns, cells[1]))
    return entries, problems


def guide_chosen(text):
    """(line number, source, format, texts) for each row of the table of
    levels chosen as the code runs, and problems."""
    entries, problems = [], []
    for number, cells in table_rows(text, CHOSEN_HEAD):
        source = CELL_CODE.match(cells[0]) if cells else None
        form = CELL_CODE.match(cells[1]) if len(cells) > 1 else None
        texts = CODE_SPANS.findall(cells[2]) if len(cells) > 2 else []
        if not source or not form or not texts:
            problems.append((number, "a row of the chosen levels gives its source, its line's format and what "
                                     "chooses its level, each in backticks"))
            continue
        entries.append((number, source.group(1), form.group(1), [normal(t) for t in texts]))
    return entries, problems


# Where a call printed whole is: its function, and the guard around it.
WHOLE_IN = re.compile(r"^`([^`]+)`(?:\s*,\s*under\s+`([^`]+)`)?$")


def guide_whole(text):
    """(line number, source, the expressions its holes print, the function
    that holds the call, the guard around it or "") for each row of the
    table of lines printed whole, and problems."""
    entries, problems = [], []
    for number, cells in table_rows(text, WHOLE_HEAD):
        source = CELL_CODE.match(cells[0]) if cells else None
        printed = CELL_CODE.match(cells[1]) if len(cells) > 1 else None
        where = WHOLE_IN.match(cells[2]) if len(cells) > 2 else None
        if not source or not printed or not where:
            problems.append((number, "a row of the lines printed whole gives its source, what its line's holes "
                                     "print and the function that holds the call, each in backticks, then the "
                                     "guard around the call where there is one (`f`, under `if (…)`)"))
            continue
        entries.append((number, source.group(1), normal(printed.group(1)), where.group(1).strip(),
                        normal(where.group(2) or "")))
    return entries, problems


def target_pattern(pattern):
    return re.compile("".join(".*" if ch == ELLIPSIS else re.escape(ch) for ch in pattern))


def path_pattern(pattern):
    """A source pattern: a path (`*` matching within one name), and after
    ":" the names of the functions meant, "|" between them."""
    path, _, functions = pattern.partition(":")
    return re.compile(fnmatch.translate(path).replace(".*", "[^/]*")), set(functions.split("|")) - {""}


def in_pattern(call, pattern):
    path, functions = pattern
    if not path.fullmatch(call.path):
        return False
    if not functions:
        return True
    function = call.function
    return function is not None and (function.name in functions or f"{function.owner}::{function.name}" in functions)


class Guide:
    """The guide's tables, read."""

    def __init__(self, text):
        self.rows, problems = guide_rows(text)
        self.families, more = guide_families(text)
        problems += more
        self.unreachable, more = guide_unreachable(text)
        problems += more
        self.chosen, more = guide_chosen(text)
        problems += more
        self.whole, more = guide_whole(text)
        problems += more
        # How many rows the page says it holds below WARN: the code asks for
        # none of them, so this is what notices one taken out.
        self.quiet_count = [(text.count("\n", 0, m.start()) + 1, int(m.group(1))) for m in QUIET_COUNT.finditer(text)]
        self.problems = problems
        # The rows of the index of codes: a table of lines whose last column is
        # `where` (it points at the section that quotes each line).
        self.index = {number for number, _ in table_rows(text, INDEX_HEAD)}


class Accounts:
    """What accounts, in the guide, for each call that may log at WARN or
    ERROR, and which row claims each line it prints.

    Each line a call may print (each of its variants) at each fault level it
    may take is claimed by the rows that quote it: those that quote it
    exactly (its text, with `…` for each hole the code does not tell) if any,
    else every row that matches it; for a hole that prints an error's text
    that the code tells, only a row that quotes that text claims it (one whose
    `…` stands for the hole quotes none of them). A row of the index of codes
    claims nothing: the index quotes again lines quoted in their sections. A
    row that is the one claimant of no line would go unnoticed if it were
    taken out, so it fails."""

    def __init__(self, code, guide, matcher):
        self.code, self.guide, self.matcher = code, guide, matcher
        self.family_patterns = [(n, name, [target_pattern(p) for p in patterns if not p.startswith("!")],
                                 [target_pattern(p[1:]) for p in patterns if p.startswith("!")])
                                for n, name, patterns in guide.families]
        self.list_patterns = [(n, [path_pattern(p) for p in patterns], why) for n, patterns, why in guide.unreachable]
        self.faults = [c for c in code.calls if not c.levels or c.levels & set(FAULTS)]
        self.by_row, self.by_family, self.by_list, self.unaccounted = {}, {}, {}, []
        # Calls whose target the check cannot read, nor the guide's list gives.
        self.unread = []
        # A call both quoted by a row and in a family: a family holds only
        # what no row quotes, so that taking a row out always fails.
        self.row_and_family = []
        # Lines a call prints that no row claims, while rows claim its others.
        self.unclaimed = []
        self.sole = collections.defaultdict(list)  # row -> the calls whose line it alone claims
        self.sharing = collections.defaultdict(set)  # row -> the other rows claiming a line it claims
        self.claiming = collections.defaultdict(list)  # row -> the calls whose line it claims
        self.indexed = collections.defaultdict(list)  # index row -> the calls it quotes
        self.bare = {}  # call -> the fault levels at which no row claims a line of it
        self.whole_rows = {row[0] for row in guide.rows if not row[3].strip(ELLIPSIS)}
        self.by_level = {}
        for row in guide.rows:
            for level in row[1]:
                self.by_level.setdefault((level, row[2]), []).append(row)
        read = []
        for call in self.faults:
            listed = self.listed(call)
            if listed is not None:
                self.by_list[call] = listed
            elif call.targets is None:
                self.unread.append(call)
            else:
                read.append((call, self.claims(call, call.levels & set(FAULTS))))
        # The calls a row below WARN may quote, at those levels: only where
        # such a row is (the code asks for no INFO line here). One the engine
        # cannot reach claims nothing, so that a row quoting it alone fails.
        quiet_at = {(level, target) for level, target in self.by_level if level in QUIET}
        self.quiet, self.quiet_unreached = [], []
        quiet_read = []
        for call in code.calls:
            if call.form is None or not call.targets:
                continue
            levels = {lv for lv in call.levels & set(QUIET) if any((lv, t) in quiet_at for t in call.targets)}
            if not levels:
                continue
            if not call.reached or self.listed(call) is not None:
                self.quiet_unreached.append(call)
                continue
            self.quiet.append(call)
            quiet_read.append((call, self.claims(call, levels)))
        # A row is the row of the lines it quotes most closely: one that
        # quotes a line exactly claims no other line it only matches (a text
        # put in another call's open hole), so that taking out that line's
        # own row fails.
        best = {}
        for _, claims in read + quiet_read:
            for _, _, tiers in claims:
                for row, tier in tiers.items():
                    best[row] = min(best.get(row, tier), tier)
        # Rows whose line is `…` alone, and the calls whose lines they claim:
        # each such call is named in the table of lines printed whole.
        self.whole = collections.defaultdict(set)
        # (call, level) -> the rows below WARN that claim a line of it there.
        self.quiet_claims = collections.defaultdict(set)
        for call, claims in quiet_read:
            for level, _, tiers in claims:
                rows = self.closest(tiers, best)
                for row in rows:
                    self.claiming[row].append(call)
                    self.sharing[row] |= set(rows) - {row}
                    self.quiet_claims[(call, level)].add(row)
                    self.note_whole(row, call)
                if len(rows) == 1:
                    self.sole[rows[0]].append(call)
        for call, claims in read:
            claims = [(level, variant, self.closest(tiers, best)) for level, variant, tiers in claims]
            family = self.family_for(call)
            claimed = [c for c in claims if c[2]]
            # A level at which no line of it is claimed: no row quotes it there.
            bare = {level for level, _, _ in claims} - {level for level, _, _ in claimed}
            for _, _, rows in claimed:
                for row in rows:
                    self.claiming[row].append(call)
                    self.sharing[row] |= set(rows) - {row}
                    self.note_whole(row, call)
                if len(rows) == 1:
                    self.sole[rows[0]].append(call)
            if bare:
                self.bare[call] = bare
            if not claimed or bare:
                if family is not None:
                    self.by_family[call] = family
                else:
                    self.unaccounted.append(call)
                continue
            self.by_row[call] = sorted({r for _, _, rows in claimed for r in rows})
            if family is not None:
                self.row_and_family.append((call, self.by_row[call][0], family))
            self.unclaimed += [(call, level, variant) for level, variant, rows in claims if not rows]

    def note_whole(self, number, call):
        if number in self.whole_rows:
            self.whole[number].add(call)

    def rows_at(self, call, level):
        return [r for t in sorted(call.targets or ()) for r in self.by_level.get((level, t), [])]

    def claims(self, call, levels):
        """(level, variant, the rows that claim it) for each line the call may
        print at each of `levels`."""
        out = []
        if call.form is None or not call.levels:
            return out
        variants = self.code.variants(call)
        for level in sorted(levels, key=LEVELS.index):
            candidates = [r for r in self.rows_at(call, level)
                          if any(prints(self.matcher, r[3], v) for v in variants)]
            for row in candidates:
                self.indexed_by(row, call)
            candidates = [r for r in candidates if r[0] not in self.guide.index]
            # A row that quotes one of the texts the code tells in a hole asks
            # a row for each text of that hole; else a row whose `…` stands
            # for the hole quotes them all.
            quoted = set()
            for variant in variants:
                for row in candidates:
                    quoted |= self.pinned_holes(row[3], variant)
            for variant in variants:
                must = {h for h in variant.reopened if h in quoted}
                free = frozenset(variant.reopened) - must
                forms = [form for opened, form in variant.opened.items() if opened <= free]
                rows = [r for r in candidates if prints(self.matcher, r[3], variant) and
                        must <= self.pinned_holes(r[3], variant)]
                # The rows that quote the line most closely: its exact text,
                # else with `…` for holes' texts alone; none that stand for
                # the line's own text.
                tiers = {}
                for r in rows:
                    if any(collapsed(r[3]).rstrip() == shown(f) for f in forms):
                        tiers[r[0]] = 0
                    elif any(self.matcher.matches_strictly(r[3], f) for f in forms):
                        tiers[r[0]] = 1
                out.append((level, variant, tiers))
        return out

    @staticmethod
    def closest(tiers, best):
        """The rows that claim a line: of the rows that quote it as closely
        as they quote any line, those that quote it most closely."""
        eligible = {row: tier for row, tier in tiers.items() if tier == best[row]}
        if not eligible:
            return []
        return sorted(row for row, tier in eligible.items() if tier == min(eligible.values()))

    def pinned_holes(self, quoted, variant):
        """The told holes of the variant whose text the row quotes (a row
        that stands for a hole with `…` quotes none)."""
        if not variant.reopened or not quoted.strip(ELLIPSIS) or not self.matcher.matches(quoted, variant.form):
            return set()
        return {h for h, reopened in variant.reopened.items() if not self.matcher.matches(quoted, reopened)}

    def indexed_by(self, row, call):
        if row[0] in self.guide.index and call not in self.indexed[row[0]]:
            self.indexed[row[0]].append(call)

    def missing_levels(self, call):
        """The fault levels a call may take that no row quotes it at."""
        bare = self.bare.get(call, call.levels & set(FAULTS))
        return [level for level in sorted(call.levels & set(FAULTS), key=LEVELS.index) if level in bare]

    def family_for(self, call):
        if not call.targets:
            return None
        for number, name, patterns, left_out in self.family_patterns:
            if all(any(p.fullmatch(t) for p in patterns) and not any(p.fullmatch(t) for p in left_out)
                   for t in call.targets):
                return number
        return None

    def listed(self, call):
        for number, patterns, _ in self.list_patterns:
            if any(in_pattern(call, p) for p in patterns):
                return number
        return None


def stands_for_hole(matcher, quoted, variant):
    """Whether a row's `…` stands for a hole the variant fills with a text the
    code tells, instead of quoting that text."""
    if not variant.texts:
        return False
    if not quoted.strip(ELLIPSIS):
        return matcher.matches(quoted, variant.open)
    return any(matcher.matches(quoted, reopened) for reopened in variant.reopened.values())


def prints(matcher, quoted, variant):
    """Whether a row quotes the variant: its text, or its format with a `…`
    for a hole the code tells the texts of."""
    return matcher.matches(quoted, variant.form) or stands_for_hole(matcher, quoted, variant)


def collapsed(quoted):
    """A quoted line with each run of `…` made one."""
    return re.sub(ELLIPSIS + "+", ELLIPSIS, quoted)


def shown(form):
    """A format as a row quotes it exactly: each hole a `…` (and no space
    that ends the line)."""
    return collapsed("".join(ELLIPSIS if piece is None else piece for piece in tokens(form))).rstrip()


def describe_call(call):
    targets = ", ".join(sorted(t or '""' for t in call.targets)) if call.targets else "a target the check cannot read"
    form = f"`{call.form}`" if call.form is not None else "a line that is no literal"
    return f"{form} ({describe_levels(call.levels)}, {targets})"


def check_one_way(code, guide, matcher, guide_path):
    """The guide's quoted lines against the code's calls."""
    failures = []
    for number, levels, target, quoted in guide.rows:
        def under_target(call):
            return target in (call.targets or ())

        def printed_by(call):
            return any(prints(matcher, quoted, v) for v in code.variants(call))

        # The calls under the row's target and at one of its levels first;
        # every call only to say where a line that is not there went.
        near = [c for c in code.calls if c.form is not None and under_target(c) and set(levels) & c.levels]
        if all(any(level in c.levels and printed_by(c) for c in near) for level in levels):
            continue
        shown_row = f"`{quoted}` ({' or '.join(levels)}, `{target}`)"
        printing = [c for c in code.calls if c.form is not None and printed_by(c)]
        # The call's format takes the line, but not with a text the code
        # prints there.
        told = [c for c in code.calls if c.form is not None and under_target(c) and matcher.matches(quoted, c.form)
                and not printed_by(c)]
        if not printing or (told and not any(under_target(c) for c in printing)):
            if told:
                lines = list(dict.fromkeys(shown(v.form) for v in code.variants(told[0])))
                more = f" and {len(lines) - 6} more" if len(lines) > 6 else ""
                failures.append(f"{guide_path}:{number}: {shown_row}: {told[0].where()} prints there only "
                                + "; ".join(f"`{line}`" for line in lines[:6]) + more)
                continue
            failures.append(f"{guide_path}:{number}: {shown_row}: no log call of the engine prints this line")
            continue
        right = [c for c in printing if under_target(c)]
        missing = [level for level in levels if not any(level in c.levels for c in right)]
        where = "; ".join(f"{c.where()} logs it at {describe_levels(c.levels)} under "
                          f"{', '.join(sorted(c.targets)) if c.targets else 'a target the check cannot read'}"
                          for c in printing[:4])
        what = f"not at {' or '.join(missing)}" if right else f"not under `{target}`"
        failures.append(f"{guide_path}:{number}: {shown_row}: {what}: {where}")
    return failures


def check_other_way(code, guide, accounts, guide_path):
    """The code's WARN and ERROR calls against the guide, and the levels the
    code chooses as it runs against the guide's table of them."""
    failures = []
    for call in accounts.unaccounted:
        if not call.levels:
            failures.append(f"{call.where()}: {describe_call(call)}: its level is one the check cannot read (a "
                            "parameter whose callers it cannot find); name the level, or pass it from a caller")
            continue
        hint = "" if call.reached else " (the engine cannot reach it: list its source with the reason)"
        levels = " or ".join(accounts.missing_levels(call))
        failures.append(f"{call.where()}: {describe_call(call)}: no row of {guide_path} quotes it at {levels}, and it "
                        f"is in no family and on no list of calls the engine cannot reach{hint}")
    for call in accounts.unread:
        failures.append(f"{call.where()}: {describe_call(call)}: the check cannot read its target: {call.unread}; "
                        "log under a constant, or have each caller pass one")
    for call, level, variant in accounts.unclaimed:
        others = ", ".join(str(n) for n in accounts.by_row[call])
        failures.append(f"{call.where()}: {describe_call(call)} prints `{shown(variant.form)}` at {level}: no row of "
                        f"{guide_path} quotes that line (the rows at lines {others} quote its others; a `…` that stands "
                        "for a text the code tells there quotes none)")
    failures += rows_of_their_own(code, guide, accounts, guide_path)
    for call, row, family in accounts.row_and_family:
        failures.append(f"{guide_path}:{family}: {call.where()}: {describe_call(call)} is quoted by the row at line "
                        f"{row} and is in this family too: a family holds the lines no row quotes (`!target` leaves "
                        "a target out)")
    for call, number in sorted(accounts.by_list.items(), key=lambda item: (item[0].path, item[0].line)):
        if call.reached:
            failures.append(f"{guide_path}:{number}: {call.where()}: {describe_call(call)} is listed as a call the "
                            f"engine cannot reach, but the engine reaches it: {code.reach.chain(call.function)}")
    for number, name, _ in guide.families:
        if number not in accounts.by_family.values():
            failures.append(f"{guide_path}:{number}: the family \"{name}\" holds no WARN or ERROR call of the engine "
                            "that no row quotes")
    for number, patterns, _ in guide.unreachable:
        if number not in accounts.by_list.values():
            failures.append(f"{guide_path}:{number}: {', '.join(patterns)}: no WARN or ERROR call of the engine is "
                            "there")
    # The levels chosen as the code runs, against the guide's table of them.
    chosen = {}
    for number, source, form, texts in guide.chosen:
        chosen.setdefault((source, form), []).append((number, texts))
    used = set()
    for call in code.calls:
        if call.reading is None or not call.reached or call.form is None:
            continue
        key = (call.path, call.form)
        reading = [normal(t) for t in call.reading]
        rows = chosen.get(key, [])
        same = [n for n, texts in rows if texts == reading and n not in used]
        if same:
            used.add(same[0])
            continue
        read = "; ".join(f"`{t}`" for t in reading)
        if rows:
            n, texts = rows[0]
            used.add(n)
            failures.append(f"{guide_path}:{n}: the level of `{call.form}` ({call.where()}) is chosen by {read}, not "
                            f"by {'; '.join(f'`{t}`' for t in texts)}")
        else:
            failures.append(f"{call.where()}: the level of `{call.form}` is chosen as it runs, by {read}: no row of "
                            f"{guide_path}'s table of chosen levels reads it")
    for number, source, form, _ in guide.chosen:
        if number not in used:
            failures.append(f"{guide_path}:{number}: `{source}` logs no line `{form}` that the engine can reach with "
                            "a level chosen as it runs")
    failures += chosen_below_warn(code, accounts, guide_path)
    failures += printed_whole(guide, accounts, guide_path)
    failures += quiet_count(guide, guide_path)
    return failures


def chosen_below_warn(code, accounts, guide_path):
    """A line whose level the code chooses as it runs, DEBUG or a higher one
    (a stop's line), is quoted at each level it may take: the rows of faults
    ask for the higher ones, this for DEBUG and INFO."""
    failures = []
    for call in code.calls:
        if call.reading is None or not call.reached or call.form is None or "DEBUG" not in call.levels:
            continue
        if not call.levels - {"TRACE", "DEBUG"}:
            continue
        for level in sorted(call.levels & {"DEBUG", "INFO"}, key=LEVELS.index):
            if not accounts.quiet_claims.get((call, level)):
                failures.append(f"{call.where()}: {describe_call(call)}: its level is chosen as it runs, and no row "
                                f"of {guide_path} quotes it at {level} (a stop's line is quoted at each level it may "
                                "take, at DEBUG in [A stop](#a-stop))")
    return failures


def printed_whole(guide, accounts, guide_path):
    """The calls whose lines a row of `…` alone claims, against the table of
    lines printed whole: each of them is named there, by its source, what its
    holes print, the function that holds it and the guard around it, so that
    a new one fails until the page says what it prints, and so does one put
    in the place of another that prints the same elsewhere."""
    failures = []
    code = accounts.code
    # (source, holes, function, guard) -> {offset: (call, row)}
    sites = collections.defaultdict(dict)
    for number, calls in sorted(accounts.whole.items()):
        for call in calls:
            if call.site is None:
                continue
            path, offset, function = call.site
            text, shape = code.shapes[path]
            name = "" if function is None else f"{function.owner}::{function.name}" if function.owner else function.name
            guard = guard_around(text, shape, offset, function.brace if function is not None else -1)
            key = (path, normal(", ".join(call.holes)), name, guard)
            sites[key].setdefault(offset, (call, number))
    listed = collections.defaultdict(list)
    for number, source, holes, function, guard in guide.whole:
        listed[(source, holes, function, guard)].append(number)
    for key, found in sorted(sites.items()):
        entries = listed.get(key, [])
        if len(entries) >= len(found):
            continue
        # The calls beyond those listed are the last in their place, however
        # the calls were gathered.
        source, holes, function, guard = key
        place = (f"in `{function}`" if function else "outside any function") + (f", under `{guard}`" if guard else "")
        fix = "list it there" if function else "it cannot be listed there"
        for call, number in [found[offset] for offset in sorted(found)][len(entries):]:
            failures.append(f"{call.via.where() if call.via else call.where()}: {describe_call(call)} prints "
                            f"`{holes}` whole {place}, which the row at line {number} (`…`) stands for: "
                            f"{len(found)} calls of {source} print it so there and the table of lines printed whole "
                            f"lists {len(entries)}; quote its text in a row of its own, or {fix}")
    for key, entries in sorted(listed.items()):
        found = sites.get(key, {})
        source, holes, function, guard = key
        place = f"in `{function}`" + (f", under `{guard}`," if guard else "")
        for number in entries[len(found):]:
            failures.append(f"{guide_path}:{number}: `{source}` has no call more {place} that prints `{holes}` whole "
                            "under a row of `…` alone")
    return failures


def quiet_count(guide, guide_path):
    """The page's count of its rows below WARN against its rows."""
    rows = [r for r in guide.rows if not set(r[1]) & set(FAULTS)]
    if len(guide.quiet_count) != 1:
        return [f"{guide_path}: says {len(guide.quiet_count)} times how many rows it holds at INFO or DEBUG alone "
                f"(\"this page holds N rows at INFO or DEBUG alone\"), not once"]
    number, said = guide.quiet_count[0]
    if said != len(rows):
        return [f"{guide_path}:{number}: says it holds {said} rows at INFO or DEBUG alone, and it holds {len(rows)}: "
                "a row taken out or added is told here"]
    return []


def rows_of_their_own(code, guide, accounts, guide_path):
    """Each row that may be taken out unnoticed (it claims no line alone), and
    the index of codes against the lines the codes head."""
    failures = []
    unreached_quiet = set(accounts.quiet_unreached)
    for number, levels, target, quoted in guide.rows:
        if number in guide.index or number in accounts.sole:
            continue
        shown_row = f"`{quoted}` ({' or '.join(levels)}, `{target}`)"
        if number in accounts.claiming:
            others = ", ".join(str(n) for n in sorted(accounts.sharing[number]))
            failures.append(f"{guide_path}:{number}: {shown_row}: each line it quotes is quoted by the row at line "
                            f"{others} too ({accounts.claiming[number][0].where()}), so it could be taken out "
                            "unnoticed: quote a line of its own, or make one row of them")
            continue
        # The calls the row may quote, at its levels, and whether the engine
        # cannot reach each (then it claims nothing).
        faults, quiet = set(levels) & set(FAULTS), set(levels) & set(QUIET)
        candidates = [(c, c in accounts.by_list) for c in accounts.faults if faults & c.levels]
        candidates += [(c, c in unreached_quiet) for c in accounts.quiet + accounts.quiet_unreached if quiet & c.levels]
        candidates = [(c, away) for c, away in candidates if c.form is not None and target in (c.targets or ())]
        why, quoting = "each line it quotes is claimed by a row that quotes it more closely", False
        if not any(accounts.matcher.matches_strictly(quoted, v.open) or accounts.matcher.matches_strictly(quoted, v.form)
                   for c, _ in candidates for v in code.variants(c)):
            why = "its `…` stands for words of the line's own: quote them, with `…` for what varies alone"
        for call, away in candidates:
            variants = [v for v in code.variants(call) if prints(accounts.matcher, quoted, v)]
            if not variants:
                continue
            quoting = True
            if away:
                why = f"it quotes a call the engine cannot reach ({call.where()})"
            elif any(stands_for_hole(accounts.matcher, quoted, v) for v in variants):
                why = (f"its `…` stands for the error's text that {call.where()} prints, which the code tells: quote "
                       "each such text in a row of its own")
            else:
                continue
            break
        # A row that quotes no line of the engine is told so by the other way.
        if quoting:
            failures.append(f"{guide_path}:{number}: {shown_row}: it claims no line: {why}")
    # The index of codes: each line a code heads that heads several, no other.
    heads = collections.defaultdict(dict)
    for call in accounts.by_row.keys() | set(accounts.unaccounted):
        found = CODE_HEAD.match(call.form or "")
        if found and call.reached and found.group(1) not in UNEXPECTED_CODES:
            heads[found.group(1)].setdefault((call.form, frozenset(call.targets or ())), []).append(call)
    several = {code_: lines for code_, lines in heads.items() if len(lines) > 1}
    indexed = {call for calls in accounts.indexed.values() for call in calls}
    first = min(guide.index) if guide.index else None
    for code_, lines in sorted(several.items()):
        for (form, _), calls in sorted(lines.items(), key=lambda item: item[0][0]):
            if not any(c in indexed for c in calls):
                where = f" ({guide_path}:{first})" if first else ""
                failures.append(f"{calls[0].where()}: {describe_call(calls[0])}: its code {code_} heads {len(lines)} "
                                f"lines of the engine, and the index of codes{where} does not quote it")
    in_several = {c for lines in several.values() for calls in lines.values() for c in calls}
    for number in sorted(guide.index):
        calls = accounts.indexed.get(number, [])
        if calls and not any(c in in_several for c in calls):
            failures.append(f"{guide_path}:{number}: the index of codes quotes a line whose code heads no other line "
                            f"of the engine ({calls[0].where()}): quote it in its own section")
        elif not calls:
            row = next(r for r in guide.rows if r[0] == number)
            if set(row[1]) & set(FAULTS):
                failures.append(f"{guide_path}:{number}: the index of codes quotes no WARN or ERROR line the engine "
                                "can reach")
    return failures


def load(root, guide_path):
    path = os.path.join(root, guide_path)
    if not os.path.isfile(path):
        print(f"check_log_guide: {guide_path} is no file of the tree", file=sys.stderr)
        return None
    with open(path, encoding="utf-8") as f:
        guide = Guide(f.read())
    code = Code(root, listed_files(root))
    return code, guide, Matcher(code.texts)


def check(root, guide_path):
    loaded = load(root, guide_path)
    if loaded is None:
        return 2
    code, guide, matcher = loaded
    failures = [f"{guide_path}:{n}: {p}" for n, p in sorted(guide.problems)]
    if not guide.rows and not guide.problems:
        failures.append(f"{guide_path}: no table of lines (a header beginning | level | target | line |)")
    failures += check_one_way(code, guide, matcher, guide_path)
    failures += check_other_way(code, guide, Accounts(code, guide, matcher), guide_path)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def describe_levels(levels):
    return " or ".join(sorted(levels, key=LEVELS.index)) if levels else "a level its caller gives"


def list_calls(root, lowest, guide_path):
    loaded = load(root, guide_path)
    if loaded is None:
        return 2
    code, guide, matcher = loaded
    accounts = Accounts(code, guide, matcher)
    floor = LEVELS.index(lowest)
    for call in code.calls:
        if call.levels and max(LEVELS.index(lv) for lv in call.levels) < floor:
            continue
        shown_levels = "/".join(sorted(call.levels, key=LEVELS.index)) or "?"
        shown_targets = ",".join(sorted(call.targets)) if call.targets else "?"
        if call in accounts.by_row:
            account = "row " + ",".join(str(n) for n in accounts.by_row[call])
        elif call in accounts.by_family:
            account = f"family {accounts.by_family[call]}"
        elif call in accounts.by_list:
            account = f"unreachable {accounts.by_list[call]}"
        elif call in accounts.faults:
            account = "NONE" + ("" if call.reached else " (unreachable)")
        else:
            account = "-"
        print(f"{call.where()}\t{shown_levels}\t{shown_targets}\t"
              f"{call.form if call.form is not None else '<not a literal>'}\t{account}")
    reached = sum(1 for c in accounts.faults if c.reached)
    print(f"# {len(accounts.faults)} calls that may log at WARN or ERROR ({reached} the engine can reach): "
          f"{len(accounts.by_row)} in rows, {len(accounts.by_family)} in families, {len(accounts.by_list)} on the "
          f"list of calls the engine cannot reach, {len(accounts.unaccounted)} accounted for by none")
    return 0


def list_levels(root, guide_path):
    loaded = load(root, guide_path)
    if loaded is None:
        return 2
    code, _, _ = loaded
    for call in code.calls:
        if call.reading is not None and call.reached and call.form is not None:
            texts = "; ".join(f"`{t}`" for t in call.reading).replace("|", "\\|")
            print(f"| `{call.path}` | `{call.form}` | {texts} |")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--list", metavar="LEVEL", choices=LEVELS)
    parser.add_argument("--list-levels", action="store_true")
    parser.add_argument("guide", nargs="?", default=GUIDE)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if args.list:
        return list_calls(root, args.list, args.guide)
    if args.list_levels:
        return list_levels(root, args.guide)
    return check(root, args.guide)


if __name__ == "__main__":
    sys.exit(main())
