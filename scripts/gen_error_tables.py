#!/usr/bin/env python3
"""Writes the error types of every error table under src/ as plain C++.

An error table is a `.def` file beside the header that declares its errors,
one row per line, in the order each error holds its cases (src/error/README.md
says what each row makes):

  QUILLON_CASES(quillon::core, LogoutErrorCases, cases)
    QUILLON_SHARED(Device)
    QUILLON_USE(InvalidSession, LoginErrorCases::InvalidSession)
    QUILLON_CASE(UserNotLoggedIn, "No valid login found to logout", false, false)
  QUILLON_END_CASES
  QUILLON_ERROR(quillon::core, LogoutError, LogoutErrorCases)

For `dir/name.def` it writes, beside it:

  dir/name.gen.hpp  the table's cases and errors, each error followed by the
                    `extern template` declaration of its bodies; included once,
                    at global scope, by the header of the errors, where every
                    type the rows name by hand is declared
  dir/name.gen.inc  the explicit instantiations of those bodies (with the
                    header of their definitions); included once by the
                    source beside that header

and, for each module, tests/<module>/error_tables.gen.inc: the headers of its
tables and every table's rows, registered with tests/core/generated_tables.hpp
so that the module's test (which includes the tables' headers) reads each
row back from the error built from it.

A row the script cannot read fails it with "src/file.def:LINE: why" before a
compiler sees it; the lines of the generated code that carry the types a row
names stand under `#line` directives naming the row, so a type the compiler
does not know is reported at the row too.

  python3 scripts/gen_error_tables.py           writes every file that differs
  python3 scripts/gen_error_tables.py --check   writes nothing; lists the files
                                                that differ, failing if any does

Deterministic and idempotent: the output depends on the tables alone.
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = "src"
GENERATOR = "scripts/gen_error_tables.py"

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
NAMESPACE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*\Z")
QUALIFIED = re.compile(r"(::)?[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*\Z")
ROW = re.compile(r"(QUILLON_[A-Z0-9_]+)\s*(?:\((.*)\))?\s*\Z")
STRING = re.compile(r'"(?:[^"\\\n]|\\[\'"?\\abfnrtv]|\\[0-7]{1,3}|\\x[0-9A-Fa-f]+)*"')
NUMBER = re.compile(r"(0[xX][0-9A-Fa-f]+|[0-9]+)\Z")

# How many arguments each row takes: (fewest, most or None for any).
ARITY = {
    "QUILLON_CASES": (2, 3),
    "QUILLON_END_CASES": (0, 0),
    "QUILLON_CASE": (4, 12),
    "QUILLON_CASE_INIT": (4, 12),
    "QUILLON_USE": (2, 2),
    "QUILLON_SHARED": (1, 1),
    "QUILLON_CASE_SET": (3, 3),
    "QUILLON_ERROR": (3, 3),
    "QUILLON_ERROR_OF": (4, 4),
    "QUILLON_ERROR_BODIES": (2, 3),
    "QUILLON_CASE_TYPES": (1, 1),
    "QUILLON_END_CASE_TYPES": (0, 0),
    "QUILLON_CASE_TYPE": (4, 12),
    "QUILLON_CASE_TYPE_INIT": (4, 12),
    "QUILLON_VARIANT_ERROR": (3, None),
    "QUILLON_VARIANT_ERROR_OF_CASES": (4, None),
    "QUILLON_SIGN_REASON": (2, 2),
    "QUILLON_SIGN_ERRORS": (2, 2),
    "QUILLON_SIGN_CASE": (2, 3),
    "QUILLON_END_SIGN_ERRORS": (0, 0),
}
# The rows that may stand only inside a block, by the block's opening row.
INSIDE = {
    "QUILLON_CASE": "QUILLON_CASES",
    "QUILLON_CASE_INIT": "QUILLON_CASES",
    "QUILLON_USE": "QUILLON_CASES",
    "QUILLON_SHARED": "QUILLON_CASES",
    "QUILLON_END_CASES": "QUILLON_CASES",
    "QUILLON_CASE_TYPE": "QUILLON_CASE_TYPES",
    "QUILLON_CASE_TYPE_INIT": "QUILLON_CASE_TYPES",
    "QUILLON_END_CASE_TYPES": "QUILLON_CASE_TYPES",
    "QUILLON_SIGN_CASE": "QUILLON_SIGN_ERRORS",
    "QUILLON_END_SIGN_ERRORS": "QUILLON_SIGN_ERRORS",
}
BLOCKS = {"QUILLON_CASES": "QUILLON_END_CASES", "QUILLON_CASE_TYPES": "QUILLON_END_CASE_TYPES",
          "QUILLON_SIGN_ERRORS": "QUILLON_END_SIGN_ERRORS"}
MAX_FIELDS = 4


class TableError(Exception):
    """A row the script cannot read: "src/file.def:LINE: why"."""


@dataclass
class Row:
    kind: str
    args: list
    line: int
    comments: list = field(default_factory=list)
    rows: list = field(default_factory=list)  # a block's rows


@dataclass
class Table:
    path: str  # from the source root: "core/mac_errors.def"
    items: list

    @property
    def module(self):
        return self.path.split("/")[0]

    @property
    def stem(self):
        return self.path[: -len(".def")]

    def where(self, line):
        return f"{SRC}/{self.path}:{line}"


def split_args(text, fail):
    """The arguments of a row, split at the commas outside strings and brackets."""
    args, depth, current, i = [], [], "", 0
    pairs = {"(": ")", "[": "]", "{": "}", "<": ">"}
    while i < len(text):
        c = text[i]
        if c in "\"'":
            end = i + 1
            while end < len(text) and text[end] != c:
                end += 2 if text[end] == "\\" else 1
            if end >= len(text):
                fail("a string or character is not closed")
            current += text[i : end + 1]
            i = end + 1
            continue
        if c in pairs:
            depth.append(pairs[c])
        elif c in ")]}>":
            if not depth or depth[-1] != c:
                fail(f"'{c}' closes nothing that is open")
            depth.pop()
        elif c == "," and not depth:
            args.append(current.strip())
            current = ""
            i += 1
            continue
        current += c
        i += 1
    if depth:
        fail(f"'{depth[-1]}' is missing")
    if current.strip() or args:
        args.append(current.strip())
    if any(not a for a in args):
        fail("an argument is empty")
    return args


def placeholders(text):
    """The number of values the fmt text `text` (a literal's contents) prints."""
    count, highest, i = 0, -1, 0
    while i < len(text):
        c = text[i]
        if c in "{}" and text[i : i + 2] in ("{{", "}}"):
            i += 2
            continue
        if c == "}":
            raise ValueError("a '}' closes no '{'")
        if c == "{":
            end = text.find("}", i)
            if end < 0:
                raise ValueError("a '{' is not closed")
            index = text[i + 1 : end].split(":")[0]
            if index:
                if not index.isdigit():
                    raise ValueError(f"'{{{index}}}' is neither '{{}}' nor a position")
                highest = max(highest, int(index))
            else:
                count += 1
            i = end + 1
            continue
        i += 1
    if count and highest >= 0:
        raise ValueError("'{}' and '{N}' are mixed")
    return count if highest < 0 else highest + 1


def read_table(path):
    """The rows of one table; None when the file holds no error rows."""
    with open(os.path.join(ROOT, SRC, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    table = Table(path, [])
    parsed = []
    for number, raw in enumerate(lines, start=1):
        text = raw.strip()
        if not text:
            parsed.append(("blank", number, None))
        elif text.startswith("//"):
            parsed.append(("comment", number, text))
        else:
            parsed.append(("row", number, text))
    rows = [p for p in parsed if p[0] == "row"]
    if not any(ROW.match(t) and ROW.match(t).group(1) in ARITY for _, _, t in rows):
        return None

    comments, block = [], None
    for what, number, text in parsed:

        def fail(why, number=number):
            raise TableError(f"{table.where(number)}: {why}")

        if what == "blank":
            comments = []
            continue
        if what == "comment":
            comments.append(text)
            continue
        match = ROW.match(text)
        if not match:
            fail("not a row: a row is one QUILLON_...(...) on a line of its own (a comment is a line of its own too)")
        kind, inner = match.group(1), match.group(2)
        if kind not in ARITY:
            close = [k for k in ARITY if k.replace("_", "") == kind.replace("_", "")]
            fail(f"{kind} is no row" + (f"; did you mean {close[0]}?" if close else ""))
        args = split_args(inner, fail) if inner is not None else []
        least, most = ARITY[kind]
        if len(args) < least or (most is not None and len(args) > most):
            wanted = str(least) if least == most else f"{least} to {most}" if most is not None else f"{least} or more"
            fail(f"{kind} takes {wanted} arguments, not {len(args)}")
        row = Row(kind, args, number, comments)
        comments = []
        check_row(row, fail)
        opener = INSIDE.get(kind)
        if opener is not None:
            if block is None or block.kind != opener:
                fail(f"{kind} stands outside {opener}(...)" if block is None
                     else f"{kind} stands inside {block.kind}(...) of line {block.line}, not {opener}(...)")
            if kind == BLOCKS[opener]:
                if not block.rows:
                    fail(f"{block.kind}(...) of line {block.line} has no rows")
                block = None
            else:
                if kind == "QUILLON_SHARED" and len(block.args) < 3:
                    fail(f"QUILLON_SHARED names a case of the shared set, which {block.kind}(...) of line "
                         f"{block.line} does not name (its third argument: cases)")
                block.rows.append(row)
            continue
        if block is not None:
            fail(f"{kind} stands inside {block.kind}(...) of line {block.line}, which {BLOCKS[block.kind]} closes")
        table.items.append(row)
        if kind in BLOCKS:
            block = row
    if block is not None:
        raise TableError(f"{table.where(block.line)}: {block.kind}(...) is not closed by {BLOCKS[block.kind]}")
    check_names(table)
    return table


def check_row(row, fail):
    a, kind = row.args, row.kind

    def ident(value, what):
        if not IDENT.match(value):
            fail(f"{what} '{value}' is not a name")

    def namespace(value):
        if not NAMESPACE.match(value):
            fail(f"'{value}' is not a namespace (a::b, without a leading ::)")

    if kind in ("QUILLON_CASE", "QUILLON_CASE_INIT", "QUILLON_CASE_TYPE", "QUILLON_CASE_TYPE_INIT"):
        ident(a[0], "the case")
        if not STRING.fullmatch(a[1]):
            fail(f"the text {a[1]} is not one string literal")
        for answer, what in ((a[2], "cause"), (a[3], "retry")):
            if answer not in ("true", "false"):
                fail(f"the {what} answer '{answer}' is neither true nor false")
        fields = a[4:]
        if len(fields) % 2:
            fail(f"the fields after the answers come in pairs (type, name); '{fields[-1]}' has no partner")
        names = fields[1::2]
        for name in names:
            ident(name, "the field")
        if len(set(names)) != len(names):
            fail("two fields have one name")
        try:
            printed = placeholders(a[1][1:-1])
        except ValueError as why:
            fail(f"the text {a[1]} is no fmt text: {why}")
        if printed != len(names):
            fail(f"the text prints {printed} value(s) but the row has {len(names)} field(s); a case whose text "
                 "prints other values than its fields is written by hand and named by QUILLON_USE")
    elif kind in ("QUILLON_USE", "QUILLON_SHARED"):
        ident(a[0], "the case")
    elif kind == "QUILLON_CASES":
        namespace(a[0])
        ident(a[1], "the cases struct")
        if len(a) == 3 and not QUALIFIED.match(a[2]):
            fail(f"the shared set '{a[2]}' is not a namespace")
    elif kind == "QUILLON_CASE_SET":
        namespace(a[0])
        ident(a[1], "the cases struct")
    elif kind in ("QUILLON_ERROR", "QUILLON_ERROR_OF", "QUILLON_ERROR_BODIES", "QUILLON_VARIANT_ERROR",
                  "QUILLON_VARIANT_ERROR_OF_CASES"):
        namespace(a[0])
        ident(a[1], "the error")
        if kind == "QUILLON_VARIANT_ERROR_OF_CASES":
            if not NAMESPACE.match(a[2]):
                fail(f"'{a[2]}' is not a namespace of cases")
            for case in a[3:]:
                ident(case, "the case")
        elif kind == "QUILLON_VARIANT_ERROR":
            for case in a[2:]:
                if not QUALIFIED.match(case):
                    fail(f"the case '{case}' is not a name")
    elif kind == "QUILLON_CASE_TYPES":
        namespace(a[0])
    elif kind == "QUILLON_SIGN_REASON":
        ident(a[0], "the reason")
        if not NUMBER.match(a[1]):
            fail(f"the reason '{a[1]}' is not a number")
    elif kind == "QUILLON_SIGN_ERRORS":
        namespace(a[0])
        ident(a[1], "the kind")
    elif kind == "QUILLON_SIGN_CASE":
        ident(a[0], "the kind")
        if not STRING.fullmatch(a[1]):
            fail(f"the text {a[1]} is not one string literal")
        if len(a) == 3:
            ident(a[2], "the reason")


def check_names(table):
    """Names the rows give twice, and names a row uses before any row gives them."""
    errors, reasons = {}, {}
    for item in table.items:
        if item.kind in BLOCKS:
            seen = {}
            for row in item.rows:
                if row.args[0] in seen:
                    raise TableError(f"{table.where(row.line)}: the case {row.args[0]} is already a row of this "
                                     f"block (line {seen[row.args[0]]})")
                seen[row.args[0]] = row.line
        if item.kind == "QUILLON_SIGN_REASON":
            reasons[item.args[0]] = item.line
        if item.kind == "QUILLON_SIGN_ERRORS":
            for row in item.rows:
                if len(row.args) == 3 and row.args[2] not in reasons:
                    raise TableError(f"{table.where(row.line)}: the reason {row.args[2]} is given by no "
                                     "QUILLON_SIGN_REASON row above")
        if item.kind.startswith("QUILLON_ERROR") or item.kind.startswith("QUILLON_VARIANT_ERROR"):
            name = f"{item.args[0]}::{item.args[1]}"
            if name in errors:
                raise TableError(f"{table.where(item.line)}: the error {name} is already a row (line {errors[name]})")
            errors[name] = item.line


# Names a row may use that no source under src/ declares.
STANDARD_NAMES = {
    "std", "size_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int8_t", "int16_t", "int32_t", "int64_t",
    "int", "unsigned", "long", "short", "char", "bool", "true", "false", "string", "string_view", "optional",
    "vector", "array", "map", "chrono", "milliseconds", "seconds", "nanoseconds",
}
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def named_types(row):
    """The type expressions a row names, to be found by the compiler."""
    k, a = row.kind, row.args
    if k in ("QUILLON_CASE", "QUILLON_CASE_INIT", "QUILLON_CASE_TYPE", "QUILLON_CASE_TYPE_INIT"):
        return a[4::2]
    return {"QUILLON_USE": a[1:], "QUILLON_CASE_SET": a[2:], "QUILLON_ERROR": a[2:], "QUILLON_ERROR_OF": a[2:],
            "QUILLON_ERROR_BODIES": a[2:], "QUILLON_VARIANT_ERROR": a[2:],
            "QUILLON_VARIANT_ERROR_OF_CASES": a[2:3], "QUILLON_CASES": a[2:]}.get(k, [])


def declared_names(tables):
    """Every name a source under src/ declares, as ctags finds them (with the
    structs the SSL case macro of support/openssl writes), and the tables'
    own; None without Universal Ctags."""
    ctags = shutil.which("ctags")
    if ctags is None:
        return None
    listed = subprocess.run([ctags, "-R", "--languages=C++", "--kinds-C++=+AN",
                             r"--regex-C++=/QUILLON_SSL_CASE(_NO_PRINT)?\(([A-Za-z_][A-Za-z0-9_]*)/\2/s/",
                             "-f", "-", SRC], cwd=ROOT, capture_output=True, text=True)
    if listed.returncode != 0 or "Universal Ctags" not in subprocess.run(
            [ctags, "--version"], capture_output=True, text=True).stdout:
        return None
    names = {line.split("\t", 1)[0] for line in listed.stdout.splitlines()} | STANDARD_NAMES
    for table in tables:
        for item in table.items:
            names.update(item.args[0].split("::") if item.args else [])
            if len(item.args) > 1:
                names.add(item.args[1])
            names.update(row.args[0] for row in item.rows)
    return names


def check_types(tables, names):
    """A name a row's types use that nothing declares: a typo, reported at the
    row before the compiler reports it (and what follows from it) in every
    source that includes the table."""
    for table in tables:
        for item in table.items:
            for row in [item] + item.rows:
                for expression in named_types(row):
                    for name in IDENTIFIER.findall(STRING.sub("", expression)):
                        if name in names:
                            continue
                        close = difflib.get_close_matches(name, names, n=1)
                        raise TableError(f"{table.where(row.line)}: no source under src/ declares '{name}'" +
                                         (f"; did you mean '{close[0]}'?" if close else ""))


def find_tables():
    found = []
    for directory, subdirectories, files in os.walk(os.path.join(ROOT, SRC)):
        subdirectories.sort()
        for name in sorted(files):
            if name.endswith(".def"):
                found.append(os.path.relpath(os.path.join(directory, name), os.path.join(ROOT, SRC)))
    return sorted(found)


# ---------------------------------------------------------------------------
# The generated header.


class Lines:
    """Generated lines, with the `#line` directives that put a line under the
    table row it comes from and back under the generated file."""

    def __init__(self, generated, table):
        self.out = []
        self.generated = generated
        self.table_path = f"{SRC}/{table.path}"
        self.presumed = (generated, 1)  # where the compiler takes the next line to stand

    def add(self, text="", row=None):
        if row is None:
            wanted = (self.generated, len(self.out) + 1)
            if self.presumed != wanted:
                self.out.append(f'#line {len(self.out) + 2} "{self.generated}"')
                wanted = (self.generated, len(self.out) + 1)
        else:
            wanted = (self.table_path, row)
            if self.presumed != wanted:
                self.out.append(f'#line {row} "{self.table_path}"')
        self.out.append(text)
        self.presumed = (wanted[0], wanted[1] + 1)

    def text(self):
        return "\n".join(self.out) + "\n"


def header_banner(table, what):
    return [
        "// clang-format off",
        f"// Generated from {SRC}/{table.path} by {GENERATOR}: do not edit.",
        f"// Change the rows and run `python3 {GENERATOR}` (src/error/README.md).",
        f"// {what}",
    ]


def field_pairs(args):
    fields = args[4:]
    return list(zip(fields[0::2], fields[1::2]))


class Namespaces:
    def __init__(self, lines):
        self.lines, self.current = lines, None

    def open(self, name):
        if self.current == name:
            return
        self.close()
        self.lines.add(f"namespace {name} {{")
        self.lines.add()
        self.current = name

    def close(self):
        if self.current is not None:
            self.lines.add(f"}}  // namespace {self.current}")
            self.current = None


def emit_comments(lines, comments, indent):
    for comment in comments:
        lines.add(indent + comment)


def emit_case_struct(lines, row, indent, equality):
    name, text, cause, retry = row.args[:4]
    init = "{}" if row.kind.endswith("_INIT") else ""
    pairs = field_pairs(row.args)
    emit_comments(lines, row.comments, indent)
    lines.add(f"{indent}struct {name} {{")
    if pairs:
        lines.add(indent + "  " + " ".join(f"{t} {f}{init};" for t, f in pairs), row=row.line)
    lines.add(f'{indent}  static constexpr ::quillon::core::ErrorCase row{{"{name}", {text}, {cause}, {retry}}};')
    if pairs:
        lines.add(f"{indent}  auto fields() const {{ return std::tie({', '.join(f for _, f in pairs)}); }}")
    if equality:
        lines.add(f"{indent}  friend bool operator==(const {name}&, const {name}&) = default;")
    lines.add(f"{indent}}};")


def emit_declarations(table):
    generated = f"{SRC}/{table.stem}.gen.hpp"
    lines = Lines(generated, table)
    what = "The table's cases and errors"
    if all(i.kind.startswith("QUILLON_SIGN") for i in table.items):
        what = "The table's kinds of error, with their texts and reasons"
    elif bodies_of(table):
        what += f"; their bodies are compiled by {os.path.basename(table.stem)}.gen.inc"
    for text in header_banner(table, what + "."):
        lines.add(text)
    lines.add("#pragma once")
    lines.add()
    includes = ['"error/inner_error.hpp"']
    if any(i.kind in ("QUILLON_ERROR", "QUILLON_ERROR_OF", "QUILLON_CASES") for i in table.items):
        includes.insert(0, '"core/error_cases.hpp"')
    standard = set()
    for item in table.items:
        for row in item.rows:
            if field_pairs(row.args) if row.kind.startswith("QUILLON_CASE") else False:
                standard.add("<tuple>")
        if item.kind == "QUILLON_SIGN_ERRORS":
            standard.add("<string_view>")
    if any(i.kind == "QUILLON_SIGN_ERRORS" for i in table.items):
        includes = []
    for include in includes:
        lines.add(f"#include {include}")
    if includes and standard:
        lines.add()
    for include in sorted(standard):
        lines.add(f"#include {include}")
    lines.add()

    declared = [i for i in table.items
                if i.kind in ("QUILLON_ERROR", "QUILLON_ERROR_OF", "QUILLON_VARIANT_ERROR",
                              "QUILLON_VARIANT_ERROR_OF_CASES")]
    if declared:
        lines.add("// The table's errors, declared first so that a row may name one declared further down.")
        current = None
        for item in declared:
            if item.args[0] != current:
                if current is not None:
                    lines.add(f"}}  // namespace {current}")
                current = item.args[0]
                lines.add(f"namespace {current} {{")
            lines.add(f"class {item.args[1]};")
        lines.add(f"}}  // namespace {current}")
        lines.add()

    spaces = Namespaces(lines)
    for item in table.items:
        k, a = item.kind, item.args
        if k == "QUILLON_CASES":
            spaces.open(a[0])
            emit_comments(lines, item.comments, "")
            lines.add(f"struct {a[1]} {{")
            for row in item.rows:
                if row.kind in ("QUILLON_CASE", "QUILLON_CASE_INIT"):
                    emit_case_struct(lines, row, "  ", equality=False)
                else:
                    emit_comments(lines, row.comments, "  ")
                    target = row.args[1] if row.kind == "QUILLON_USE" else f"{a[2]}::{row.args[0]}"
                    lines.add(f"  using {row.args[0]} = {target};", row=row.line)
            names = ", ".join(r.args[0] for r in item.rows)
            lines.add(f"  using List = ::quillon::core::CaseList<{names}>;")
            lines.add("};")
            lines.add()
        elif k == "QUILLON_CASE_SET":
            spaces.open(a[0])
            emit_comments(lines, item.comments, "")
            lines.add(f"struct {a[1]} : {a[2]} {{}};", row=item.line)
            lines.add()
        elif k in ("QUILLON_ERROR", "QUILLON_ERROR_OF"):
            spaces.open(a[0])
            emit_comments(lines, item.comments, "")
            base = "::quillon::core::CaseError" if k == "QUILLON_ERROR" else a[2]
            over = f"{base}<{a[1]}, {a[-1]}>"
            lines.add(f"class {a[1]} : public {over} {{", row=item.line)
            lines.add(f"  using ErrorBase = {over};")
            lines.add()
            lines.add(" public:")
            lines.add("  using ErrorBase::ErrorBase;")
            lines.add("};")
            spaces.close()
            lines.add(f"extern template struct quillon::core::ErrorBodies<{a[0]}::{a[1]}>;")
            lines.add()
        elif k == "QUILLON_ERROR_BODIES":
            spaces.close()
            emit_comments(lines, item.comments, "")
            lines.add(f"extern template struct quillon::core::ErrorBodies<{a[0]}::{a[1]}>;", row=item.line)
            lines.add()
        elif k == "QUILLON_CASE_TYPES":
            spaces.open(a[0])
            emit_comments(lines, item.comments, "")
            lines.add("// A case compares by value where its fields do (the comparison is deleted where one does not),")
            lines.add("// so that an error over such cases may `same_value`; clang warns of every such deletion.")
            lines.add("#if defined(__clang__)")
            lines.add("#pragma clang diagnostic push")
            lines.add('#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"')
            lines.add("#endif")
            for row in item.rows:
                emit_case_struct(lines, row, "", equality=True)
            lines.add("#if defined(__clang__)")
            lines.add("#pragma clang diagnostic pop")
            lines.add("#endif")
            lines.add()
        elif k in ("QUILLON_VARIANT_ERROR", "QUILLON_VARIANT_ERROR_OF_CASES"):
            spaces.open(a[0])
            emit_comments(lines, item.comments, "")
            cases = a[2:] if k == "QUILLON_VARIANT_ERROR" else [f"{a[2]}::{c}" for c in a[3:]]
            lines.add(f"class {a[1]} : public ::quillon::core::VariantError<{a[1]}, {', '.join(cases)}> {{",
                      row=item.line)
            lines.add(" public:")
            lines.add("  using VariantError::VariantError;")
            if k == "QUILLON_VARIANT_ERROR_OF_CASES":
                for case in a[3:]:
                    lines.add(f"  using {case} = {a[2]}::{case};")
            lines.add("};")
            spaces.close()
            lines.add(f"extern template struct quillon::core::ErrorBodies<{a[0]}::{a[1]}>;")
            lines.add()
        elif k == "QUILLON_SIGN_REASON":
            spaces.open(table_sign_namespace(table))
            emit_comments(lines, item.comments, "")
            lines.add(f"inline constexpr int {a[0]} = {a[1]};")
        elif k == "QUILLON_SIGN_ERRORS":
            emit_sign_errors(lines, spaces, item)
    spaces.close()
    return generated, lines.text()


def table_sign_namespace(table):
    for item in table.items:
        if item.kind == "QUILLON_SIGN_ERRORS":
            return item.args[0]
    raise TableError(f"{table.where(1)}: QUILLON_SIGN_REASON rows need a QUILLON_SIGN_ERRORS block")


def emit_sign_errors(lines, spaces, item):
    ns, kind = item.args
    spaces.open(ns)
    lines.add()
    emit_comments(lines, item.comments, "")
    lines.add(f"enum class {kind} {{")
    for row in item.rows:
        emit_comments(lines, row.comments, "  ")
        lines.add(f"  {row.args[0]},")
    lines.add("};")
    lines.add()
    lines.add(f'// The text of each kind, with "{{}}" where the text of what it carries goes.')
    lines.add(f"constexpr std::string_view sign_error_text({kind} kind) {{")
    lines.add("  switch (kind) {")
    for row in item.rows:
        lines.add(f"    case {kind}::{row.args[0]}: return {row.args[1]};")
    lines.add("  }")
    lines.add("  return {};")
    lines.add("}")
    if any(len(r.args) == 3 for r in item.rows):
        lines.add()
        lines.add("// The reason of the host's error-queue entry each kind is filed with.")
        lines.add(f"constexpr int sign_error_reason({kind} kind) {{")
        lines.add("  switch (kind) {")
        for row in item.rows:
            lines.add(f"    case {kind}::{row.args[0]}: return {row.args[2] if len(row.args) == 3 else 0};")
        lines.add("  }")
        lines.add("  return 0;")
        lines.add("}")
    lines.add()


def bodies_of(table):
    return [i for i in table.items if i.kind.startswith("QUILLON_ERROR") or i.kind.startswith("QUILLON_VARIANT")]


def emit_bodies(table):
    errors = bodies_of(table)
    if not errors:
        return None
    out = [
        f"// Generated from {SRC}/{table.path} by {GENERATOR}: do not edit.",
        f"// Change the rows and run `python3 {GENERATOR}` (src/error/README.md).",
        f"// The bodies of the errors of {os.path.basename(table.stem)}.gen.hpp, compiled once: by the source",
        "// beside their header, which includes this.",
        '#include "error/variant_error_bodies.hpp"',
        "",
    ]
    out += [f"template struct quillon::core::ErrorBodies<{i.args[0]}::{i.args[1]}>;" for i in errors]
    return f"{SRC}/{table.stem}.gen.inc", "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# The tests' registration of every row.


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def case_rows(tables):
    """Every cases struct and case-types namespace of the tables, by qualified name."""
    structs, types = {}, {}
    for table in tables:
        for item in table.items:
            if item.kind == "QUILLON_CASES":
                structs[f"{item.args[0]}::{item.args[1]}"] = (table, item)
            elif item.kind == "QUILLON_CASE_TYPES":
                for row in item.rows:
                    types.setdefault(row.args[0], []).append((table, item.args[0], row))
    return structs, types


def check_held(tables, structs):
    held = set()
    for table in tables:
        for item in table.items:
            if item.kind in ("QUILLON_ERROR", "QUILLON_ERROR_OF") or (
                    item.kind == "QUILLON_ERROR_BODIES" and len(item.args) == 3):
                held.add(f"{item.args[0]}::{item.args[-1]}")
    for name, (table, item) in sorted(structs.items()):
        if name not in held:
            raise TableError(f"{table.where(item.line)}: no error row holds the cases {item.args[1]}; an error "
                             "written by hand names them in its row: QUILLON_ERROR_BODIES(Namespace, Type, Cases)")


def row_entry(table, row):
    own = row.kind.startswith("QUILLON_CASE")
    where = cpp_string(f"{table.path}:{row.line}")
    if own:
        return f"{{{where}, \"{row.args[0]}\", {row.args[1]}, {row.args[2]}, {row.args[3]}, true}}"
    return f"{{{where}, \"{row.args[0]}\", {{}}, false, false, false}}"


def listed_rows(table, error, types):
    """The rows of an error over listed case types: each the table's QUILLON_CASE_TYPE
    row of its name (the one whose namespace the list names, when several have it),
    else a case written by hand, whose name is not known here (left empty)."""
    k, a = error.kind, error.args
    listed = a[2:] if k == "QUILLON_VARIANT_ERROR" else [f"{a[2]}::{c}" for c in a[3:]]
    out = []
    for case in listed:
        scope, _, name = case.rpartition("::")
        named = [t for t in types.get(name, []) if t[0] is table]
        scoped = [t for t in named if scope and (t[1] == scope or t[1].endswith("::" + scope))]
        found = named[0] if len(named) == 1 else scoped[0] if scoped else None
        out.append(row_entry(table, found[2]) if found else '{{}, {}, {}, false, false, false}')
    return out


def emit_registration(module, tables, all_tables):
    structs, types = case_rows(all_tables)
    out = [
        "// clang-format off",
        f"// Generated from the error tables of {SRC}/{module} by {GENERATOR}: do not edit.",
        "// Every table's errors with the rows they are written from, registered with",
        "// tests/core/generated_tables.hpp, which reads each row back from the error built from it;",
        "// included by the module's generated_tables_test.cpp after the headers of the tables' errors.",
    ]
    out.append(f"static const bool quillon_{module}_error_tables_registered = quillon::testing::register_tables({{")
    for table in tables:
        out.append(f'    {{"{table.path}", {{')
        for item in bodies_of(table):
            k, a = item.kind, item.args
            error = f"{a[0]}::{a[1]}"
            rows = None
            if k in ("QUILLON_VARIANT_ERROR", "QUILLON_VARIANT_ERROR_OF_CASES"):
                rows = listed_rows(table, item, types)
            elif k != "QUILLON_ERROR_BODIES" or len(a) == 3:
                held = structs.get(f"{a[0]}::{a[-1]}")
                if held is not None:
                    rows = [row_entry(held[0], r) for r in held[1].rows]
            answers = f"&quillon::testing::answers_of<{error}>"
            if rows is None:
                out.append(f'        {{"{error}", {answers}, false, {{}}}},')
            else:
                out.append(f'        {{"{error}", {answers}, true, {{')
                out += [f"            {r}," for r in rows]
                out.append("        }},")
        out.append("    }, {")
        for item in table.items:
            if item.kind != "QUILLON_SIGN_ERRORS":
                continue
            kind = f"{item.args[0]}::{item.args[1]}"
            out.append(f'        {{"{kind}", &quillon::testing::sign_answers<{kind}, {len(item.rows)}>, {{')
            for row in item.rows:
                where = cpp_string(f"{table.path}:{row.line}")
                reason = f"{item.args[0]}::{row.args[2]}" if len(row.args) == 3 else "0"
                out.append(f'            {{{where}, "{row.args[0]}", {row.args[1]}, {reason}}},')
            out.append("        }},")
        out.append("    }},")
    out.append("});")
    return f"tests/{module}/error_tables.gen.inc", "\n".join(out) + "\n"


# ---------------------------------------------------------------------------


def generate():
    """Every generated file: {path from the repository root: text}."""
    tables = [t for t in (read_table(p) for p in find_tables()) if t is not None]
    names = declared_names(tables)
    if names is None:
        print(f"{GENERATOR}: Universal Ctags not found: the names the rows' types use are left to the compiler",
              file=sys.stderr)
    else:
        check_types(tables, names)
    structs, _ = case_rows(tables)
    check_held(tables, structs)
    files = {}
    for table in tables:
        path, text = emit_declarations(table)
        files[path] = text
        bodies = emit_bodies(table)
        if bodies:
            files[bodies[0]] = bodies[1]
    for module in sorted({t.module for t in tables}):
        path, text = emit_registration(module, [t for t in tables if t.module == module], tables)
        files[path] = text
    return files


def stale(files):
    """Generated files that no table writes any more."""
    found = []
    for top in (SRC, "tests"):
        for directory, subdirectories, names in os.walk(os.path.join(ROOT, top)):
            subdirectories.sort()
            for name in sorted(names):
                path = os.path.relpath(os.path.join(directory, name), ROOT)
                generated = name.endswith((".gen.hpp", ".gen.inc"))
                if generated and path not in files:
                    found.append(path)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true", help="write nothing; fail when a generated file differs")
    options = parser.parse_args()
    try:
        files = generate()
    except TableError as error:
        print(error, file=sys.stderr)
        return 1
    differ = []
    for path, text in sorted(files.items()):
        full = os.path.join(ROOT, path)
        try:
            with open(full, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        except FileNotFoundError:
            pass
        differ.append(path)
        if not options.check:
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
    old = stale(files)
    if options.check:
        for path in differ:
            what = "differs from" if os.path.exists(os.path.join(ROOT, path)) else "is missing:"
            print(f"{path}: {what} what {GENERATOR} writes from the tables; run it", file=sys.stderr)
        for path in old:
            print(f"{path}: written from no table any more; remove it", file=sys.stderr)
        return 1 if differ or old else 0
    for path in old:
        os.remove(os.path.join(ROOT, path))
    for path in differ:
        print(f"wrote {path}")
    for path in old:
        print(f"removed {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
