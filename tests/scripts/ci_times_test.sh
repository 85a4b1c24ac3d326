#!/usr/bin/env bash
# scripts/ci-times.sh and cmake/build_slot.sh as scripts/test.sh uses them:
# phases side by side in lanes, each counted once, builds sharing the compile
# slots with a test run that holds some, and a failed or unfinished lane.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run_script <name>: runs $work/<name>.sh, which sources ci-times.sh, with
# its output in $work/<name>.out and its status in $work/<name>.status.
run_script() {
  local status=0
  (cd "$root" && bash "$work/$1.sh") >"$work/$1.out" 2>&1 || status=$?
  echo "$status" >"$work/$1.status"
}
# The CPU seconds of a phase in the table a run ends with.
table_cpu() {
  awk -v name="$2" '$1 == ":::" && index($0, "   " name " ") { print $(NF) }' "$work/$1.out" | tail -n 1
}

# A lane's CPU is its phase's alone. Its phase burns about a second of CPU
# and ends while the main shell's phase sleeps: the sleeping phase must show
# next to none, the lane's phase about a second, and the total their sum.
cat >"$work/counted.sh" <<'EOF'
set -euo pipefail
source scripts/ci-times.sh
burn() { python3 -c 'import time
while time.process_time() < 1.2: pass'; }
lane_steps() { phase "lane burns" burn; }
lane side lane_steps
phase "main sleeps" sleep 4
lane_join side
EOF
run_script counted
main_cpu=$(table_cpu counted "main sleeps")
lane_cpu=$(table_cpu counted "lane burns")
if [[ $(cat "$work/counted.status") != 0 || -z $main_cpu || -z $lane_cpu ]]; then
  fail "the counting run failed or printed no table: $(cat "$work/counted.out")"
elif awk -v m="$main_cpu" -v l="$lane_cpu" 'BEGIN { exit !(m < 0.5 && l >= 1.1) }'; then
  :
else
  fail "a lane's CPU must be counted in its own phase only: main phase $main_cpu CPU-s, lane phase $lane_cpu"
fi

# Slots: two, a test run holding one for 3 s while a build of 1 s compiles
# goes on beside it. Each compile writes when it began and ended; no more than
# one may run at once while the hold lasts, and two after it. The holder's
# command sees neither the slots nor their descriptors. What is judged waits
# for its events, not for the machine: the hold lasts until a compile has
# begun in it, and the build until two have begun after it.
cat >"$work/slots.sh" <<EOF
set -euo pipefail
source scripts/ci-times.sh
ci_slots 2
compile() {
  bash cmake/build_slot.sh bash -c 'echo "begin \${EPOCHREALTIME/./} \$(ps -o ni= -p \$\$)" >>"$work/compiles"
    sleep 1; echo "end \${EPOCHREALTIME/./}" >>"$work/compiles"'
}
# How many compiles began after the hold (0 while it lasts), and whether one
# began in it.
begun_after() { [[ -e "$work/compiles" ]] || { echo 0; return; }; awk '\$1 == "held" && \$2 == "until" { u = \$3 } \$1 == "begin" && u && \$2 >= u { n++ } END { print n + 0 }' "$work/compiles"; }
begun_in() { awk '\$1 == "held" && \$2 == "from" { f = \$3 } \$1 == "begin" && f && \$2 > f + 100000 { n++ } END { exit !n }' "$work/compiles"; }
build() {
  local i
  for ((i = 0; i < 100; i++)); do
    if ((i >= 8)) && ((\$(begun_after) >= 2)); then break; fi
    compile &
    # Two at a time, as ninja -j2 would: a new one as soon as one ends.
    while ((\$(jobs -rp | wc -l) >= 2)); do wait -n; done
  done
  wait
}
hold() {
  local i
  echo "held from \${EPOCHREALTIME/./}" >>"$work/compiles"
  echo "slots: \${QUILLON_BUILD_SLOTS:-none}" >"$work/holder"
  ls -l /proc/self/fd/ >>"$work/holder"
  sleep 3
  for ((i = 0; i < 600; i++)); do begun_in && break; sleep 0.1; done
  echo "held until \${EPOCHREALTIME/./}" >>"$work/compiles"
}
lane_steps() { phase build build; }
lane side lane_steps
# The build has begun, both slots busy: the holder must still get one.
sleep 0.5
phase test holding_slots 1 hold
lane_join side
EOF
run_script slots
if [[ $(cat "$work/slots.status") != 0 ]]; then
  fail "the slots run failed: $(cat "$work/slots.out")"
else
  read -r held_from held_until most_in_hold most_after nice_in_hold nice_after < <(awk '
    $1 == "held" && $2 == "from" { from = $3 } $1 == "held" && $2 == "until" { until = $3 }
    $1 == "begin" || $1 == "end" { t[++n] = $2; d[n] = ($1 == "begin") ? 1 : -1; ni[n] = $3 }
    END {
      # Events in time order; the most compiles running at once in the hold and after it.
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (t[j] < t[i] || (t[j] == t[i] && d[j] < d[i])) {
        x = t[i]; t[i] = t[j]; t[j] = x; x = d[i]; d[i] = d[j]; d[j] = x; x = ni[i]; ni[i] = ni[j]; ni[j] = x }
      # The priority of the compiles begun in the hold, and after it (the lowest seen in each).
      nice_in = -1; nice_after = -1
      for (i = 1; i <= n; i++) {
        running += d[i]
        if (t[i] > from + 100000 && t[i] < until && running > in_hold) in_hold = running
        if (t[i] >= until && running > after) after = running
        if (d[i] == 1 && t[i] > from + 100000 && t[i] < until && (nice_in < 0 || ni[i] < nice_in)) nice_in = ni[i]
        if (d[i] == 1 && t[i] >= until && (nice_after < 0 || ni[i] < nice_after)) nice_after = ni[i]
      }
      printf "%.0f %.0f %d %d %d %d\n", from, until, in_hold, after, nice_in, nice_after
    }' "$work/compiles")
  # The holder waits for at most one compile to end (1 s) before it holds.
  if ((most_in_hold > 1)); then
    fail "with one of two slots held, $most_in_hold compiles ran at once"
  fi
  if ((most_after != 2)); then
    fail "after the hold the build should have had both slots: at most $most_after compiles ran at once"
  fi
  # Beside the test run, a compile takes the cores it leaves idle; after it, its share again.
  if ((nice_in_hold != 19 || nice_after != 0)); then
    fail "compiles must run at nice 19 beside a test run and at 0 after it: $nice_in_hold and $nice_after"
  fi
  if ((held_until - held_from < 2900000)); then
    fail "the holder's command did not run its 3 s"
  fi
  if ! grep -q '^slots: none$' "$work/holder"; then
    fail "the holder's command was given the slots: $(head -n 1 "$work/holder")"
  fi
  if grep -qE 'slot[0-9]+$|holder\.lock$' "$work/holder"; then
    fail "the holder's command inherited a slot's descriptor: $(grep -E 'slot[0-9]+$|holder\.lock$' "$work/holder")"
  fi
fi

# Two test runs, one in a lane and one in the main shell, with slots enough
# for both: the second asks once the first has begun, and must still wait
# for its end (a test run beside another would make both slower than they
# are meant to run).
cat >"$work/holders.sh" <<EOF
set -euo pipefail
source scripts/ci-times.sh
ci_slots 4
run() {
  echo "begin \${EPOCHREALTIME/./} \$1" >>"$work/held"
  : >"$work/began.\$1"
  # The other holder has asked for its slots and had its chance to start.
  while [[ \$1 == lane && ! -e "$work/main-asked" ]]; do sleep 0.05; done
  sleep 1
  echo "end \${EPOCHREALTIME/./} \$1" >>"$work/held"
}
lane_steps() { phase "lane tests" holding_slots 1 run lane; }
lane side lane_steps
while [[ ! -e "$work/began.lane" ]]; do sleep 0.05; done
: >"$work/main-asked"
phase "main tests" holding_slots 1 run main
lane_join side
EOF
run_script holders
if [[ $(cat "$work/holders.status") != 0 ]]; then
  fail "the holders run failed: $(cat "$work/holders.out")"
else
  # The most holders running at once, events in time order.
  most_holders=$(sort -k2,2n "$work/held" | awk '$1 == "begin" { if (++n > most) most = n } $1 == "end" { n-- }
    END { print most }')
  if ((most_holders != 1)); then
    fail "two test runs ran side by side: $(cat "$work/held")"
  fi
fi

# A lane whose phase fails fails the run where the main shell waits for it;
# one still running when the main shell fails is stopped, its children too.
cat >"$work/failed.sh" <<'EOF'
set -euo pipefail
source scripts/ci-times.sh
lane_steps() { phase "lane fails" bash -c 'echo "the lane says why"; exit 4'; lane_mark done; }
lane side lane_steps
lane_await_mark side done
echo "went on past a failed lane"
EOF
run_script failed
if [[ $(cat "$work/failed.status") != 4 ]] || grep -q "went on past" "$work/failed.out" ||
  ! grep -q "the lane says why" "$work/failed.out"; then
  fail "a failed lane must fail the run with its status and its output: $(cat "$work/failed.out")"
fi
cat >"$work/stopped.sh" <<EOF
set -euo pipefail
source scripts/ci-times.sh
lane_steps() { phase "lane waits" bash -c 'echo \$\$ >"$work/lane-child"; sleep 60'; }
lane side lane_steps
while [[ ! -s "$work/lane-child" ]]; do sleep 0.1; done
phase "main fails" false
EOF
start=$SECONDS
run_script stopped
if [[ $(cat "$work/stopped.status") != 1 ]] || ((SECONDS - start > 30)); then
  fail "a failed phase must end the run at once, lanes and all: status $(cat "$work/stopped.status")"
fi
# Gone, or a zombie nobody has reaped yet (its parent was stopped too).
child_state=$(awk '{ print $3 }' "/proc/$(cat "$work/lane-child")/stat" 2>/dev/null || echo gone)
if [[ $child_state != gone && $child_state != Z ]]; then
  fail "the unfinished lane's process was left running"
  kill "$(cat "$work/lane-child")" 2>/dev/null || true
fi
if ! grep -q "lane side stopped unfinished" "$work/stopped.out"; then
  fail "the stopped lane is not named in the log: $(cat "$work/stopped.out")"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ci-times: all checks passed"
