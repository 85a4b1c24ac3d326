#!/usr/bin/env bash
# Fails, naming each file:line, when a house rule of docs/architecture.md is
# broken:
#   - Boost.Asio's short name is declared once, as quillon::asio in
#     src/support/async/asio_alias.hpp; nobody declares another.
#   - Tests make temporary directories with tests/common/temp_dir.hpp only.
#   - Tests parse hex with tests/common/hex.hpp only; a helper that keeps an
#     older name may forward to it in one statement.
#   - A test does not read `.error()` straight off a call's result: it keeps
#     the result, asserts that it failed (ASSERT_FALSE(r.has_value())), then
#     reads the error, so that a call that went through stops the test
#     instead of reading an error the result does not hold. The accessors
#     back(), front() and std::move() of a kept result, a parenthesised
#     result and the message of an assertion (after <<) are let through.
#   - Nor does it read `r.error()` of a kept result unless something before
#     the read in its function shows that r failed (an ASSERT_FALSE, an
#     ASSERT_EQ of r.has_value() before a branch, a test of r in an if or
#     beside the read, or the message of an ASSERT_TRUE of r).
#   - Each error type whose bodies a source compiles (an explicit
#     instantiation of quillon::core::ErrorBodies) has the matching
#     `extern template` declaration in a header, so that no other source
#     compiles them again.
#   - File-local names (anonymous namespaces, `static`) are distinct within a
#     target, since the build joins four of its sources in one unit
#     (scripts/unity_names.py).
#   - A header under tests/ is included as "tests/..." (the test targets put
#     the source root on their include path, not tests/), and nothing under
#     src/ or tools/ includes one.
#   - No two folders of src/ and tools/ include each other, directly or
#     through others, and no module includes one that is not below it in the
#     layers drawn in docs/architecture.md, "Dependency direction"
#     (scripts/include_graph.py).
#   - The headers nearly every source includes stay off <fmt/format.h>,
#     directly or through others; a source that needs it includes it.
#   - The error types generated from the error tables are what
#     scripts/gen_error_tables.py writes from them now, and ctags finds every
#     type and case their rows name (scripts/check_error_tags.py).
#   - The library starts its threads in one place, which leaves the host's
#     signals to the host's threads (support/async/signal_blocked_thread.hpp):
#     no other std::thread, std::jthread, std::async, Asio or Boost thread or
#     pthread_create in src/.
# Greps, perl and python passes (the unity check beside the others, on
# every processor), a preprocessor run of two headers and a ctags run over
# src/: a few seconds.
#   scripts/check-house-rules.sh [--root DIR] [--only threads]
# --root checks the tree at DIR instead of this one; --only threads keeps
# the last rule alone (a test runs it on a scratch tree).
set -euo pipefail
root="$(dirname "$0")/.."
only=""
while (($#)); do
  case "$1" in
    --root) root=$2; shift 2 ;;
    --only) [[ ${2:-} == threads ]] || { echo "check-house-rules: --only takes threads" >&2; exit 2; }
      only=$2; shift 2 ;;
    *) echo "usage: scripts/check-house-rules.sh [--root DIR] [--only threads]" >&2; exit 2 ;;
  esac
done
cd "$root"

sources=(--include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' --include='*.inc')
failed=0

report() {  # report RULE, reading grep -n lines (file:line:text) on stdin
  local rule=$1 line
  while IFS= read -r line; do
    echo "check-house-rules: ${line%%:*}:$(cut -d: -f2 <<<"$line"): $rule" >&2
    failed=1
  done
}

# (l) One way to start a thread, the one that blocks the host's signals in it.
check_thread_starts() {
  report "starts a thread of its own; make it a support::SignalBlockedThread (support/async/signal_blocked_thread.hpp), which leaves the host's signals to the host's threads" < <(
    grep -rnE "${sources[@]}" 'std::(j?thread|async)\b|\b(boost|asio)::(thread|thread_pool)\b|\bpthread_create[[:space:]]*\(' src |
      grep -vE 'std::thread::(id|hardware_concurrency)\b' |
      grep -v '^src/support/async/signal_blocked_thread\.hpp:' || true)
}

finish() {
  if ((failed)); then
    echo "check-house-rules: see the house rules in docs/architecture.md" >&2
    exit 1
  fi
  echo "check-house-rules: the tree keeps the house rules"
  exit 0
}

if [[ $only == threads ]]; then
  check_thread_starts
  finish
fi

roots=()
for dir in src tests tools bench fuzz; do
  [[ -d $dir ]] && roots+=("$dir")
done

# (j), the longest phase, runs beside the others; its findings are read last.
unity_out=$(mktemp)
trap 'rm -f "$unity_out"' EXIT
python3 scripts/unity_names.py "${roots[@]}" >"$unity_out" &
unity_pid=$!

# (a) One alias of Boost.Asio.
report "declares its own Boost.Asio alias; include \"support/async/asio_alias.hpp\" and use quillon::asio" < <(
  grep -rnE "${sources[@]}" 'namespace[[:space:]]+asio[[:space:]]*=[[:space:]]*(::)?boost::asio' "${roots[@]}" |
    grep -v '^src/support/async/asio_alias\.hpp:' || true)

# (b) One temporary-directory helper.
report "makes its own temporary directory; use quillon::testing::TempDir (tests/common/temp_dir.hpp)" < <(
  grep -rnE "${sources[@]}" 'mkdtemp[[:space:]]*\(|temp_directory_path[[:space:]]*\(\)' tests |
    grep -v '^tests/common/' || true)

# (c) One hex parser. A definition is the name after a return type with its
# body opening on the line, or a lambda bound to the name; it is let through
# when its whole body is `return quillon::testing::hex(<parameter>);`.
report "defines its own hex parser; use quillon::testing::hex (tests/common/hex.hpp)" < <(
  find tests -path tests/common -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print |
    sort | xargs -r awk '
      function flush(body) {
        body = text
        sub(/^[^{]*\{/, "", body)
        sub(/\}[^}]*$/, "", body)
        gsub(/[[:space:]]+/, "", body)
        if (body !~ /^return(::)?quillon::testing::hex\([A-Za-z_][A-Za-z0-9_]*\);$/) print start
        open = 0
      }
      FNR == 1 && open { flush() }
      open {
        text = text "\n" $0
        if ($0 ~ /^[[:space:]]*}/ || ++lines >= 4) flush()
        next
      }
      {
        name = "(from_hex|parse_hex|hex_to_bytes)"
        defined = $0 ~ ("^[[:space:]]*[A-Za-z_][A-Za-z0-9_:<>, ]*[A-Za-z0-9_>&*][[:space:]&*]+" name \
                        "[[:space:]]*\\([^;{}]*\\)[[:space:]a-z]*\\{") && $0 !~ /^[[:space:]]*return[[:space:]]/
        lambda = $0 ~ ("(^|[^A-Za-z0-9_])" name "[[:space:]]*=[[:space:]]*\\[")
        if (!defined && !lambda) next
        start = FILENAME ":" FNR ":" $0
        text = $0
        lines = 0
        open = 1
        if ($0 ~ /\}[[:space:]]*;?[[:space:]]*$/) flush()
      }
      END { if (open) flush() }
    ')

# (d) Error bodies compiled once. Instantiations may wrap over lines, so
# whole files are read (one perl pass: declarations from the headers, then the
# sources' instantiations without one); whitespace inside the type is dropped
# before comparing.
report "compiles an error's bodies whose header lacks \`extern template struct quillon::core::ErrorBodies<...>;\` (see ErrorBodies in src/error/inner_error.hpp)" < <(
  find "${roots[@]}" -type f \( -name '*.hpp' -o -name '*.cpp' \) -print0 | perl -0 -e '
    my (%declared, @instantiated);
    while (my $file = <STDIN>) {
      chomp $file;
      open(my $fh, "<", $file) or die "$file: $!";
      my $text = do { local $/; <$fh> };
      while ($text =~ /(extern\s+)?template\s+struct\s+quillon::core::ErrorBodies<\s*([^;]*?)\s*>\s*;/g) {
        my ($extern, $at) = ($1, $-[0]);
        (my $type = $2) =~ s/\s+//g;
        if (defined $extern) {
          $declared{$type} = 1 if $file =~ /\.hpp$/;
        } elsif ($file =~ /\.cpp$/) {
          push @instantiated, [$type, $file . ":" . (1 + (substr($text, 0, $at) =~ tr/\n//))];
        }
      }
    }
    print "$_->[1]\n" for grep { !$declared{$_->[0]} } @instantiated;
  ')

# (e) No error read off a call's result.
report "reads .error() straight off a call's result; keep the result, ASSERT_FALSE(r.has_value()), then read r.error()" < <(
  find tests -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z | perl -0 -e '
    while (my $file = <STDIN>) {
      chomp $file;
      open(my $fh, "<", $file) or die "$file: $!";
      my $text = do { local $/; <$fh> };
      (my $code = $text) =~ s{//[^\n]*|"(?:[^"\\\n]|\\.)*"}{" " x length($&)}ge;
      while ($code =~ /\)\s*\.\s*error\s*\(\s*\)/g) {
        my $close = $-[0];
        my ($depth, $at) = (0, $close);
        for (; $at >= 0; --$at) {
          my $c = substr($code, $at, 1);
          if ($c eq ")") { ++$depth }
          elsif ($c eq "(") { last if --$depth == 0 }
        }
        next if $at < 0;
        my $before = substr($code, 0, $at);
        my ($name) = $before =~ /([A-Za-z_][A-Za-z0-9_:]*)\s*$/;
        next if !defined $name || $name =~ /^(?:back|front|(?:std::)?move)$/;
        my ($statement) = $before =~ /([^;{}]*)$/;
        next if $statement =~ /<</;
        print "$file:", 1 + (substr($text, 0, $close) =~ tr/\n//), ":\n";
      }
    }
  ')


# (f) Test helpers named from the source root, and out of reach of the
# libraries and tools. A quoted include is resolved as the compiler would
# (beside the including file first, then the include roots).
report "includes a test header by a path that does not start with tests/, or includes one from outside tests/, bench/ or fuzz/" < <(
  find "${roots[@]}" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' -o -name '*.c' \) -print0 |
    sort -z | perl -0 -MFile::Basename -MFile::Spec -e '
    sub norm { my @out; for (split m{/}, $_[0]) { next if $_ eq "." || $_ eq ""; if ($_ eq "..") { pop @out } else { push @out, $_ } } join "/", @out }
    while (my $file = <STDIN>) {
      chomp $file;
      open(my $fh, "<", $file) or die "$file: $!";
      my $test_side = $file =~ m{^(tests|bench|fuzz)/};
      local $/ = "\n";
      while (my $line = <$fh>) {
        next unless $line =~ /^\s*#\s*include\s*"([^"]+)"/;
        my $name = $1;
        my $found;
        for my $base (dirname($file), "src", ".", "tests") {
          my $path = norm("$base/$name");
          if (-f $path) { $found = $path; last }
        }
        next unless defined $found && $found =~ m{^tests/};
        print "$file:$.:\n" if !$test_side || $name !~ m{^tests/};
      }
    }
  ')


# (g) No error read off a kept result that nothing before it in its function
# showed to have failed: an ASSERT_FALSE of it (or ASSERT_TRUE(!r)), an
# ASSERT_EQ/ASSERT_NE of its has_value() before a branch, a test of it in an
# if, a ?: or a || / ! beside the read, or the message of an ASSERT_TRUE or
# EXPECT_TRUE of it. A function starts at a line that begins in the first
# column. EXPECT_FALSE is no guard: the test goes on to the read.
report "reads r.error() of a result not shown to have failed; ASSERT_FALSE(r.has_value()) first" < <(
  find tests -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z | perl -0 -MList::Util=max -e '
    while (my $file = <STDIN>) {
      chomp $file;
      open(my $fh, "<", $file) or die "$file: $!";
      my $text = do { local $/; <$fh> };
      (my $code = $text) =~ s{//[^\n]*|"(?:[^"\\\n]|\\.)*"}{" " x length($&)}ge;
      my $chain = qr/[A-Za-z_]\w*(?:\.\w+|->\w+|\[[^\]\n]*\]|\.(?:back|front)\(\))*/;
      while ($code =~ /(?:(?<![\w.>)\]:])($chain)|\b(?:std::)?move\(\s*($chain)\s*\))\s*\.\s*error\s*\(\s*\)/g) {
        my ($name, $at) = ($1 // $2, $-[0]);
        my $before = substr($code, 0, $at);
        # The statement and the expression end at the read. The function
        # body is what follows the last line that begins in the first column
        # and does not follow an empty line (the whole text when there is none
        # above the line of the read, or that line is it); with none such, what
        # follows the first line that begins in the first column. Found by
        # walking back from the read over whole lines: a regular expression
        # anchored at the end is tried from every earlier position, which made
        # this phase take a minute.
        my $statement = substr($before, 1 + max(rindex($before, ";"), rindex($before, "{"), rindex($before, "}")));
        my $expression = substr($before, 1 + rindex($before, ";"));
        my $body;
        my ($line_start, $line_end, $first, $final) = (rindex($before, "\n") + 1, length($before), undef, 1);
        while (1) {
          my $above_end = $line_start - 1;
          my $above_start = $above_end > 0 ? rindex($before, "\n", $above_end - 1) + 1 : 0;
          my $left = $line_start < $line_end && substr($before, $line_start, 1) !~ /[\s}#]/;
          if ($left && !($line_start > 0 && $above_start == $above_end)) {
            $body = $final ? $before : substr($before, $line_end + 1);
            last;
          }
          $first = $line_end + 1 if $left && !$final;
          last if $line_start == 0;
          ($line_start, $line_end, $final) = ($above_start, $above_end, 0);
        }
        $body //= defined $first ? substr($before, $first) : $before;
        my $n = qr/(?<![\w.>])\Q$name\E/;
        my $has = qr/(?:\s*\.\s*has_value\s*\(\s*\))?/;
        my $end = qr/(?![\w.\[(>-])/;
        next if $body =~ /ASSERT_FALSE\s*\(\s*\(?\s*$n$has\s*\)|ASSERT_TRUE\s*\(\s*!\s*\(?\s*$n$has$end/;
        next if $body =~ /ASSERT_(?:EQ|NE)\s*\(\s*$n\s*\.\s*has_value\s*\(\s*\)\s*,/;
        next if $body =~ /\bif\s*\((?:[^;()]*;)?\s*!?\s*$n$has\s*\)|\|\|\s*$n$has\s*\)/;
        next if $expression =~ /!\s*$n$has$end|$n$has\s*(?:\?|\|\|)/;
        next if $statement =~ /_TRUE\s*\(\s*\(?\s*$n$has$end[^;]*<</;
        print "$file:", 1 + (substr($text, 0, $at) =~ tr/\n//), ":\n";
      }
    }
  ')

# (h) No include cycle between folders, no include against the layers.
if ! python3 scripts/include_graph.py; then
  echo "check-house-rules: folders of src/ or tools/ include each other, or a module includes one that is not below" \
    "it in the layers of docs/architecture.md (above); move what both need below both" >&2
  failed=1
fi

# (i) The log facade and the error interface, in nearly every source, need
# only <fmt/core.h>; <fmt/format.h> would be parsed again by every one of them.
for header in src/log/log.hpp src/error/inner_error.hpp; do
  included=$("${CXX:-c++}" -std=c++23 -Isrc -E -o /dev/null -H -x c++ "$header" 2>&1 || true)
  if grep -q '/fmt/format\.h$' <<<"$included"; then
    echo "check-house-rules: $header:1: includes <fmt/format.h>, directly or through another header; keep it on <fmt/core.h>" >&2
    failed=1
  fi
done

# (j) File-local names distinct within a target. The checker exits 1 when it
# names a clash; any other failure of it fails the rules too.
unity_status=0
wait "$unity_pid" || unity_status=$?
unity_names=$(<"$unity_out")
if ((unity_status == 1)); then
  while IFS= read -r line; do
    echo "check-house-rules: $line: defined by two sources of one target, or shadowed by a local of a later one, which can share a unit; rename one or share it in a header" >&2
  done <<<"$unity_names"
  failed=1
elif ((unity_status != 0)); then
  echo "check-house-rules: scripts/unity_names.py failed (exit $unity_status)" >&2
  failed=1
fi

# (k) The generated error types current, and each type and case of the
# tables found by an editor's tags.
if ! python3 scripts/gen_error_tables.py --check; then
  echo "check-house-rules: the generated error types differ from their tables; run python3 scripts/gen_error_tables.py" >&2
  failed=1
fi
if ! python3 scripts/check_error_tags.py >/dev/null; then
  echo "check-house-rules: ctags -R src finds a type or case of the error tables nowhere (above)" >&2
  failed=1
fi

check_thread_starts
finish
