#!/usr/bin/env bash
# Phase timing for the CI log. Source it, run each step as
#   phase <name> <command> [args...]
# and every phase prints its wall time and the CPU time its processes used
# (user and system) when it ends; at exit (success
# or not) a table of all phases follows, with the machine's load, so that a
# slow run can be told from a busy machine: the CPU seconds hardly move with
# the load, the wall seconds do.

ci_phase_names=()
ci_phase_micros=()
ci_phase_cpu=()
ci_now() { echo "${EPOCHREALTIME/./}"; }
ci_start=$(ci_now)
ci_seconds() { printf '%d.%d' $(($1 / 1000000)) $(($1 % 1000000 / 100000)); }
# The CPU time, in microseconds, of every child this shell has waited for
# (and of theirs): the kernel's count in /proc, read without a fork, which
# would count the fork's children instead.
ci_tick_micros=$((1000000 / $(getconf CLK_TCK)))
ci_children_cpu() {
  local -a stat
  read -r -a stat </proc/$$/stat
  echo $(((stat[15] + stat[16]) * ci_tick_micros))
}

phase() {
  local name=$1 start status=0 micros cpu_start cpu
  shift
  echo "::: phase $name: $*"
  start=$(ci_now)
  cpu_start=$(ci_children_cpu)
  "$@" || status=$?
  micros=$(($(ci_now) - start))
  cpu=$(($(ci_children_cpu) - cpu_start))
  ci_phase_names+=("$name")
  ci_phase_micros+=("$micros")
  ci_phase_cpu+=("$cpu")
  echo "::: phase $name took $(ci_seconds "$micros") s, $(ci_seconds "$cpu") CPU-s$( ((status == 0)) || echo ", FAILED with $status")"
  return "$status"
}

ci_times_report() {
  local i cpu_total=0
  echo "::: phase times ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
  printf ':::   %-16s %8s   %8s\n' phase "wall s" "CPU s"
  for i in "${!ci_phase_names[@]}"; do
    printf ':::   %-16s %8s   %8s\n' "${ci_phase_names[$i]}" "$(ci_seconds "${ci_phase_micros[$i]}")" \
      "$(ci_seconds "${ci_phase_cpu[$i]}")"
    cpu_total=$((cpu_total + ci_phase_cpu[i]))
  done
  printf ':::   %-16s %8s   %8s\n' total "$(ci_seconds $(($(ci_now) - ci_start)))" "$(ci_seconds "$cpu_total")"
}
trap ci_times_report EXIT
