#!/usr/bin/env bash
# The frames of the engine's own functions, as the compiler reports them
# (-fstack-usage) for the objects of src/ that the engine's shared library
# links, judged at the release build's flags, the shipped engine's. A host
# calls the engine on threads of its own, whose stacks may be small (a
# server's connection threads: 64 KiB, or 32 KiB); a frame that holds a
# large buffer, or grows by a size only known at run time, can overrun one.
# Fails on a frame above 4096 bytes and on a frame of unbounded size
# (`dynamic`), unless scripts/stack-frames.allow lists the function with its
# most bytes, the thread it runs on and why; fails on an entry that no
# longer matches a frame that needs it, so the list stays short. Prints the
# largest frames of ours, the largest first.
#
#   scripts/check-stack-frames.sh [BUILD]
# BUILD (default build/release-warnings, what scripts/check-release-warnings.sh
# compiles) is configured with QUILLON_STACK_USAGE=ON and its objects of src/
# are compiled; nothing is built here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release-warnings}
allow=scripts/stack-frames.allow
limit=4096
shown=15

if ! grep -qs '^QUILLON_STACK_USAGE:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "check-stack-frames: $build is not configured with QUILLON_STACK_USAGE=ON" >&2
  exit 1
fi
# The engine's objects, as its link names them, and each one's report.
mapfile -t objects < <(ninja -C "$build" -t inputs src/engine/quillon_openssl_engine.so | grep '\.o$')
if ((${#objects[@]} == 0)); then
  echo "check-stack-frames: $build names no object of the engine" >&2
  exit 1
fi
reports=()
for object in "${objects[@]}"; do
  report="$build/${object%.o}.su"
  if [[ ! -f $report ]]; then
    echo "check-stack-frames: no report $report: compile the objects first" \
      "(scripts/check-release-warnings.sh --under src)" >&2
    exit 1
  fi
  reports+=("$report")
done

# Lines "FILE:LINE:COLUMN:FUNCTION<tab>BYTES<tab>KIND" (KIND: static,
# dynamic, or dynamic,bounded, whose bytes are its bound). A function of a
# header is in every object that compiles it: its largest frame counts. Ours
# are those of files under src/ (reported as the compiler was given them:
# relative to the build when the compiler cache rewrote the paths, else
# absolute, under this clone). Each frame of ours comes out as a line
# "BYTES<tab>KIND<tab>FUNCTION<tab>PLACE" for the listing; what fails goes
# to standard error, and the status says whether anything did.
frames=$(mktemp)
trap 'rm -f "$frames"' EXIT
status=0
awk -F '\t' -v limit="$limit" -v allow="$allow" -v root="$PWD/" '
  # The name without its return type and parameters.
  function short_name(name, open) {
    open = index(name, "(")
    if (open > 0) name = substr(name, 1, open - 1)
    sub(/^.* /, "", name)
    return name
  }
  FNR == 1 { reading_allow = FILENAME == allow }
  reading_allow {
    if ($0 ~ /^[ \t]*(#|$)/) next
    n = split($0, field, / *\| */)
    if (n != 4 || field[1] == "" || field[2] !~ /^[0-9]+$/ || field[3] == "" || field[4] == "") {
      printf "check-stack-frames: %s:%d: an entry is FUNCTION | MOST BYTES | THREAD | WHY\n", allow, FNR >"/dev/stderr"
      bad = 1
      next
    }
    allowed[field[1]] = field[2]
    allow_line[field[1]] = FNR
    next
  }
  match($1, /^[^:]*:[0-9]+:[0-9]+:/) {
    where = substr($1, 1, RLENGTH - 1)
    if (index(where, root) == 1) where = substr(where, length(root) + 1)
    sub(/^(\.\.\/)*/, "", where)
    if (where !~ /^src\//) next
    key = short_name(substr($1, RLENGTH + 1)) "\t" where
    if (!(key in size) || $2 + 0 > size[key]) {
      size[key] = $2 + 0
      kind[key] = $3
    }
  }
  END {
    for (key in size) {
      split(key, part, "\t")
      entry = part[1]
      printf "%d\t%s\t%s\t%s\n", size[key], kind[key], entry, part[2]
      if (size[key] <= limit && kind[key] != "dynamic") continue
      if (entry in allowed) used[entry] = 1
      if (entry in allowed && size[key] <= allowed[entry] + 0) continue
      printf "check-stack-frames: %s: %s takes %d bytes (%s)%s\n", part[2], entry, size[key], kind[key],
        (entry in allowed ? ", more than its allowed " allowed[entry] : "") >"/dev/stderr"
      bad = 1
    }
    for (entry in allowed) {
      if (entry in used) continue
      printf "check-stack-frames: %s:%d: %s is listed, but no frame of it needs the entry\n", allow,
        allow_line[entry], entry >"/dev/stderr"
      bad = 1
    }
    exit bad
  }
' "$allow" "${reports[@]}" >"$frames" || status=$?

sort -t $'\t' -k1,1nr -k3,3 -o "$frames" "$frames"
# Reports that name no file of ours were not read as they were written: a
# check of nothing passes nothing.
if [[ ! -s $frames ]]; then
  echo "check-stack-frames: the ${#reports[@]} reports of the engine's objects name no function of a file under" \
    "src/" >&2
  exit 1
fi
echo "check-stack-frames: the largest of the $(wc -l <"$frames") frames of ours in the engine:"
awk -F '\t' -v shown="$shown" 'NR <= shown { printf "  %6d %-15s %s  %s\n", $1, $2, $3, $4 }' "$frames"
awk -F '\t' 'NR == 1 { printf "check-stack-frames: our largest frame: %s, %d bytes (%s)\n", $3, $1, $4 }' "$frames"
if ((status != 0)); then
  echo "check-stack-frames: a frame above $limit bytes or of unbounded size (above): put its buffer on the heap" \
    "or in its owner, or list the function in $allow with the thread it runs on and why" >&2
  exit 1
fi
echo "check-stack-frames: no frame above $limit bytes and none of unbounded size, but for those listed in $allow"
