#!/usr/bin/env python3
"""Fails, naming each doc:line, where a README or a page of docs/ names in
backticks a file, a function, a type or an option the tree does not have,
links to a file that is not there, or gives a module's includes other than
its sources make them.

Every span in backticks outside a fenced block is read; one that is a single
name is looked up in the tree (the files git tracks or would add):

- A path (a span with a "/", or a file name whose suffix some tracked file or a
  written one has: `wire/packet.hpp`, `packet.hpp`, `simulator/objects/`,
  `engine.log`) is a file, or a folder holding one, under the root, the doc's
  folder or one above it, an include root (src/, each tool's folder) or, for
  docs/X.md, src/X; a bare file name may be any file's name. Without a suffix
  it may name the files of a stem (`keys/key_creation`). `*` and `<...>` stand
  for any part of a name, `...` and `…` for any part of a path, and a trailing
  `:LINE` or `:123` is dropped. A path git ignores is one the build, an
  install or a script makes (`tools/oracles/node_modules`), whether it is
  there yet or not; a file of a kind no tracked file has (`.log`, `.pem`) is
  one a program writes, found when the code spells it; `@scope/name` is an
  npm package, found when a file that installs it spells it.
- An identifier (`snake_case`, `CamelCase`, `kConstant`, `name()`,
  `ns::Name`, `ns::`, `object.member()`, `a->b`, `send_e2e<Reply>`,
  `CKA_<NAME>`) is found when all its parts are whole words of one file that
  is not Markdown: a call's arguments and a template's are dropped first,
  `*`, `…`, `...` and a `<...>` after `_` stand for any part of one word, and a
  part that begins or ends with `_` is a piece of words (`_free`). A
  hyphenated name (`hsm-simulator`) is one word, and a name one CMake file
  joins from two of its words (`crypto_constant_time_${check}` and
  `symmetric`) is found there.
- An option (`--name`, `--name VALUE`, `--name=VALUE`) is written `--name` in
  a file that is not Markdown.
- A link's relative target, `[text](path#anchor)`, is a file or folder of the
  tree from the doc's folder.

Anything else is prose, a command line or a value, which this check does not
read: a span with a space once arguments are dropped, a single-dash option, a
number, a quoted text, `key=value`, a suffix (`.gen.hpp`), an absolute path,
a path under `<build>/`, JSON, an operator. Names that are real but not the
code's (other programs', their options and calls, the glossary's short names)
are in scripts/doc-names.allow, one group to a reason; when every doc is read,
a name there that no doc gives fails too.

A "May include:" sentence of a module's README (beside a folder of src/ or
tools/ that has a CMakeLists.txt: a module) names in backticks every module
its sources (the tree's: none a build or an install put there) include, and
no other; a folder of the module itself is not named. A module is its folder
and the folders below, but those with a README of their own that has a "May
include:" sentence; a name stands for the modules below it that are not named
apart (`sdk` for `sdk/http`). A table with a "may include" column
(docs/architecture.md's) is checked the same way, row by row, its names
written plain; a cell that gives a rule ("provider and below") is left to
scripts/include_graph.py.

Usage:
  check_doc_names.py [--root DIR] [DOC...]            check DOCs (default: every README and docs/ page)
  check_doc_names.py [--root DIR] --except DOC...     every README and docs/ page but DOCs
Exit status: 0 when every name is found, 1 when one is not (each printed as
doc:line: what is missing), 2 for a DOC that is no file of the tree.
"""

import argparse
import bisect
import os
import re
import subprocess
import sys

# No bytecode beside the scripts: the tree is what this checks.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_graph  # noqa: E402

ALLOW_FILE = os.path.join("scripts", "doc-names.allow")
# Suffixes of the files the programs and the build write, besides those of
# tracked files: a name with one of them is a file name.
WRITTEN_SUFFIXES = {"log", "pem", "key", "crt", "der", "p12", "conf", "cnf", "json", "so", "a", "deb", "pid"}

TOKEN = re.compile(rb"[A-Za-z0-9_-]+")
SPAN = re.compile(r"(`+)(.+?)(?<!`)\1(?!`)", re.S)
LINK = re.compile(r"\]\(([^()\s]+)\)")
FENCE = re.compile(r"^\s*(```+|~~~+)")
PATH = re.compile(r"[\w.*<>…+@-]*(/[\w.*<>…+@-]*)*")
PART = r"~?[\w*]+(?:-[\w*]+)*"
CHAIN = re.compile(rf"(?:::|\.|->)?{PART}(?:(?:::|\.|->){PART})*")
OPTION = re.compile(r"(--[A-Za-z0-9][\w-]*)(?:[= ].*)?", re.S)
MAY_INCLUDE = "May include:"


def listed_files(root):
    """Tracked files, and new ones git does not ignore."""
    done = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                          capture_output=True, check=False)
    if done.returncode != 0:
        sys.exit(f"check_doc_names: git cannot list the files of {root}: {done.stderr.decode().strip()}")
    out = done.stdout.decode()
    return sorted({p for p in out.split("\0") if p and os.path.isfile(os.path.join(root, p))})


def default_docs(files):
    """Every README and every page of docs/."""
    return [f for f in files if os.path.basename(f) == "README.md" or (f.startswith("docs/") and f.endswith(".md"))]


class Tree:
    """The files and folders of the tree, and what its code files (all but the
    docs) spell: their words, hyphenated names and options."""

    def __init__(self, root, files):
        self.root = root
        self.files = set(files)
        self.folders = {""}
        for f in files:
            folder = os.path.dirname(f)
            while folder not in self.folders:
                self.folders.add(folder)
                folder = os.path.dirname(folder)
        self.names = {os.path.basename(f) for f in files}
        self.folder_names = {os.path.basename(f) for f in self.folders if f}
        self.include_roots = include_graph.include_roots(root)
        suffixes = {n.rsplit(".", 1)[1] for n in self.names if "." in n.lstrip(".")}
        self.tracked_suffixes = {s for s in suffixes if not s.isdigit()}
        self.suffixes = self.tracked_suffixes | WRITTEN_SUFFIXES
        self.tokens = []  # per code file: its words, hyphenated names and options
        self.options = set()
        code, kept = [], []
        for path in files:
            if path.endswith(".md"):
                continue
            with open(os.path.join(root, path), "rb") as f:
                data = f.read()
            if b"\0" in data:
                continue
            words = set()
            for token in {t.decode() for t in set(TOKEN.findall(data))}:
                if "-" not in token:
                    words.add(token)
                    continue
                if token.startswith("--"):
                    self.options.add(token)
                elif token.startswith("-D"):  # a definition on a compiler's or CMake's command line
                    words.add(token[2:])
                words.add(token.strip("-"))
                words.update(token.split("-"))
            code.append(data)
            kept.append(path)
            self.tokens.append(words)
        self.all_code = b"\0".join(code)
        self.cmake_tokens = [self.tokens[i] for i, path in enumerate(kept)
                             if path.endswith((".cmake", "CMakeLists.txt"))]
        self.all_words = set().union(*self.tokens) if self.tokens else set()
        # One text of each kind, a name a line, for patterns to search at once.
        self.word_lines = "\n".join(sorted(self.all_words))
        self.file_lines = "\n".join(sorted(self.files))
        self.folder_lines = "\n".join(sorted(self.folders))
        self.name_lines = "\n".join(sorted(self.names))
        self.folder_name_lines = "\n".join(sorted(self.folder_names))
        self.modules = {os.path.dirname(f) for f in files
                        if os.path.basename(f) == "CMakeLists.txt" and re.match(r"(src|tools)/.", f)}
        self.holders = {}
        self.spellings = {}
        self.graph = None

    def index(self, parts):
        """Records which code files hold each part (a word, or a pattern with *)."""
        wanted = {}
        for part in parts:
            if part in self.holders:
                continue
            if "*" in part:
                pattern = re.escape(part).replace(r"\*", r"[\w-]*")
                wanted[part] = set(re.findall(f"^{pattern}$", self.word_lines, re.M))
            else:
                wanted[part] = {part} & self.all_words
        words = set().union(*wanted.values()) if wanted else set()
        bits = {}
        for i, held in enumerate(self.tokens):
            for word in held & words:
                bits[word] = bits.get(word, 0) | (1 << i)
        for part, matches in wanted.items():
            self.holders[part] = 0
            for word in matches:
                self.holders[part] |= bits.get(word, 0)

    def spelled(self, name):
        """Whether a code file spells the name whole; * and <...> stand for a part of it."""
        if name not in self.spellings:
            pieces = re.split(r"(\*|<[^<>/]*>)", name)
            body = "".join(re.escape(p) if i % 2 == 0 else r"[^\s\"'/]*" for i, p in enumerate(pieces))
            pattern = re.compile((r"(?<![\w.-])" + body + r"(?![\w-]|\.\w)").encode())
            # The longest fixed piece is found first: a search for the whole
            # pattern would try it at every byte of the code.
            piece = max(pieces[::2], key=len).encode()
            at, found = self.all_code.find(piece), False
            while at >= 0 and not found:
                found = pattern.search(self.all_code, max(0, at - 200), at + len(piece) + 200) is not None
                at = self.all_code.find(piece, at + 1)
            self.spellings[name] = found
        return self.spellings[name]

    def cmake_made(self, name):
        """Whether one CMake file joins two of its words into the name, as a
        loop makes `crypto_constant_time_${check}` of `symmetric` or a
        function `sdk_cluster_tests_secret_wipe_check` of a program and a
        source."""
        for words in self.cmake_tokens:
            for cut in range(1, len(name)):
                head, tail = name[:cut], name[cut:]
                if head in words and (tail in words or (tail[0] == "_" and tail[1:] in words)):
                    return True
        return False

    def ignored(self, paths):
        """The paths git ignores: what the build, an install and the scripts
        make. Each is asked as a file and as a folder, whether it is there or
        not: a folder's pattern (`/build/`) matches only a folder, and git
        would look at the disk to tell which a path is."""
        if not paths:
            return set()
        asked = [each for path in paths for each in (path, path + "/")]
        done = subprocess.run(["git", "-C", self.root, "check-ignore", "--no-index", "--stdin"],
                              input="\n".join(asked) + "\n", capture_output=True, text=True, check=False)
        return {path.rstrip("/") for path in done.stdout.split("\n") if path}

    def includes(self):
        """(including folder, included folder, file:line) for each include from one folder into another."""
        if self.graph is None:
            # The tree's sources only: what a build or an install puts under
            # src/ or tools/ is none of a module's.
            scanned = tuple(top + "/" for top in include_graph.SCANNED)
            sources = {f for f in self.files if f.startswith(scanned) and f.endswith(include_graph.SUFFIXES)}
            self.graph = []
            for path in sorted(sources):
                with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for found in include_graph.INCLUDE.finditer(text):
                    target = include_graph.resolve(sources, self.include_roots, path, *found.groups())
                    if target is not None and os.path.dirname(target) != os.path.dirname(path):
                        line = text.count("\n", 0, found.start(1)) + 1
                        self.graph.append((os.path.dirname(path), os.path.dirname(target), f"{path}:{line}"))
        return self.graph


def read_allow(root):
    """Each name of the allow list, with its line."""
    path = os.path.join(root, ALLOW_FILE)
    allowed = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                allowed.update((name, number) for name in line.split("#", 1)[0].split())
    return allowed


def doc_items(text):
    """(line, span) for each code span outside fenced blocks, (line, target)
    for each link, and the lines where a backtick has no pair."""
    kept, fence = [], None
    for line in text.split("\n"):
        found = FENCE.match(line)
        if found and (fence is None or found.group(1).startswith(fence)):
            fence = found.group(1)[:3] if fence is None else None
            kept.append("")
        else:
            kept.append("" if fence else line)
    body = "\n".join(kept)
    starts = [0] + [i + 1 for i, c in enumerate(body) if c == "\n"]

    def line_of(at):
        return bisect.bisect_right(starts, at)

    spans, unpaired = [], []
    for paragraph in re.finditer(r"(?:[^\n]|\n(?!\s*\n))+", body):
        text_of = paragraph.group(0)
        at = paragraph.start()
        end = 0
        for found in SPAN.finditer(text_of):
            spans.append((line_of(at + found.start()), found.group(2)))
            end = found.end()
        if "`" in text_of[end:]:
            unpaired.append(line_of(at + end + text_of[end:].index("`")))
    links = [(line_of(m.start()), m.group(1)) for m in LINK.finditer(body)]
    return spans, links, unpaired


def any_line(pattern, lines):
    return re.search(f"^(?:{pattern.pattern})$", lines, re.M) is not None


def as_pattern(path):
    """A regular expression for a path in which * and <...> stand for any part
    of one name and … for any part of a path."""
    out = []
    for piece in re.split(r"(\*|<[^<>/]*>|…)", path):
        if piece == "…":
            out.append(r".*")
        elif piece == "*" or piece.startswith("<"):
            out.append(r"[^/]*")
        else:
            out.append(re.escape(piece))
    return re.compile("".join(out))


def has_suffix(name):
    return "." in name.lstrip(".")


def find_path(tree, doc, path):
    """Whether the path names a file or folder of the tree, or a file the code writes."""
    if path.startswith("@"):  # an npm package, named in the files that install it
        return tree.spelled(path)
    folder_only = path.endswith("/")
    path = path.rstrip("/")
    last = path.rsplit("/", 1)[-1]
    wild = any(c in path for c in "*<…")
    # A name without a suffix may name the files of one stem (`keys/key_creation`
    # for its header and source, `bench/link/link_bench` for its program).
    stem = not folder_only and not has_suffix(last)
    if "/" not in path:
        pattern = as_pattern(path + (r"…" if stem else ""))
        if wild or stem:
            if any_line(pattern, tree.folder_name_lines) or (not folder_only and any_line(pattern, tree.name_lines)):
                return True
        elif path in tree.folder_names or (not folder_only and path in tree.names):
            return True
    else:
        doc_dir = os.path.dirname(doc)
        bases = [""] + [doc_dir[:i] for i in range(len(doc_dir), 0, -1) if i == len(doc_dir) or doc_dir[i] == "/"]
        bases += tree.include_roots
        if re.fullmatch(r"docs/[^/]+\.md", doc):  # docs/crypto.md is the map of src/crypto
            bases.append("src/" + os.path.basename(doc)[:-3])
        for base in dict.fromkeys(bases):
            full = os.path.normpath(os.path.join(base, path))
            if full.startswith(".."):
                continue
            if full in tree.folders or (not folder_only and full in tree.files):
                return True
            if wild or stem:
                pattern = as_pattern(full)
                stems = as_pattern(full + r".*") if stem else None
                if any_line(pattern, tree.folder_lines) or (not folder_only and (
                        any_line(pattern, tree.file_lines) or (stem and any_line(stems, tree.file_lines)))):
                    return True
    # A file of a kind the tree holds none of (a key, a log) is one a program
    # writes: its code spells the name.
    return has_suffix(last) and last.rsplit(".", 1)[1] not in tree.tracked_suffixes and tree.spelled(path)


def identifier_parts(span):
    """The parts of a span that names code (`a::b`, `o.f()`, `T<X>`), or None."""
    # `ns::` names what is in the namespace.
    text = re.sub(r"::$", "", span.replace("...", "…").rstrip(";"))
    previous = None
    while previous != text:
        previous = text
        text = re.sub(r"\([^()]*\)|\{[^{}]*\}", "", text)
        # <...> after an underscore or before any name is a placeholder;
        # after a name, a template's arguments.
        text = re.sub(r"(?:(?<=_)|(?<![\w>]))<[^<>]*>", "*", text)
        text = re.sub(r"<[^<>]*>", "", text)
    text = text.replace("…", "*")
    text = re.sub(r"(->|\.)$", "", text)
    if not CHAIN.fullmatch(text):
        return None
    parts = [p.lstrip("~") for p in re.split(r"::|\.|->", text) if p]
    parts = [p for p in parts if p.strip("*")]
    # `_free` and `YWK_` are pieces of names.
    parts = [("*" if p.startswith("_") else "") + p + ("*" if p.endswith("_") else "") for p in parts]
    if not parts or any(p[0].isdigit() for p in parts):
        return None
    return parts


def classify(tree, span):
    """("option", name), ("path", path), ("name", parts) or None for a span out of reach."""
    text = span.strip()
    option = OPTION.fullmatch(text)
    if option:
        return "option", option.group(1)
    path = re.sub(r":(?:\d+|[A-Z]+)$", "", text).replace("...", "…")
    if path in tree.names:
        return "path", path
    if re.fullmatch(r"\.[\w.-]+", text):  # a suffix (`.gen.hpp`)
        return None
    if PATH.fullmatch(path) and not path.startswith(("/", "~", "..")) and "//" not in path:
        last = path.rstrip("/").rsplit("/", 1)[-1]
        if "/" in path or (has_suffix(last) and last.rsplit(".", 1)[1] in tree.suffixes):
            if path.startswith("<build>/"):  # what the build writes
                return None
            return "path", path
    if re.search(r"\s", text.strip()) and "(" not in text and "<" not in text:
        return None
    parts = identifier_parts(text)
    return ("name", parts) if parts else None


def module_name(folder):
    return folder[len("src/"):] if folder.startswith("src/") else folder


def module_of(folder, modules):
    while folder and folder not in modules:
        folder = os.path.dirname(folder)
    return folder or None


def may_include_sentences(text):
    """(line, sentence) for each "May include:" sentence."""
    out = []
    for found in re.finditer(re.escape(MAY_INCLUDE), text):
        rest = text[found.end():]
        end = re.search(r"\.(?=\s)|\n\s*\n", rest)
        out.append((text.count("\n", 0, found.start()) + 1, rest[:end.start() if end else len(rest)]))
    return out


def include_faults(tree, doc, line, folder, apart, named):
    """Faults of one module's "May include" list: named, the module names it gives."""
    modules = tree.modules
    own = {f for f in tree.folders if (f == folder or f.startswith(folder + "/"))
           and not any(f == a or f.startswith(a + "/") for a in apart)}
    named = {n for n in named if not any(module_name(o) == n for o in own)}
    included = {}
    for including, target, where in tree.includes():
        if including not in own or target in own:
            continue
        module = module_of(target, modules)
        if module is not None and module not in own:
            included.setdefault(module_name(module), where)
    covered = set()
    faults = []
    for module, where in sorted(included.items()):
        cover = max((n for n in named if module == n or module.startswith(n + "/")), key=len, default=None)
        if cover is None:
            faults.append(f"{doc}:{line}: leaves out `{module}`, which {where} includes")
        covered.add(cover)
    for name in sorted(named - covered):
        faults.append(f"{doc}:{line}: names `{name}`, which no source of {folder} includes")
    return faults


def table_rows(text):
    """(line, folder, cell) for each row of a table whose header has a "may include" column."""
    rows, column = [], None
    for number, line in enumerate(text.split("\n"), 1):
        if not line.startswith("|"):
            column = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if column is None:
            lowered = [c.lower() for c in cells]
            column = lowered.index("may include") if "may include" in lowered else -1
            continue
        if column < 0 or set(line) <= set("|-: ") or column >= len(cells):
            continue
        folder = re.match(r"\[([^\]]+)\]|`([^`]+)`", cells[0])
        if folder:
            rows.append((number, (folder.group(1) or folder.group(2)).rstrip("/"), cells[column]))
    return rows


def check_includes(tree, doc, text, docs_text):
    """The faults of the doc's "May include" sentences and table cells."""
    modules = tree.modules
    names = {module_name(m) for m in modules}
    faults = []
    folder = os.path.dirname(doc)
    if folder in modules:
        apart = {os.path.dirname(d) for d, t in docs_text.items()
                 if os.path.basename(d) == "README.md" and os.path.dirname(d).startswith(folder + "/")
                 and MAY_INCLUDE in t}
        for line, sentence in may_include_sentences(text):
            named = {s.strip().rstrip("/") for _, s in doc_items(sentence)[0]} & names
            faults += include_faults(tree, doc, line, folder, apart, named)
    rows = table_rows(text)
    row_folders = {f for _, f, _ in rows}
    for line, row_folder, cell in rows:
        if "below" in cell or " may" in cell:
            continue  # the layers' rule, which scripts/include_graph.py checks
        plain = re.sub(r"\([^()]*\)", "", cell).replace("`", "")
        named = set() if "nothing of ours" in plain else {n.strip() for n in plain.split(",") if n.strip()}
        faults += [f"{doc}:{line}: names `{n}`, which is no module" for n in sorted(named - names)]
        apart = {f for f in row_folders if f.startswith(row_folder + "/")}
        faults += include_faults(tree, doc, line, row_folder, apart, named & names)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--except", dest="excluded", action="store_true",
                        help="check every doc but those given")
    parser.add_argument("docs", nargs="*", help="the docs to check, relative to the root (default: all)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    files = listed_files(root)
    every = default_docs(files)
    given = [os.path.normpath(d) for d in args.docs]
    unknown = [d for d in given if d not in files]
    if unknown:
        print(f"check_doc_names: no such doc: {', '.join(unknown)}", file=sys.stderr)
        return 2
    docs = [d for d in every if d not in given] if args.excluded else (given or every)
    tree = Tree(root, files)
    allowed = read_allow(root)
    docs_text = {}
    for doc in every + docs:
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            docs_text[doc] = f.read()

    faults, names, unfound_paths, used = [], [], [], set()
    for doc in docs:
        text = docs_text[doc]
        doc_dir = os.path.dirname(doc)
        spans, links, unpaired = doc_items(text)
        faults += [f"{doc}:{line}: a backtick without its pair in the paragraph" for line in unpaired]
        for line, span in spans:
            if span.strip() in allowed:
                used.add(span.strip())
                continue
            kind = classify(tree, span)
            if kind is None:
                continue
            what, value = kind
            if what == "option" and value not in tree.options:
                faults.append(f"{doc}:{line}: `{span}`: no code file has the option {value}")
            elif what == "path" and not find_path(tree, doc, value):
                unfound_paths.append((doc, line, span, value))
            elif what == "name":
                names.append((doc, line, span, value))
        for line, target in links:
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            path = os.path.normpath(os.path.join(doc_dir, target.split("#", 1)[0]))
            if path not in tree.files and path not in tree.folders:
                faults.append(f"{doc}:{line}: links to {target}, which is no file")
        faults += check_includes(tree, doc, text, docs_text)
    ignored = tree.ignored(sorted({path.rstrip("/") for *_, path in unfound_paths}))
    faults += [f"{doc}:{line}: `{span}`: no such file or folder" for doc, line, span, path in unfound_paths
               if path.rstrip("/") not in ignored]
    tree.index({part for *_, parts in names for part in parts})
    for doc, line, span, parts in names:
        held = -1
        for part in parts:
            held &= tree.holders[part]
        if not held and not (len(parts) == 1 and tree.cmake_made(parts[0])):
            missing = [p for p in parts if not tree.holders[p]]
            why = (f"no code file has {', '.join(missing)}" if missing else
                   f"no one code file has all of {', '.join(parts)}")
            faults.append(f"{doc}:{line}: `{span}`: {why}")
    if not args.docs:  # every doc read: a name no doc gives leaves the list
        faults += [f"{ALLOW_FILE}:{line}: `{name}` is given by no doc" for name, line in allowed.items()
                   if name not in used]
    for fault in sorted(faults, key=lambda f: (f.split(":")[0], int(f.split(":")[1]))):
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
