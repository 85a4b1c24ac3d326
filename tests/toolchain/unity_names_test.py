#!/usr/bin/env python3
"""scripts/unity_names.py over small trees: what two sources of one target
may not both define, and what it must not mistake for such a definition."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "unity_names.py")
LIBRARY = "quillon_add_library(lib SOURCES a.cpp b.cpp)\n"


def reported(files):
    """Runs the checker over a tree of {path: text}; returns its exit code and
    the (file, name) pairs it names."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as fh:
                fh.write(text)
        run = subprocess.run([sys.executable, SCRIPT], cwd=root, capture_output=True, text=True)
    if run.stderr:
        raise AssertionError(run.stderr)
    pairs = set()
    for line in run.stdout.splitlines():
        where, name = line.split(": ", 1)
        pairs.add((where.rsplit(":", 1)[0], name.split(" ")[0]))
    return run.returncode, pairs


def target(a, b, listing=LIBRARY):
    return {"src/CMakeLists.txt": listing, "src/a.cpp": a, "src/b.cpp": b}


class Clashes(unittest.TestCase):
    def test_names_a_second_definition_in_one_target(self):
        cases = [
            ("constant in anonymous namespaces",
             "namespace q {\nnamespace {\nconstexpr int kIvLength = 12;\n}\n}\n",
             "namespace q {\nnamespace {\n\nconstexpr std::size_t kIvLength = 12;\n}\n}\n", "kIvLength"),
            ("functions of one name, other parameters (silent overloads)",
             "namespace {\nint internal(int code) { return code; }\n}\n",
             "namespace {\nint internal(const char* text) {\n  return 0;\n}\n}\n", "internal"),
            ("static function at namespace scope",
             "namespace q {\nstatic int copy_of(int x) { return x; }\n}\n",
             "namespace q {\nstatic int copy_of(int x) { return x; }\n}\n", "copy_of"),
            ("named namespace inside an anonymous one",
             "namespace {\nnamespace detail {\nconstexpr int kX = 1;\n}\n}\n",
             "namespace {\nnamespace detail {\nconstexpr int kX = 2;\n}\n}\n", "kX"),
            ("a namespace inside the other's: the inner name hides the outer",
             "namespace {\nint helper(long v) { return 1; }\n}\n",
             "namespace q::r {\nnamespace {\nint helper(int v) { return 2; }\n}\n}\n", "helper"),
            ("typedefs of one name for other types",
             "namespace {\ntypedef unsigned long u128;\n}\n",
             "namespace {\n__extension__ typedef unsigned __int128 u128;\n}\n", "u128"),
            ("namespace aliases of one name for other namespaces",
             "namespace q {\nnamespace c = pkcs8_cases;\n}\n",
             "namespace q {\nnamespace {\nnamespace c = x509_cases;\n}\n}\n", "c"),
            ("aliases outside anonymous namespaces",
             "namespace q {\nusing E = ListTokensError;\n}\n",
             "namespace q {\nusing E = HsmConnectionError;\n}\n", "E"),
            ("aliases of one name for other types",
             "namespace {\nusing Result = std::expected<int, E>;\n}\n",
             "namespace {\nusing Result = std::expected<long, E>;\n}\n", "Result"),
            ("a class",
             "namespace {\nstruct Row {\n  int a;\n};\n}\n",
             "namespace {\nclass Row final : public Base {};\n}\n", "Row"),
            ("a lambda bound to a name",
             "namespace {\nconst auto pick = [](int x) { return x; };\n}\n",
             "namespace {\nauto pick(int x) -> int { return x; }\n}\n", "pick"),
            ("after a function whose default argument is braced",
             "namespace {\nconstexpr int kAfter = 1;\n}\n",
             "namespace {\nvoid f(std::span<const int> s = {}) { g(s); }\nint kAfter() { return 2; }\n}\n", "kAfter"),
            ("after a braced initializer that goes on",
             "namespace {\nconstexpr int kMask = 1;\n}\n",
             "namespace {\nconstexpr auto kTop = T{1} << 4;\nconstexpr int kMask = 2;\n}\n", "kMask"),
        ]
        for what, a, b, name in cases:
            with self.subTest(what):
                code, pairs = reported(target(a, b))
                self.assertEqual(code, 1)
                self.assertEqual(pairs, {("src/b.cpp", name)})

    def test_a_source_named_from_another_folder_joins_the_target(self):
        code, pairs = reported({
            "src/CMakeLists.txt": 'quillon_add_library(lib SOURCES a.cpp "${PROJECT_SOURCE_DIR}/tests/common/c.cpp")\n',
            "src/a.cpp": "namespace {\nint shared_name() { return 1; }\n}\n",
            "tests/common/c.cpp": "namespace {\nint shared_name() { return 2; }\n}\n",
        })
        self.assertEqual((code, pairs), (1, {("tests/common/c.cpp", "shared_name")}))


class Shadowing(unittest.TestCase):
    """A file-local variable or alias and a later source's local of the same
    name and kind in the same namespace: clang's -Wshadow once they share a
    unit."""

    def test_a_later_sources_local_that_shadows_is_named(self):
        alias = "namespace q {\nnamespace {\nusing Kind = ErrorKind;\n}\n}\n"
        constant = "namespace q {\nnamespace {\nconstexpr int kSession = 3;\n}\n}\n"
        cases = [
            ("a local alias (a file-scope alias of a test)", alias,
             "namespace q {\nnamespace {\nTEST(S, T) {\n  using Kind = wire::FirmwareErrorKind;\n}\n}\n}\n", "Kind"),
            ("a local alias for the same type", alias,
             "namespace q {\nint f() {\n  using Kind = ErrorKind;\n  return 0;\n}\n}\n", "Kind"),
            ("a local typedef", alias, "namespace q {\nvoid f() {\n  typedef int Kind;\n}\n}\n", "Kind"),
            ("a local constant", constant,
             "namespace q {\nnamespace {\nvoid f() {\n  constexpr std::uint32_t kSession = (5u << 14) | 3;\n}\n}\n}\n",
             "kSession"),
            ("a parameter", constant, "namespace q {\nint f(const Handle& kSession) { return 0; }\n}\n", "kSession"),
            ("a lambda's parameter", constant,
             "namespace q {\nvoid f() {\n  auto g = [](std::vector<int> kSession) { return kSession; };\n}\n}\n",
             "kSession"),
            ("a loop variable", constant,
             "namespace q {\nvoid f() {\n  for (const auto& kSession : all) use(kSession);\n}\n}\n", "kSession"),
            ("a structured binding", constant,
             "namespace q {\nvoid f() {\n  auto [first, kSession] = pair();\n}\n}\n", "kSession"),
            ("a member function's parameter", constant,
             "namespace q {\nstruct S {\n  int m(int kSession) { return kSession; }\n};\n}\n", "kSession"),
            ("a static variable of a named namespace", "namespace q {\nstatic int counter = 0;\n}\n",
             "namespace q {\nvoid f() {\n  int counter = 1;\n}\n}\n", "counter"),
        ]
        for what, a, b, name in cases:
            with self.subTest(what):
                code, pairs = reported(target(a, b))
                self.assertEqual((code, pairs), (1, {("src/b.cpp", name)}))

    def test_locals_that_cannot_shadow_are_let_through(self):
        constant = "namespace q {\nnamespace {\nconstexpr int kX = 1;\nusing Kind = ErrorKind;\n}\n}\n"
        cases = [
            ("in an earlier source", "namespace q {\nvoid f() {\n  int kX = 2;\n  using Kind = int;\n}\n}\n",
             constant),
            ("in a namespace inside the other's", constant,
             "namespace q::r {\nvoid f() {\n  int kX = 2;\n  using Kind = int;\n}\n}\n"),
            ("in another namespace", constant, "namespace p {\nvoid f(int kX) {\n  using Kind = int;\n}\n}\n"),
            ("of the other kind", constant,
             "namespace q {\nvoid f() {\n  using kX = int;\n  int Kind = 2;\n}\n}\n"),
            ("members of a class", constant,
             "namespace q {\nstruct S {\n  int kX = 2;\n  using Kind = int;\n  void f();\n};\n}\n"),
            ("uses that declare nothing", constant,
             "namespace q {\nint f(int n, int a) {\n  switch (n) {\n    case kX:\n      return kX;\n  }\n"
             "  if (a > kX) g(a, kX);\n  const int b = n * kX;\n  return b & kX;\n}\n}\n"),
            ("a local shadowing a file-local function or class",
             "namespace q {\nnamespace {\nint work() { return 1; }\nstruct Row {};\n}\n}\n",
             "namespace q {\nvoid f() {\n  int work = 2;\n  int Row = 3;\n}\n}\n"),
        ]
        for what, a, b in cases:
            with self.subTest(what):
                self.assertEqual(reported(target(a, b)), (0, set()))


class TestPrograms(unittest.TestCase):
    """The programs of quillon_add_module_tests are the targets CMake makes."""

    LOCAL = "namespace {\nconstexpr int kMarker = 1;\n}\n"

    def tree(self, listing, files):
        tree = {"tests/m/CMakeLists.txt": listing, "tests/common/scan_freed_blocks.cpp": "QUILLON_SCAN();\n"}
        tree.update({f"tests/m/{name}": text for name, text in files.items()})
        return tree

    def test_a_wipe_program_takes_the_scan_and_its_helpers(self):
        code, pairs = reported(self.tree("quillon_add_module_tests(m_tests DEPS lib WIPE b_wipe_test.cpp)\n", {
            "a_test.cpp": "", "b_wipe_test.cpp": "namespace {\nint QUILLON_SCAN() { return 0; }\n}\n"}) | {
            "tests/common/scan_freed_blocks.cpp": "namespace {\nint QUILLON_SCAN() { return 1; }\n}\n"})
        self.assertEqual((code, pairs), (1, {("tests/m/b_wipe_test.cpp", "QUILLON_SCAN")}))
        code, pairs = reported(self.tree(
            "quillon_add_module_tests(m_tests DEPS lib SOURCES helper.cpp WIPE b_wipe_test.cpp)\n",
            {"a_test.cpp": "", "b_wipe_test.cpp": self.LOCAL, "helper.cpp": self.LOCAL}))
        self.assertEqual((code, pairs), (1, {("tests/m/helper.cpp", "kMarker")}))

    def test_the_programs_of_one_folder_do_not_meet(self):
        listing = "quillon_add_module_tests(m_tests DEPS lib OWN_PROCESS c_test.cpp WIPE b_wipe_test.cpp)\n"
        files = {"a_test.cpp": self.LOCAL, "b_wipe_test.cpp": self.LOCAL, "c_test.cpp": self.LOCAL}
        self.assertEqual(reported(self.tree(listing, files)), (0, set()))
        files["d_test.cpp"] = self.LOCAL
        self.assertEqual(reported(self.tree(listing, files)), (1, {("tests/m/d_test.cpp", "kMarker")}))


class NoClash(unittest.TestCase):
    def test_names_that_cannot_meet_are_let_through(self):
        a_local = "namespace q {\nnamespace {\nconstexpr int kX = 1;\nint work() { return kX; }\n}\n}\n"
        cases = [
            # In the earlier source: a later one's locals would shadow (Shadowing).
            ("class members, lambdas' insides and local variables",
             "namespace q {\nnamespace {\nstruct Holder {\n  static constexpr int kX = 2;\n  int work();\n};\n"
             "const auto run = [] {\n  constexpr int kX = 3;\n  return kX;\n};\n"
             "int body() {\n  int kX = 4;\n  static int work = 5;\n  return kX + work;\n}\n}\n}\n", a_local, LIBRARY),
            ("names outside anonymous namespaces without static", a_local,
             "namespace q {\nconstexpr int kX = 1;\nint work() { return 0; }\n}\n", LIBRARY),
            ("sibling namespaces", a_local,
             "namespace p {\nnamespace {\nconstexpr int kX = 2;\nint work() { return 0; }\n}\n}\n", LIBRARY),
            ("an alias for the same type", "namespace {\nusing Bytes = std::vector<std::uint8_t>;\n}\n",
             "namespace {\nusing Bytes = std::vector<std::uint8_t>;\n}\n", LIBRARY),
            ("a namespace alias for the same namespace", "namespace q {\nnamespace ops = operations;\n}\n",
             "namespace q {\nnamespace ops = operations;\n}\n", LIBRARY),
            ("a typedef for the same type", "namespace {\ntypedef unsigned __int128 u128;\n}\n",
             "static int twice(int x) { return 2 * x; }\nnamespace {\ntypedef unsigned __int128 u128;\n}\n", LIBRARY),
            ("names in comments, strings and directives", a_local,
             '#define kX 1\n// namespace { constexpr int kX = 1; }\nconst char* t = "namespace { int kX; }";\n',
             LIBRARY),
            ("a function after a line holding only a pragma macro",
             "namespace {\nPRAGMA_OFF\nTEST(Suite, One) {\n  run();\n}\n}\n",
             "namespace {\nPRAGMA_ON\n\nTEST(Suite, Two) {\n  run();\n}\n}\n", LIBRARY),
            ("a source compiled on its own", a_local, a_local,
             LIBRARY + "set_source_files_properties(b.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)\n"),
            ("a folder that makes no units", a_local, a_local, "add_executable(tool a.cpp b.cpp)\n"),
        ]
        for what, a, b, listing in cases:
            with self.subTest(what):
                self.assertEqual(reported(target(a, b, listing)), (0, set()))

    def test_targets_of_other_folders_do_not_meet(self):
        a = "namespace {\nconstexpr int kX = 1;\n}\n"
        code, pairs = reported({
            "src/CMakeLists.txt": "add_subdirectory(one)\nadd_subdirectory(two)\n",
            "src/one/CMakeLists.txt": "quillon_add_library(one SOURCES a.cpp)\n",
            "src/two/CMakeLists.txt": "quillon_add_library(two SOURCES a.cpp)\n",
            "src/one/a.cpp": a,
            "src/two/a.cpp": a,
        })
        self.assertEqual((code, pairs), (0, set()))


if __name__ == "__main__":
    unittest.main()
