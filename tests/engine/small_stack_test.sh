#!/usr/bin/env bash
# The engine on a host thread with a small stack (small_stack_host.cpp): the
# engine loaded through openssl.cnf, its start-up, an RSA key pair generated on
# the HSMs, a signature of each kind and the host's exit, all on a thread of
# STACK bytes (32 KiB unless given) with a guard area below it; the same again
# in a child forked on that thread. The control runs the same steps with
# software keys and no engine at the same size, so that a failure with the
# engine is the engine's: stock OpenSSL fits that stack.
#
#   small_stack_test.sh HOST ENGINE_SO SIMULATOR [STACK]
# QUILLON_ENGINE_PRELOAD (set by the build for a sanitized engine) is preloaded
# into the host when it loads the engine.
set -uo pipefail
host="$1"
library="$2"
simulator="$3"
stack="${4:-32768}"
source "$(dirname "$0")/../common/engine_host_files.sh"

# ctest builds nothing, and a build made for other targets (the demo's, say)
# may lack these.
for program in "$host engine_small_stack_host" "$library quillon_openssl_engine" "$simulator hsm-simulator"; do
  read -r path target <<<"$program"
  [[ -e "$path" ]] || abort "$target is not built ($path): build the targets engine_small_stack_host," \
    "quillon_openssl_engine and hsm-simulator of this build first (cmake --build BUILD --target" \
    "engine_small_stack_host quillon_openssl_engine hsm-simulator)"
done

scratch_with_simulator

start_hsm_simulators "$work" "$simulator" || abort "the simulator did not start its three HSMs"
write_simulator_cluster_config "$work/cluster.cfg" "$work"
write_engine_openssl_cnf "$work/openssl.cnf" "$library"
# The control's configuration loads nothing.
printf 'openssl_conf = openssl_init\nconfig_diagnostics = 1\n\n[openssl_init]\n' >"$work/software.cnf"
write_hsm_p256_key_file "$work/pki/ec-key-768.der" "$work/ec-key.pem" "$work/ec-public.pem" ||
  abort "no key file for the HSM's P-256 key"

# run NAME CNF HOST_ARGS...: runs the host; passes when it went through every
# step (and, with the engine, left no ERROR or WARN line in its log), else
# tells how it ended and what it printed.
kinds=("rsa key generation" "rsa pkcs1" "rsa pss" "rsa private encrypt" ecdsa)
run() {
  local name="$1" cnf="$2" status=0 who step missing=""
  shift 2
  local -a env=(OPENSSL_CONF="$cnf" QUILLON_CONFIG_FILENAME="$work/cluster.cfg" QUILLON_PIN=web_user:web-pass)
  [[ $1 == software || -z "${QUILLON_ENGINE_PRELOAD:-}" ]] || env+=(LD_PRELOAD="$QUILLON_ENGINE_PRELOAD")
  : >"$work/engine.log"
  env "${env[@]}" "$host" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
  local -a expected=("ok configuration")
  for step in "${kinds[@]}"; do expected+=("ok $step"); done
  if [[ " $* " == *" --fork "* ]]; then
    expected+=("ok fork")
    for who in child parent; do
      for step in "${kinds[@]}"; do expected+=("$who ok $step"); done
    done
  fi
  expected+=("ok done")
  for step in "${expected[@]}"; do
    grep -qxF "$step" "$work/$name.out" || missing+="${missing:+, }$step"
  done
  if [[ $1 == hsm ]] && grep -E '^[^ ]+ (ERROR|WARN) ' "$work/engine.log" >"$work/faults.txt"; then
    missing+="${missing:+, }a clean engine log ($(head -n 1 "$work/faults.txt"))"
  fi
  if ((status == 0)) && [[ -z $missing ]]; then
    pass
    return
  fi
  if ((status > 128)); then
    fail "$name: the host died of signal $((status - 128)) ($(kill -l $((status - 128)))); missing: $missing"
  else
    fail "$name: the host ended with status $status; missing: $missing"
  fi
  echo "--- its output ---"
  cat "$work/$name.out"
  echo "--- its standard error ---"
  tail -n 20 "$work/$name.err"
}

run "software keys" "$work/software.cnf" software - "$stack" --fork
run "HSM keys" "$work/openssl.cnf" hsm "$work/ec-key.pem" "$stack"
run "HSM keys and a fork" "$work/openssl.cnf" hsm "$work/ec-key.pem" "$stack" --fork
echo "a stack of $stack bytes: $passes passed, $failures failed"
((failures == 0))
