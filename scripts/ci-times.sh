#!/usr/bin/env bash
# Phase timing for the CI log. Source it, run each step as
#   phase <name> <command> [args...]
# and every phase prints its wall time when it ends; at exit (success or not)
# a table of all phases follows, with the machine's load, so that a slow run
# can be told from a busy machine.

ci_phase_names=()
ci_phase_micros=()
ci_now() { echo "${EPOCHREALTIME/./}"; }
ci_start=$(ci_now)
ci_seconds() { printf '%d.%d' $(($1 / 1000000)) $(($1 % 1000000 / 100000)); }

phase() {
  local name=$1 start status=0 micros
  shift
  echo "::: phase $name: $*"
  start=$(ci_now)
  "$@" || status=$?
  micros=$(($(ci_now) - start))
  ci_phase_names+=("$name")
  ci_phase_micros+=("$micros")
  echo "::: phase $name took $(ci_seconds "$micros") s$( ((status == 0)) || echo ", FAILED with $status")"
  return "$status"
}

ci_times_report() {
  local i
  echo "::: phase times ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
  for i in "${!ci_phase_names[@]}"; do
    printf ':::   %-16s %8s s\n' "${ci_phase_names[$i]}" "$(ci_seconds "${ci_phase_micros[$i]}")"
  done
  printf ':::   %-16s %8s s\n' total "$(ci_seconds $(($(ci_now) - ci_start)))"
}
trap ci_times_report EXIT
