#!/usr/bin/env python3
"""Lists file-local names defined in two sources of one target.

The build compiles a target's sources four at a time as one unit (see
quillon_unity in cmake/QuillonTargets.cmake), in path order. Two sources that
each define `kIvLength` in an anonymous namespace, or a `static` helper of the
same name, then meet in one unit as soon as a new source shifts the batches:
the build breaks, or two helpers of one name with different parameters
silently become overloads of each other. So a file-local name is defined once
per target.

A target is approximated by the folder of the nearest CMakeLists.txt above a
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
declared again with the same text is let through. Prints `file:line: name (also file:line)`
for every definition after the first; exits 1 when there is one.

  scripts/unity_names.py [root ...]      (default: src tests tools bench fuzz)
"""

import os
import re
import sys
from collections import defaultdict

KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_assert", "operator",
    "noexcept", "requires", "co_return", "co_await", "new", "delete", "throw", "catch", "alignas", "explicit",
}


def strip(text):
    """Blanks comments, string and character literals and preprocessor lines, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive runs to the end of its line, or further after a backslash.
            j = i
            while j < n and (text[j] != "\n" or text[j - 1] == "\\"):
                j += 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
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
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                end = n if end < 0 else end + len(m.group(1)) + 2
                out.append(re.sub(r"[^\n]", " ", text[i:end]))
                i = end
                continue
        if c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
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

    def close_of(at):
        """The offset just past the '}' that closes the '{' at `at`."""
        depth = 0
        for j in range(at, n):
            if text[j] == "{":
                depth += 1
            elif text[j] == "}":
                depth -= 1
                if depth == 0:
                    return j + 1
        return n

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
    """The file-local names a declaration head defines."""
    h = " ".join(head.split())
    if h.startswith("static_assert"):
        return []
    if re.match(r"using\s+[\w:]+\s*$", h):
        return []  # a using-declaration may be repeated
    # An alias has no linkage: at any namespace scope of a source it is
    # file-local.
    m = re.match(r"(?:namespace\s+(\w+)\s*=|using\s+(\w+)\s*=|(?:__extension__\s+)?typedef\s.*?(\w+)\s*$)", h)
    if m:
        return [next(g for g in m.groups() if g)]
    if not h or h.startswith(("using namespace", "namespace", "template <", "template<", "friend ", "extern ")):
        if not h.startswith(("template <", "template<")):
            return []
        h = re.sub(r"^template\s*<.*?>\s*", "", h)
    if scope == "ns":
        if not re.match(r"(\[\[[^\]]*\]\]\s*)?(inline\s+|constexpr\s+|\[\[\w+\]\]\s+)*static\b", h):
            return []
    m = re.match(r"(?:enum\s+(?:class\s+|struct\s+)?|struct\s+|class\s+|union\s+)(?:alignas\s*\([^)]*\)\s*)?(\w+)", h)
    if m:
        return [m.group(1)]
    m = re.match(r"using\s+(\w+)\s*=", h)
    if m:
        return [m.group(1)]
    # Text before '=' is a variable's head; before '(' a function's.
    eq = h.split("=", 1)[0]
    m = re.search(r"(\w+)\s*\((?!\s*\*)", eq)
    if m and m.group(1) not in KEYWORDS:
        before = eq[: m.start()].strip()
        if before and not before.endswith(("::", ".", "->")):
            return [m.group(1)]
        return []
    m = re.search(r"(\w+)\s*(\[[^\]]*\]\s*)*(\{|$)", eq.strip())
    if m and m.group(1) not in KEYWORDS and eq.strip()[: m.start()].strip():
        return [m.group(1)]
    return []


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


def groups_of(sources):
    """Maps each folder whose CMakeLists.txt makes targets in units to the
    sources they may join: its own (those with no CMakeLists.txt nearer) and
    those it names from elsewhere by `${PROJECT_SOURCE_DIR}/...`."""
    groups = defaultdict(list)
    makers = {}
    for path in sources:
        folder = folder_of(path)
        if folder is None:
            continue
        if folder not in makers:
            with open(os.path.join(folder or ".", "CMakeLists.txt"), encoding="utf-8", errors="replace") as fh:
                listing = re.sub(r"#[^\n]*", "", fh.read())
            makers[folder] = listing if UNIT_MAKERS.search(listing) else None
        if makers[folder] is not None and os.path.basename(path) not in apart_in(makers[folder]):
            groups[folder].append(path)
    known = set(sources)
    for folder, listing in makers.items():
        if listing is None:
            continue
        for named in re.findall(r"\$\{PROJECT_SOURCE_DIR\}/([^\s\")]+\.cpp)\b", listing):
            if named in known and named not in groups[folder]:
                groups[folder].append(named)
    return groups


def local_names(path):
    """{(name, namespace): (line, alias text or None)} of a source's file-local
    names; the namespace is a tuple of names, anonymous ones left out (their
    names are seen in the namespace around them)."""
    with open(path, encoding="utf-8", errors="replace") as fh:
        text = strip(fh.read())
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
        for name in names_of(head, scope):
            line = text.count("\n", 0, at + len(head) - len(head.lstrip())) + 1
            local.setdefault((name, where), (line, same))
    return local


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
    names = {path: local_names(path) for path in sources}
    dup = []
    for folder, members in sorted(groups_of(sources).items()):
        seen = defaultdict(list)  # name -> [(namespace, alias text, "file:line")]
        for path in sorted(members):
            for (name, where), (line, same) in sorted(names[path].items(), key=lambda kv: kv[1][0]):
                clash = [at for ns, alias, at in seen[name] if nested(ns, where) and (same is None or alias != same)]
                if clash:
                    dup.append(f"{path}:{line}: {name} (also {clash[0]})")
                seen[name].append((where, same, f"{path}:{line}"))
    for line in dup:
        print(line)
    return 1 if dup else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["src", "tests", "tools", "bench", "fuzz"]))
