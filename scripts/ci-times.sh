#!/usr/bin/env bash
# Phase timing for the CI log. Source it, run each step as
#   phase <name> <command> [args...]
# and every phase prints its wall time and the CPU time its processes used
# (user and system) when it ends; at exit (success or not) a table of all
# phases follows, with when each began and the machine's load, so that a slow
# run can be told from a busy machine.
#
# Phases may also run beside each other, in lanes:
#   lane <name> <command> [args...]   runs the command (a function calling
#                                     `phase` for its steps) in the background;
#                                     its output is kept until it is joined
#   lane_join <name>                  waits for it, prints its output, and
#                                     fails when one of its phases failed
# A lane still running when the script exits (a phase failed) is stopped, its
# compilers with it, and the end of its output shown.
#
# Builds run side by side share the cores through compile slots: `ci_slots N`
# makes N of them (QUILLON_BUILD_SLOTS, which cmake/build_slot.sh, every
# build's compile and link launcher, reads), and a compile or link starts only
# once it holds one. `holding_slots N <command>` runs a command that is not a
# build (a test run) holding N slots, so that the builds beside it get the
# rest; the command itself runs without QUILLON_BUILD_SLOTS, so that a build
# a test makes of its own never waits for the slots its own run holds. Only
# one holder runs at a time (test runs are never put side by side).

ci_dir=$(mktemp -d)
ci_now() { echo "${EPOCHREALTIME/./}"; }
ci_start=$(ci_now)
ci_seconds() { printf '%d.%d' $(($1 / 1000000)) $(($1 % 1000000 / 100000)); }
# The CPU time, in microseconds, of every child this shell (the subshell a
# phase runs in) has waited for, and of theirs: the kernel's count in /proc,
# read without a fork, which would count the fork's children instead. Each
# phase counts in a subshell of its own: a lane's processes are then counted
# once, in its phases, and not again in whichever phase was running in the
# main shell when the lane ended.
# (Set into the variable named, not printed: a command substitution would run
# in a subshell of its own, whose children are not the phase's.)
ci_tick_micros=$((1000000 / $(getconf CLK_TCK)))
ci_children_cpu() {
  local -a stat
  read -r -a stat </proc/$BASHPID/stat
  printf -v "$1" '%d' $(((stat[15] + stat[16]) * ci_tick_micros))
}

# ci_phase_run <file> <name> <command...>: runs the command in this (sub)shell
# and writes its start, wall and CPU microseconds, status and name to <file>.
ci_phase_run() {
  local file=$1 name=$2 start cpu_start cpu_end status=0
  shift 2
  start=$(ci_now)
  ci_children_cpu cpu_start
  "$@" || status=$?
  ci_children_cpu cpu_end
  echo "$((start - ci_start)) $(($(ci_now) - start)) $((cpu_end - cpu_start)) $status $name" >"$file"
  return "$status"
}

ci_phase_count=0
phase() {
  local name=$1 file status=0 from micros cpu
  shift
  ci_phase_count=$((ci_phase_count + 1))
  # Phases of a lane and of the main shell number apart (pid), in one folder.
  file=$ci_dir/phase.$BASHPID.$ci_phase_count
  echo "::: phase $name: $*"
  (ci_phase_run "$file" "$name" "$@") || status=$?
  if [[ -s $file ]]; then
    read -r from micros cpu _ _ <"$file"
    echo "::: phase $name took $(ci_seconds "$micros") s, $(ci_seconds "$cpu") CPU-s$( ((status == 0)) ||
      echo ", FAILED with $status") (load $(cut -d' ' -f1 /proc/loadavg))"
  else
    echo "::: phase $name ended without its times (status $status)"
    ((status != 0)) || status=1
  fi
  return "$status"
}

declare -A ci_lane_pid=()
lane() {
  local name=$1
  shift
  if [[ -n ${ci_lane_pid[$name]:-} ]]; then
    echo "ci-times: lane $name is already running" >&2
    return 2
  fi
  echo "::: lane $name begins beside the next phases (its output follows when it is joined): $*"
  # A process group of its own, so that it can be stopped whole.
  set -m
  (
    ci_lane_name=$name
    "$@"
  ) </dev/null >"$ci_dir/lane.$name.log" 2>&1 &
  ci_lane_pid[$name]=$!
  set +m
}

# lane_mark <mark>, in a lane: what the main shell may wait for
# (lane_await_mark); outside a lane it does nothing.
ci_lane_name=
lane_mark() {
  [[ -z $ci_lane_name ]] || : >"$ci_dir/mark.$ci_lane_name.$1"
}

# lane_await_mark <lane> <mark>: waits until the lane has come to the mark, or
# has ended without it, when it is joined at once (and fails the run if it
# failed).
lane_await_mark() {
  local name=$1 mark=$2 pid
  pid=${ci_lane_pid[$name]:-}
  [[ -n $pid ]] || return 0
  echo "::: waiting for lane $name to come to \"$mark\""
  while [[ ! -e $ci_dir/mark.$name.$mark ]]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      lane_join "$name"
      return
    fi
    sleep 1
  done
}

lane_join() {
  local name=$1 pid status=0
  pid=${ci_lane_pid[$name]:-}
  if [[ -z $pid ]]; then
    echo "ci-times: no lane $name is running" >&2
    return 2
  fi
  wait "$pid" || status=$?
  unset "ci_lane_pid[$name]"
  echo "::: lane $name ended$( ((status == 0)) || echo ", FAILED with $status"); its output:"
  cat "$ci_dir/lane.$name.log"
  echo "::: end of lane $name"
  return "$status"
}

# Stops the lanes still running (a phase of the main shell failed), and shows
# the end of what each wrote.
ci_lanes_stop() {
  local name pid
  for name in "${!ci_lane_pid[@]}"; do
    pid=${ci_lane_pid[$name]}
    kill -TERM -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "::: lane $name stopped unfinished; the end of its output:"
    tail -n 40 "$ci_dir/lane.$name.log"
    unset "ci_lane_pid[$name]"
  done
}

ci_slots() {
  local n=$1 i
  mkdir -p "$ci_dir/slots"
  for ((i = 0; i < n; i++)); do : >>"$ci_dir/slots/slot$i"; done
  : >>"$ci_dir/holder.lock"
  export QUILLON_BUILD_SLOTS=$ci_dir/slots
}

# holding_slots <n> <command...>: see above. Without slots (ci_slots not
# called) it runs the command as it is.
holding_slots() {
  local n=$1 fds=() slot fd got status=0
  shift
  if [[ -z ${QUILLON_BUILD_SLOTS:-} ]]; then
    "$@"
    return
  fi
  exec {fd}>>"$ci_dir/holder.lock"
  flock "$fd"
  fds+=("$fd")
  # While it waits, no compile takes a slot that comes free (cmake/build_slot.sh).
  : >"$QUILLON_BUILD_SLOTS/holder-waiting"
  while ((${#fds[@]} <= n)); do
    got=0
    for slot in "$QUILLON_BUILD_SLOTS"/slot*; do
      exec {fd}>>"$slot"
      if flock -n "$fd"; then
        fds+=("$fd")
        got=1
        ((${#fds[@]} <= n)) || break
      else
        exec {fd}>&-
      fi
    done
    ((got)) || sleep 0.1
  done
  # The compiles that start while it runs take a lower priority (cmake/build_slot.sh).
  : >"$QUILLON_BUILD_SLOTS/holder-active"
  rm -f "$QUILLON_BUILD_SLOTS/holder-waiting"
  # The command gets none of these descriptors (a test may count its own).
  (
    for fd in "${fds[@]}"; do eval "exec $fd>&-"; done
    unset QUILLON_BUILD_SLOTS
    "$@"
  ) || status=$?
  rm -f "$QUILLON_BUILD_SLOTS/holder-active"
  for fd in "${fds[@]}"; do eval "exec $fd>&-"; done
  return "$status"
}

ci_times_report() {
  local file from micros cpu status name cpu_total=0 rows=()
  ci_lanes_stop
  for file in "$ci_dir"/phase.*; do
    [[ -s $file ]] || continue
    read -r from micros cpu status name <"$file"
    rows+=("$(printf '%012d %s %s %s %s' "$from" "$micros" "$cpu" "$status" "$name")")
    cpu_total=$((cpu_total + cpu))
  done
  echo "::: phase times ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)); phases that overlap ran side by side"
  printf ':::   %-18s %8s %8s   %8s\n' phase "from s" "wall s" "CPU s"
  if ((${#rows[@]})); then
    while read -r from micros cpu status name; do
      printf ':::   %-18s %8s %8s   %8s%s\n' "$name" "$(ci_seconds "$((10#$from))")" "$(ci_seconds "$micros")" \
        "$(ci_seconds "$cpu")" "$( ((status == 0)) || echo "   FAILED")"
    done < <(printf '%s\n' "${rows[@]}" | sort)
  fi
  printf ':::   %-18s %8s %8s   %8s\n' total "" "$(ci_seconds $(($(ci_now) - ci_start)))" "$(ci_seconds "$cpu_total")"
}
ci_times_end() {
  ci_times_report
  rm -rf "$ci_dir"
}
trap ci_times_end EXIT
# A run stopped from outside still reports and stops its lanes.
trap 'exit 130' INT
trap 'exit 143' TERM
