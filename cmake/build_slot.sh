#!/usr/bin/env bash
# The compile and link launcher of every build (cmake/QuillonCcache.cmake):
# runs the command once it holds one of the compile slots of
# $QUILLON_BUILD_SLOTS, a folder of lock files `slot0`, `slot1`, ..., or at
# once when that is unset or empty. scripts/test.sh runs builds side by side,
# and beside its test runs, which hold slots of their own
# (scripts/ci-times.sh): each compile starts only when it holds a slot, so
# that all of them together run no more compiles at once than there are
# slots. A slot is a lock the kernel lets go of when the command ends, however
# it ends. While a test run waits for its slots (`holder-waiting`), no compile
# takes one that comes free; while a test run holds its slots
# (`holder-active`), a compile that starts runs at a lower priority
# (QUILLON_BUILD_SLOT_NICE, 19 unless set), so that it takes the cores the
# tests leave idle rather than the tests' share of them.
[[ -n ${QUILLON_BUILD_SLOTS:-} ]] || exec "$@"
shopt -s nullglob
slots=("$QUILLON_BUILD_SLOTS"/slot*)
((${#slots[@]})) || exec "$@"
while :; do
  if [[ -e $QUILLON_BUILD_SLOTS/holder-waiting ]]; then
    sleep 0.1
    continue
  fi
  # A folder gone (its run ended) holds no slot.
  [[ -d $QUILLON_BUILD_SLOTS ]] || exec "$@"
  for slot in "${slots[@]}"; do
    exec {fd}>>"$slot" || continue
    # The descriptor stays open in the command, which holds the slot so.
    if flock -w 0.05 "$fd"; then
      [[ -e $QUILLON_BUILD_SLOTS/holder-active ]] && exec nice -n "${QUILLON_BUILD_SLOT_NICE:-19}" "$@"
      exec "$@"
    fi
    exec {fd}>&-
  done
done
