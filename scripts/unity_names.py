#!/usr/bin/env python3
"""Lists file-local names defined in two sources of one target.

The build compiles a target's sources eight at a time as one unit (see
quillon_unity in cmake/QuillonTargets.cmake), in path order. Two sources that
each define `kIvLength` in an anonymous namespace, or a `static` helper of the
same name, then meet in one unit as soon as a new source shifts the batches:
the build breaks, or two helpers of one name with different parameters
silently become overloads of each other. So a file-local name is defined once
per target.

A test program of quillon_add_module_tests is taken as CMake makes it
(cmake/QuillonTargets.cmake): the folder's *_test.cpp less its OWN_PROCESS and
WIPE files, plus its SOURCES; each OWN_PROCESS file with the SOURCES; the WIPE
files with tests/common/scan_freed_blocks.cpp and the SOURCES. Any other
target is approximated by the folder of the nearest CMakeLists.txt above a
source (one folder can hold two targets; treating them as one is stricter,
never looser), plus the sources that CMakeLists.txt names from elsewhere by
`${PROJECT_SOURCE_DIR}/...`. Folders whose CMakeLists.txt makes no target in
units (no quillon_add_library, quillon_add_test, quillon_add_module_tests or
quillon_unity) and sources marked SKIP_UNITY_BUILD_INCLUSION are left out.

File-local names are those declared in an anonymous namespace of a .cpp
source, at any depth of named namespaces inside it, the `static` functions and
variables at namespace scope, and the aliases (`using X =`, `typedef`,
`namespace X =`) at any namespace scope; bodies of functions, classes and lambdas and
braced values are skipped. Two such names meet when their namespaces are one,
or one holds the other (the inner hides the outer). An alias (`using`, `typedef`)
declared again with the same text is let through.

A file-local variable or alias also meets a declaration of the same name and
kind inside a function (a local variable or alias, a parameter, a loop
variable, a structured binding) of a later source of the target, in code of
the same namespace: once a unit holds both, the local one shadows it and
`-Wshadow` (clang's sees anonymous namespaces, GCC's `static` variables and
aliases) fails the build. Sources are included in path order, so only a
later source's local can shadow.

Prints `file:line: name (also file:line)` for every definition after the first,
and `file:line: name (also file:line, which it shadows)` for a shadowing
local; exits 1 when there is one.

  scripts/unity_names.py [root ...]      (default: src tests tools bench fuzz)
"""

import bisect
import multiprocessing
import os
import re
import sys
from collections import defaultdict

KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_assert", "operator",
    "noexcept", "requires", "co_return", "co_await", "new", "delete", "throw", "catch", "alignas", "explicit",
}


# Where strip() has something to decide: every other character is copied as it
# stands, a run at a time.
STRIP_SPECIAL = re.compile(r"[#/R\"'\n]")
# A directive runs to the end of its line, or further after a backslash.
DIRECTIVE = re.compile(r"(?:[^\n]|(?<=\\)\n)*")
RAW_STRING_OPEN = re.compile(r'R"([^(\s]*)\(')
STRING_BODY = {'"': re.compile(r'(?:[^"\\]|\\[\s\S])*'), "'": re.compile(r"(?:[^'\\]|\\[\s\S])*")}
NOT_NEWLINE = re.compile(r"[^\n]")


def strip(text):
    """Blanks comments, string and character literals and preprocessor lines, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        m = STRIP_SPECIAL.search(text, i)
        k = m.start() if m else n
        if k > i:
            run = text[i:k]
            out.append(run)
            line_start = line_start and not run.strip(" \t")
            i = k
            if i == n:
                break
        c = text[i]
        if line_start and c == "#":
            j = DIRECTIVE.match(text, i).end()
            out.append(NOT_NEWLINE.sub(" ", text[i:j]))
            i = j
            continue
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(NOT_NEWLINE.sub(" ", text[i:j]))
            i = j
            continue
        if c == "R" and text.startswith('R"', i):
            m = RAW_STRING_OPEN.match(text, i)
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                end = n if end < 0 else end + len(m.group(1)) + 2
                out.append(NOT_NEWLINE.sub(" ", text[i:end]))
                i = end
                continue
        if c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = STRING_BODY[c].match(text, i + 1).end()
            if j < n and text[j] == "\\":
                j += 2  # a backslash that ends the text
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    # A line holding only a macro's name (QUILLON_GCC_ACCESS_WARNINGS_OFF) expands to a pragma, not a declaration.
    return re.sub(r"(?m)^[ \t]*[A-Z][A-Z0-9_]*[ \t]*$", lambda m: " " * len(m.group(0)), "".join(out))


def outside_parentheses(head):
    """A head without what its parentheses hold (parameters, default arguments)."""
    previous = None
    while previous != head:
        previous, head = head, re.sub(r"\([^()]*\)", "", head)
    return head


def statements(text):
    """Yields (head, offset, scope, namespace) for each declaration at
    namespace scope. scope is 'anon' when an anonymous namespace encloses it,
    at any depth (a named namespace inside an anonymous one is file-local
    too), else 'ns'. head is the declaration's text up to the '{' that opens
    its body or braced value, or up to its ';'. Function bodies, class bodies
    and braced values are skipped whole, so members, lambdas' insides and a
    function's local variables never count."""
    stack = []  # one (kind, name) per open namespace: kind 'anon' or 'ns'
    head_start = 0
    continued = False  # the declaration goes on after a braced part, to its ';'
    parens = 0
    i, n = 0, len(text)

    def where():
        scope = "anon" if any(kind == "anon" for kind, _ in stack) else "ns"
        return scope, "::".join(name for kind, name in stack)

    # The offset just past the '}' that closes each '{' (the text's end for
    # one never closed); a '}' with no '{' open closes nothing.
    closes = {}
    opened = []
    for m in re.finditer(r"[{}]", text):
        if m.group() == "{":
            opened.append(m.start())
        elif opened:
            closes[opened.pop()] = m.start() + 1

    def close_of(at):
        """The offset just past the '}' that closes the '{' at `at`."""
        return closes.get(at, n)

    while i < n:
        c = text[i]
        if c == "(":
            parens += 1
        elif c == ")":
            parens = max(0, parens - 1)
        elif c == "{" and parens:
            # A braced value inside parentheses (a default argument,
            # `decltype(T{})`): part of the head.
            i = close_of(i)
            continue
        elif c == "{":
            head = text[head_start:i]
            named = re.search(r"\bnamespace\s+([\w:]+)\s*$", head)
            if re.search(r"\bnamespace\s*$", head):
                stack.append(("anon", "{anon}"))
            elif named:
                stack.append(("ns", named.group(1)))
            elif re.search(r'\bextern\s*"C(\+\+)?"\s*$', head):
                stack.append(("ns", ""))
            else:
                if not continued:
                    yield (head, head_start) + where()
                end = close_of(i)
                rest = text[end:].lstrip()
                # A braced value or a class body is followed by the rest of the
                # declaration (`;`, `= T{1} << k;`, `} x;`); a function body ends it.
                declaration_goes_on = (
                    re.search(r"(?<![=!<>])=(?!=)", outside_parentheses(head).replace("operator", ""))
                    or rest[:1] in (";", ",")
                    or re.match(r"\s*(enum|struct|class|union)\b", head)
                )
                if declaration_goes_on:
                    continued = True
                else:
                    continued = False
                    head_start = end
                i = end
                continue
            head_start = i + 1
            continued = False
        elif c == "}":
            # Closes a namespace (bodies and values were skipped whole).
            if stack:
                stack.pop()
            head_start = i + 1
            continued = False
        elif c == ";" and not parens:
            if not continued:
                yield (text[head_start:i], head_start) + where()
            continued = False
            head_start = i + 1
        i += 1


def names_of(head, scope):
    """The file-local names a declaration head defines, each with its kind:
    'alias', 'namespace' (a namespace alias), 'class', 'function' or
    'variable'."""
    h = " ".join(head.split())
    if h.startswith("static_assert"):
        return []
    if re.match(r"using\s+[\w:]+\s*$", h):
        return []  # a using-declaration may be repeated
    # An alias has no linkage: at any namespace scope of a source it is
    # file-local.
    m = re.match(r"namespace\s+(\w+)\s*=", h)
    if m:
        return [(m.group(1), "namespace")]
    m = re.match(r"(?:using\s+(\w+)\s*=|(?:__extension__\s+)?typedef\s.*?(\w+)\s*$)", h)
    if m:
        return [(next(g for g in m.groups() if g), "alias")]
    if not h or h.startswith(("using namespace", "namespace", "template <", "template<", "friend ", "extern ")):
        if not h.startswith(("template <", "template<")):
            return []
        h = re.sub(r"^template\s*<.*?>\s*", "", h)
    if scope == "ns":
        if not re.match(r"(\[\[[^\]]*\]\]\s*)?(inline\s+|constexpr\s+|\[\[\w+\]\]\s+)*static\b", h):
            return []
    m = re.match(r"(?:enum\s+(?:class\s+|struct\s+)?|struct\s+|class\s+|union\s+)(?:alignas\s*\([^)]*\)\s*)?(\w+)", h)
    if m:
        return [(m.group(1), "class")]
    m = re.match(r"using\s+(\w+)\s*=", h)
    if m:
        return [(m.group(1), "alias")]
    # Text before '=' is a variable's head; before '(' a function's.
    eq = h.split("=", 1)[0]
    m = re.search(r"(\w+)\s*\((?!\s*\*)", eq)
    if m and m.group(1) not in KEYWORDS:
        before = eq[: m.start()].strip()
        if before and not before.endswith(("::", ".", "->")):
            return [(m.group(1), "function")]
        return []
    m = re.search(r"(\w+)\s*(\[[^\]]*\]\s*)*(\{|$)", eq.strip())
    if m and m.group(1) not in KEYWORDS and eq.strip()[: m.start()].strip():
        return [(m.group(1), "variable")]
    return []


# Words that may stand before a name without declaring it (`return x;`,
# `case kX:`, `new T(...)`), and names that are no declaration's.
NOT_A_TYPE = KEYWORDS | {
    "return", "co_return", "co_yield", "case", "default", "else", "goto", "do", "typename", "struct", "class",
    "union", "enum", "using", "namespace", "template", "concept", "not", "and", "or", "xor", "bitand", "bitor",
    "compl", "and_eq", "or_eq", "xor_eq", "not_eq", "public", "private", "protected", "constexpr", "consteval",
    "constinit", "const", "volatile", "mutable", "inline", "virtual", "override", "final", "true", "false",
    "nullptr", "this", "typeid", "static_cast", "dynamic_cast", "const_cast", "reinterpret_cast", "export",
}


def block_scopes(text):
    """For each offset of a stripped source, whether a declaration there is
    local (inside a function, lambda or other braced block, or inside
    parentheses, such as a parameter list, outside a class body) and the
    namespace it is in (a tuple of names, anonymous ones left out; classes and
    functions add nothing). Returns (local, spans): `local` a bytearray of 0/1,
    `spans` a list of (start, namespace) in offset order."""
    n = len(text)
    local = bytearray(n)
    spans = [(0, ())]
    # One entry per open brace: ('ns', name), ('class', None), ('block', None).
    stack = []
    parens = [0]  # open parentheses at each brace level
    head_start = 0
    at = 0
    blocks = 0  # the open braces of kind 'block'
    for m in re.finditer(r"[{}();]", text):
        i, c = m.start(), m.group()
        inside = blocks > 0 or parens[-1] > 0
        if inside:
            local[at:i] = b"\x01" * (i - at)
        at = i
        if c == "(":
            parens[-1] += 1
        elif c == ")":
            parens[-1] = max(0, parens[-1] - 1)
        elif c == "{":
            head = text[head_start:i]
            named = re.search(r"\bnamespace\s+([\w:]+)\s*$", head)
            if parens[-1] == 0 and re.search(r"\bnamespace\s*$", head):
                stack.append(("ns", None))
            elif parens[-1] == 0 and named:
                stack.append(("ns", named.group(1)))
            elif parens[-1] == 0 and re.search(r'\bextern\s*"C(\+\+)?"\s*$', head):
                stack.append(("ns", None))
            elif parens[-1] == 0 and re.search(
                    r"\b(struct|class|union|enum)\b[^=(){};]*$", re.sub(r"alignas\s*\([^)]*\)", "", head)):
                stack.append(("class", None))
            else:
                stack.append(("block", None))
                blocks += 1
            parens.append(0)
            head_start = i + 1
            if stack[-1][0] == "ns":
                names = tuple(p for kind, name in stack if kind == "ns" and name for p in name.split("::"))
                spans.append((i + 1, names))
        elif c == "}":
            if stack:
                kind, _ = stack.pop()
                parens.pop()
                blocks -= kind == "block"
                if kind == "ns":
                    names = tuple(p for kind, name in stack if kind == "ns" and name for p in name.split("::"))
                    spans.append((i + 1, names))
            head_start = i + 1
        elif c == ";" and parens[-1] == 0:
            head_start = i + 1
    return local, spans


LOCAL_ALIAS = re.compile(r"\busing\s+(\w+)\s*=|\btypedef\b[^;{}]*?\b(\w+)\s*;")
LOCAL_BINDING = re.compile(r"\bauto\s*[&*]*\s*\[([^\]]*)\]")
# A name after a type: the type ends in a word, or in `>`, `*` or `&` written
# against it (the house style spaces these only as operators), and the name is
# followed by what may follow a declarator.
LOCAL_VARIABLE = re.compile(r"(?:\b(\w+)|(?<=\S)[>*&]+)[ \t\n]+(\w+)[ \t\n]*(?=[=;,){\[(]|:(?!:))")


def local_declarations(text):
    """{(name, namespace, kind): line} of the names a source declares inside
    its functions (kind 'alias' or 'variable'), first line of each."""
    local, spans = block_scopes(text)
    starts = [start for start, _ in spans]
    newlines = [m.start() for m in re.finditer("\n", text)]
    out = {}

    def add(name, at, kind):
        if not local[at] or name in NOT_A_TYPE:
            return
        where = spans[bisect.bisect_right(starts, at) - 1][1]
        key = (name, where, kind)
        if key not in out:
            out[key] = bisect.bisect_left(newlines, at) + 1

    for m in LOCAL_ALIAS.finditer(text):
        group = 1 if m.group(1) else 2
        add(m.group(group), m.start(group), "alias")
    for m in LOCAL_BINDING.finditer(text):
        for part in re.finditer(r"\w+", m.group(1)):
            add(part.group(), m.start(1) + part.start(), "variable")
    for m in LOCAL_VARIABLE.finditer(text):
        if m.group(1) and m.group(1) in NOT_A_TYPE:
            continue
        add(m.group(2), m.start(2), "variable")
    return out


UNIT_MAKERS = re.compile(r"\b(quillon_add_library|quillon_add_test|quillon_add_module_tests|quillon_unity)\s*\(")


def folder_of(path):
    """The folder of the nearest CMakeLists.txt above a source."""
    d = os.path.dirname(path)
    while d and not os.path.exists(os.path.join(d, "CMakeLists.txt")):
        d = os.path.dirname(d)
    return d if d or os.path.exists("CMakeLists.txt") else None


def apart_in(listing):
    """The sources a CMakeLists.txt compiles on their own (marked
    SKIP_UNITY_BUILD_INCLUSION), by file name."""
    apart = set()
    for files in re.findall(r"set_source_files_properties\s*\(([^)]*?)\bPROPERTIES\b[^)]*\bSKIP_UNITY_BUILD_INCLUSION\s+(?:ON|TRUE|1)\b", listing):
        apart.update(os.path.basename(f) for f in files.split())
    return apart


MODULE_TESTS = re.compile(r"\bquillon_add_module_tests\s*\(([^)]*)\)")
MODULE_TEST_KEYWORDS = ("DEPS", "SOURCES", "PCH", "OWN_PROCESS", "WIPE")
# The allocation functions every WIPE program of quillon_add_module_tests links.
SCAN_FREED_BLOCKS = "tests/common/scan_freed_blocks.cpp"


def listing_of(folder):
    """A folder's CMakeLists.txt without its comments, or None."""
    path = os.path.join(folder or ".", "CMakeLists.txt")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as fh:
        return re.sub(r"#[^\n]*", "", fh.read())


def variables_for(folder):
    """The `set(NAME "value")` of a folder's CMakeLists.txt and those above it,
    the nearest first, with ${CMAKE_CURRENT_SOURCE_DIR} read as the folder
    that sets it."""
    found = {}
    d = folder
    while True:
        listing = listing_of(d)
        if listing is not None:
            for name, value in re.findall(r"\bset\s*\(\s*(\w+)\s+\"?([^\s\")]+)\"?\s*\)", listing):
                found.setdefault(name, value.replace("${CMAKE_CURRENT_SOURCE_DIR}", d or "."))
        if not d:
            return found
        d = os.path.dirname(d)


def resolve(token, folder, variables):
    """A source named in a CMakeLists.txt of `folder`, as a path from the root,
    or None when it is not a plain path."""
    token = token.strip('"')
    for _ in range(4):
        m = re.fullmatch(r"\$\{(\w+)\}", token)
        if not m or m.group(1) not in variables:
            break
        token = variables[m.group(1)]
    token = token.replace("${PROJECT_SOURCE_DIR}/", "").replace("${CMAKE_CURRENT_SOURCE_DIR}", folder or ".")
    if "$" in token or not token.endswith(".cpp"):
        return None
    if not token.startswith((folder + "/") if folder else "") and not os.path.exists(token):
        token = os.path.join(folder, token) if folder else token
    return os.path.normpath(token)


def module_test_programs(folder, listing, known):
    """{program: [sources]} of the quillon_add_module_tests calls of a folder's
    listing, as cmake/QuillonTargets.cmake makes them."""
    programs = {}
    variables = variables_for(folder)
    apart = apart_in(listing)
    own_tests = sorted(p for p in known if os.path.dirname(p) == folder and p.endswith("_test.cpp"))
    for call in MODULE_TESTS.findall(listing):
        tokens = call.split()
        if not tokens:
            continue
        name, lists, current = tokens[0], defaultdict(list), None
        for token in tokens[1:]:
            if token in MODULE_TEST_KEYWORDS:
                current = token
            elif current:
                lists[current].append(token)

        def paths(key):
            out = [resolve(t, folder, variables) for t in lists[key]]
            return [p for p in out if p in known and os.path.basename(p) not in apart]

        extra, own, wipe = paths("SOURCES"), paths("OWN_PROCESS"), paths("WIPE")
        main_sources = [p for p in own_tests if p not in own and p not in wipe and os.path.basename(p) not in apart]
        programs[name] = main_sources + extra
        for one in own:
            programs[f"{name}_{os.path.splitext(os.path.basename(one))[0]}"] = [one] + extra
        if wipe:
            programs[f"{name}_wipe"] = wipe + ([SCAN_FREED_BLOCKS] if SCAN_FREED_BLOCKS in known else []) + extra
    return programs


def groups_of(sources):
    """Maps each target, or folder whose CMakeLists.txt makes targets in units,
    to the sources it may join. The programs of quillon_add_module_tests are
    their own groups (`folder:program`). A folder's group holds its other
    sources (those with no CMakeLists.txt nearer) and those it names from
    elsewhere by `${PROJECT_SOURCE_DIR}/...` outside quillon_add_module_tests."""
    groups = defaultdict(list)
    makers = {}
    known = set(sources)
    taken = set()
    for path in sources:
        folder = folder_of(path)
        if folder is None:
            continue
        if folder not in makers:
            listing = listing_of(folder)
            makers[folder] = listing if UNIT_MAKERS.search(listing) else None
            if makers[folder] is not None:
                for program, members in module_test_programs(folder, listing, known).items():
                    groups[f"{folder}:{program}"] = list(dict.fromkeys(members))
                    taken.update(p for p in members if folder_of(p) == folder)
    for path in sources:
        folder = folder_of(path)
        if folder is None or makers.get(folder) is None or path in taken:
            continue
        if os.path.basename(path) not in apart_in(makers[folder]):
            groups[folder].append(path)
    for folder, listing in makers.items():
        if listing is None:
            continue
        for named in re.findall(r"\$\{PROJECT_SOURCE_DIR\}/([^\s\")]+\.cpp)\b", MODULE_TESTS.sub("", listing)):
            if named in known and named not in groups[folder]:
                groups[folder].append(named)
    return {key: members for key, members in groups.items() if members}


def local_names(path):
    """{(name, namespace): (line, alias text or None, kind)} of a source's
    file-local names, and its local declarations (`local_declarations`); the
    namespace is a tuple of names, anonymous ones left out (their names are
    seen in the namespace around them)."""
    with open(path, encoding="utf-8", errors="replace") as fh:
        text = strip(fh.read())
    newlines = [m.start() for m in re.finditer("\n", text)]
    local = {}
    for head, at, scope, ns in statements(text):
        # An alias may be declared again for the same type: identical text in
        # one namespace names the same type unless a name in it resolves to
        # something file-local, which is itself reported; a different type is
        # a compile error, never a silent change.
        alias = re.match(r"\s*(?:using|namespace)\s+\w+\s*=(.*)", head, re.S) or re.match(
            r"\s*(?:__extension__\s+)?typedef\s+(.*\S)\s+\w+\s*$", head, re.S)
        same = " ".join(alias.group(1).split()) if alias else None
        where = tuple(part for part in re.split(r"::", ns) if part and part != "{anon}")
        for name, kind in names_of(head, scope):
            line = bisect.bisect_left(newlines, at + len(head) - len(head.lstrip())) + 1
            local.setdefault((name, where), (line, same, kind))
    return local, local_declarations(text)


def nested(a, b):
    """Whether one namespace holds the other (or they are one): a name in the
    inner one then hides the outer one's in code of the inner namespace, so two
    file-local definitions there can meet, whatever their kinds."""
    return a[: len(b)] == b or b[: len(a)] == a


def main(roots):
    sources = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if d not in ("node_modules", "build"))
            sources += [os.path.join(dirpath, f) for f in sorted(filenames) if f.endswith(".cpp")]
    # Each source is read on its own, so the sources are shared out among the
    # processors (the reading is most of the run).
    workers = min(len(os.sched_getaffinity(0)), max(1, len(sources) // 64))
    if workers > 1:
        with multiprocessing.Pool(workers) as pool:
            names = dict(zip(sources, pool.map(local_names, sources, chunksize=16)))
    else:
        names = {path: local_names(path) for path in sources}
    dup = []
    for folder, members in sorted(groups_of(sources).items()):
        seen = defaultdict(list)  # name -> [(namespace, alias text, "file:line")]
        # (name, namespace, kind) -> "file:line" of the first file-local
        # variable or alias an earlier source defines there.
        shadowable = {}
        for path in sorted(members):
            file_local, declared = names[path]
            for (name, where, kind), line in sorted(declared.items(), key=lambda kv: kv[1]):
                outer = shadowable.get((name, where, kind))
                if outer and not outer.startswith(path + ":"):
                    dup.append(f"{path}:{line}: {name} (also {outer}, which it shadows)")
            for (name, where), (line, same, kind) in sorted(file_local.items(), key=lambda kv: kv[1][0]):
                clash = [at for ns, alias, at in seen[name] if nested(ns, where) and (same is None or alias != same)]
                if clash:
                    dup.append(f"{path}:{line}: {name} (also {clash[0]})")
                seen[name].append((where, same, f"{path}:{line}"))
                if kind in ("variable", "alias"):
                    shadowable.setdefault((name, where, kind), f"{path}:{line}")
    for line in dup:
        print(line)
    return 1 if dup else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["src", "tests", "tools", "bench", "fuzz"]))
