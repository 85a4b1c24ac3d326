#!/usr/bin/env bash
# scripts/check-stack-frames.sh on a build of its own: two objects of the
# engine and their frame reports, whose paths are as the compiler was given
# them (relative to the build through the compiler cache, absolute under the
# clone without it). Frames of ours are read either way; reports that name no
# file of ours fail the check instead of passing it with nothing checked. The
# script runs from a scratch clone of its own, with an empty list of allowed
# frames.
set -uo pipefail
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
root="$work/clone"
mkdir -p "$root/scripts"
cp "$(dirname "$0")/../../scripts/check-stack-frames.sh" "$root/scripts/"
: >"$root/scripts/stack-frames.allow"
check="$root/scripts/check-stack-frames.sh"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# make_build DIR PREFIX: a build whose engine links src/a.o and src/b.o, each
# report naming its functions' files as PREFIX followed by src/...
make_build() {
  mkdir -p "$1/src"
  echo "QUILLON_STACK_USAGE:BOOL=ON" >"$1/CMakeCache.txt"
  printf 'rule link\n  command = true\nbuild src/engine/quillon_openssl_engine.so: link src/a.o src/b.o\n' \
    >"$1/build.ninja"
  printf '%ssrc/a.cpp:1:5:int quillon::a(int)\t%s\tstatic\n' "$2" "${3:-64}" >"$1/src/a.su"
  printf '/usr/include/c++/12/vector:9:1:void std::f()\t16\tstatic\n%ssrc/b.cpp:2:5:void quillon::b()\t32\tstatic\n' \
    "$2" >"$1/src/b.su"
}

# case NAME STATUS PATTERN PREFIX [BYTES]: the check's status and a line of
# its output.
case_() {
  local name="$1" want="$2" pattern="$3" dir="$work/$1"
  make_build "$dir" "$4" "${5:-}"
  local out status=0
  out=$(bash "$check" "$dir" 2>&1) || status=$?
  ((status == want)) || fail "$name: status $status, not $want: $out"
  grep -qF -- "$pattern" <<<"$out" || fail "$name: no line with '$pattern' in: $out"
}
case_ relative 0 "the largest of the 2 frames of ours" "../../"
case_ absolute 0 "the largest of the 2 frames of ours" "$root/"
case_ absolute-too-large 1 "quillon::a takes 8192 bytes" "$root/" 8192
case_ another-clone 1 "name no function of a file under src/" "/elsewhere/clone/"

if ((failures)); then exit 1; fi
echo "ok: the frame check reads relative and absolute reports and fails on reports of nothing of ours"
