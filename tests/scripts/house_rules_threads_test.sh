#!/usr/bin/env bash
# The house rule that the library starts its threads in one place
# (support::SignalBlockedThread, which leaves the host's signals to the host's
# threads): scripts/check-house-rules.sh fails a tree whose src/ starts a
# thread any other way, naming file and line, and passes one that only names
# a thread's id or the core count. Each way on a small tree of its own
# (`--only threads`), and once the whole script on a copy of this tree with a
# plain std::thread planted in the engine.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
rules="$repo/scripts/check-house-rules.sh"
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
rule_text="starts a thread of its own; make it a support::SignalBlockedThread (support/async/signal_blocked_thread.hpp), which leaves the host's signals to the host's threads"

# tree NAME: a small tree whose one thread starts where the rule lets it.
tree() {
  local dir="$scratch/$1"
  mkdir -p "$dir/src/support/async" "$dir/src/engine"
  printf '%s\n' '#pragma once' '#include <thread>' 'class SignalBlockedThread {' ' std::thread thread_;' '};' \
    >"$dir/src/support/async/signal_blocked_thread.hpp"
  printf '%s\n' '#include <thread>' 'unsigned cores() { return std::thread::hardware_concurrency(); }' \
    'bool mine(std::thread::id id) { return id == std::this_thread::get_id(); }' >"$dir/src/engine/ok.cpp"
  echo "$dir"
}

run_rule() { bash "$rules" --root "$1" --only threads 2>&1; }

dir=$(tree clean)
output=$(run_rule "$dir")
status=$?
((status == 0)) && [[ $output == "check-house-rules: the tree keeps the house rules" ]] ||
  fail "a tree that starts no thread of its own: status $status, output: $output"

# Each way to start a thread, in a source or a header of src/.
cases=(
  "worker.cpp|  std::thread worker([] {});"
  "worker.hpp|  std::jthread worker{[] {}};"
  "later.cpp|  auto done = std::async(std::launch::async, [] { return 1; });"
  "pool.cpp|  boost::asio::thread_pool pool(2);"
  "boost.cpp|  boost::thread worker(run);"
  "posix.cpp|  pthread_create(&id, nullptr, run, nullptr);"
)
n=0
for entry in "${cases[@]}"; do
  n=$((n + 1))
  file=${entry%%|*}
  line=${entry#*|}
  dir=$(tree "case$n")
  printf '%s\n' '#include <thread>' 'void start() {' "$line" '}' >"$dir/src/engine/$file"
  output=$(run_rule "$dir")
  status=$?
  expected="check-house-rules: src/engine/$file:3: $rule_text
check-house-rules: see the house rules in docs/architecture.md"
  ((status == 1)) && [[ $output == "$expected" ]] || fail "'$line' in src/engine/$file: status $status, output: $output"
done

# The whole script, on a copy of this tree's files with one plain thread
# planted in the engine: the rule runs with the others, and fails the tree.
copy="$scratch/copy"
mkdir -p "$copy"
if ! (cd "$repo" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy" 2>/dev/null);
then
  fail "the tree's files could not be copied (is $repo a git checkout?)"
else
  printf '%s\n' '#include <thread>' 'void start_planted() {' '  std::thread planted([] {});' '  planted.join();' '}' \
    >"$copy/src/engine/planted_thread.cpp"
  output=$(bash "$copy/scripts/check-house-rules.sh" 2>&1)
  status=$?
  ((status == 1)) && grep -qxF "check-house-rules: src/engine/planted_thread.cpp:3: $rule_text" <<<"$output" ||
    fail "the whole script on a copy with a planted std::thread: status $status, output: $(tail -n 5 <<<"$output")"
  rm "$copy/src/engine/planted_thread.cpp"
  output=$(bash "$copy/scripts/check-house-rules.sh" 2>&1)
  status=$?
  ((status == 0)) || fail "the whole script on the copy as it is: status $status, output: $(tail -n 5 <<<"$output")"
fi

((failures == 0)) && echo "ok: a thread started outside SignalBlockedThread fails the house rules, in each of ${#cases[@]} ways"
exit $((failures != 0))
