#!/usr/bin/env python3
"""Checks that an editor finds every error type and case the error tables name.

Lists each type and case the rows of the tables under src/ name (the cases
structs and their cases, the case types, the errors, written from the rows or
by hand, the signing errors' kinds and reasons), runs `ctags -R src` (Universal
Ctags; scripts/install-deps.sh installs it) and fails, naming the row, for each
one no tag stands for.

  python3 scripts/check_error_tags.py
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_error_tables as tables  # noqa: E402


def named(table):
    """(row line, what, qualified name) for each type and case the table names."""
    out = []
    for item in table.items:
        k, a = item.kind, item.args
        if k == "QUILLON_CASES":
            out.append((item.line, "cases struct", f"{a[0]}::{a[1]}"))
            out += [(row.line, "case", f"{a[0]}::{a[1]}::{row.args[0]}") for row in item.rows]
        elif k == "QUILLON_CASE_SET":
            out.append((item.line, "cases struct", f"{a[0]}::{a[1]}"))
        elif k == "QUILLON_CASE_TYPES":
            out += [(row.line, "case type", f"{a[0]}::{row.args[0]}") for row in item.rows]
        elif k.startswith("QUILLON_ERROR") or k.startswith("QUILLON_VARIANT_ERROR"):
            out.append((item.line, "error", f"{a[0]}::{a[1]}"))
            if k == "QUILLON_VARIANT_ERROR_OF_CASES":
                out += [(item.line, "case", f"{a[0]}::{a[1]}::{case}") for case in a[3:]]
        elif k == "QUILLON_SIGN_ERRORS":
            out.append((item.line, "kind", f"{a[0]}::{a[1]}"))
            out += [(row.line, "kind", f"{a[0]}::{a[1]}::{row.args[0]}") for row in item.rows]
        elif k == "QUILLON_SIGN_REASON":
            out.append((item.line, "reason", f"{tables.table_sign_namespace(table)}::{a[0]}"))
    return out


def tags():
    """Every tag's name with the scope ctags gives it: "a::b::Name"."""
    ctags = shutil.which("ctags")
    if ctags is None:
        sys.exit("check_error_tags: ctags not found (Debian package universal-ctags; scripts/install-deps.sh)")
    version = subprocess.run([ctags, "--version"], capture_output=True, text=True).stdout
    if "Universal Ctags" not in version:
        sys.exit("check_error_tags: ctags is not Universal Ctags (Debian package universal-ctags)")
    listed = subprocess.run([ctags, "-R", "--languages=C++", "--fields=+s", "-f", "-", tables.SRC],
                            cwd=tables.ROOT, capture_output=True, text=True, check=True).stdout
    found = set()
    for line in listed.splitlines():
        columns = line.split("\t")
        scope = next((c.split(":", 1)[1] for c in columns[3:] if c.split(":", 1)[0] in
                      ("namespace", "class", "struct", "enum", "union")), None)
        found.add(f"{scope}::{columns[0]}" if scope else columns[0])
    return found


def main():
    try:
        read = [t for t in (tables.read_table(p) for p in tables.find_tables()) if t is not None]
    except tables.TableError as error:
        print(error, file=sys.stderr)
        return 1
    found = tags()
    missing, checked = 0, 0
    for table in read:
        for line, what, name in named(table):
            checked += 1
            if name not in found:
                print(f"{table.where(line)}: ctags -R src finds no {what} {name}", file=sys.stderr)
                missing += 1
    if missing:
        return 1
    print(f"check_error_tags: ctags finds each of the {checked} types and cases the error tables name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
