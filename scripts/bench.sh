#!/usr/bin/env bash
# Builds the benchmarks from an optimised build and runs them.
#   scripts/bench.sh [all] [--baseline DIR] [--baseline-name TEXT] [--lever N] [--lever-title TEXT]
#                                        every measurement of the signing path, one
#                                        table per build, written to bench/RESULTS.md
#   scripts/bench.sh link [options]      the link against a plain TLS client only
#   scripts/bench.sh slow [--baseline DIR] [--baseline-name TEXT]
#                                        what one HSM of three that answers late costs
#                                        4 and 16 callers signing in series (100, 300 or
#                                        1,000 ms late on every answer, 100 ms on every
#                                        2nd, 100 ms in phases of 250 ms) and 4 processes
#                                        of one caller (1,000 ms late), in cycles of slow
#                                        and fault-free phases, each row from a taken-back
#                                        HSM, its section of bench/RESULTS.md replaced
#   scripts/bench.sh counts [--baseline DIR] [--baseline-name TEXT]
#                                        the count pass: system calls and voluntary
#                                        switches per round trip of every key, key check
#                                        and 1 or 16 callers, BENCH_COUNT_PASSES passes
#                                        (default 3) with the baseline's engine side by
#                                        side, its section of bench/RESULTS.md replaced
#   scripts/bench.sh nginx               nginx's handshakes with an HSM key against a
#                                        software key (bench/nginx/nginx_handshakes.sh,
#                                        its NGINX_BENCH_* settings), its section of
#                                        bench/RESULTS.md replaced; a run of all keeps it
# The client runs on CPUs 0-2 and the simulator on 3-5 when the machine has
# them (BENCH_CLIENT_CPUS / BENCH_SIM_CPUS override); the simulator's compute
# bound is measured on the simulator's CPUs.
#
# Every engine row is set against its own floor: engine_bench measures the
# plain mutual-TLS request/reply client (as many requests in flight as the row
# has callers) before the row and after each of its BENCH_ROUNDS stretches, in
# the same process and on the same CPUs, and reports the median of the
# stretches' ratios to the floors around them. Each floor counts the client
# thread's own CPU and follows a warm-up of its own; the same client alone in a
# process of its own (no engine loaded) is measured beside every group of rows
# on the same CPUs, so the two can be compared (the floor table).
#
# Signatures are made as hosts make them (EVP_PKEY_sign): RSA-2048 with PKCS#1
# v1.5, RSA-PSS (the same key, as TLS 1.3 signs) and P-256. Each engine row is
# a process of its own, and the rows run key by key and count of callers by
# count of callers: the key check on and off, before and after, back to back,
# the order of the key checks swapped from one group to the next, so that no
# key check or build sees a stretch of the machine's load the other does not.
# BENCH_SIGNATURE_CHECK_OFF=NAME=JSON names the engine option that turns off
# its check of each returned signature against its public key: the after
# build's instruction pass then runs once more with it, and the table of that
# check's own cost shows the difference. Instructions per signature and
# per plain request come from a pass of their own under callgrind (fixed
# counts, start-up and warm-up not counted), system calls from one under strace.
#
# --baseline DIR (or BENCH_BASELINE) names an earlier build: a build tree
# (src/engine/quillon_openssl_engine.so, tools/hsm-simulator/hsm-simulator) or
# a folder holding those two files. It is measured in the same run, block by
# block with this build (before, after, before, after), by this build's
# benchmark programs, as the "before" figures; --baseline-name (or
# BENCH_BASELINE_NAME) says what it is. --lever N (1-9) files the pair as the
# before and after of lever N in the per-lever table (--lever-title names the
# lever); the other levers' rows are kept from bench/RESULTS.md as they stand.
# BENCH_BUILD names another tree holding this build's programs (default
# build/release) and BENCH_NO_BUILD=1 runs them as they are, without building.
# BENCH_SECONDS sets each engine row's time (default 5) and each fixed-time
# row of the compute bound, BENCH_ROUNDS the stretches an engine row is cut
# into (default 5), BENCH_FLOOR_REQUESTS the plain client's requests per floor
# (default 3000), BENCH_SYSCALL_SIGNATURES the signatures per caller of each
# strace pass (default 200), BENCH_COUNT the signatures of each row of the
# instruction pass (default 400), BENCH_CHECK_COUNT the checks of the native
# pass of the signature check's own rows (default 20000; a baseline's rows
# need its build's signature_check_bench with --count), BENCH_START_RUNS the
# engine starts of each kind (default 5; BENCH_CA_BUNDLE names the system's
# CA bundle, default /etc/ssl/certs/ca-certificates.crt; BENCH_START_INSTRUCTIONS=0
# leaves out their instruction pass, a start of each kind under callgrind),
# BENCH_JOBS the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build/release}
simulator=$build/tools/hsm-simulator/hsm-simulator
engine=$build/src/engine/quillon_openssl_engine.so
client_cpus=${BENCH_CLIENT_CPUS:-0-2}
sim_cpus=${BENCH_SIM_CPUS:-3,4,5}
pin=()
sim_pin=()
if [[ $(nproc) -ge 6 ]] && command -v taskset >/dev/null; then
  pin=(taskset -c "$client_cpus")
  sim_pin=(taskset -c "$sim_cpus")
else
  client_cpus=any
  sim_cpus=""
fi
hsms=3 # engine_bench's cluster
keys="RSA-2048 RSA-PSS P-256"
levers=17

build_targets() {
  [[ ${BENCH_NO_BUILD:-0} == 1 ]] && return 0
  cmake --preset release -DQUILLON_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build --preset release -j "${BENCH_JOBS:-2}" --target "$@"
}

# The results file's "name value" lines as one value: value NAME ("-" when missing).
value() { awk -v k="$1" '$1 == k { v = $2 } END { print (v == "" ? "-" : v) }' "$results"; }
# num NAME: the value, or "" when missing (the row then shows "-").
num() { local v; v=$(value "$1"); [[ $v == "-" ]] && echo "" || echo "$v"; }
# div A B [digits]: A / B, "-" when either is missing or B is 0.
div() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.*f", d, a / b }'; }
# show A [digits]: A, "-" when missing.
show() { awk -v a="$1" -v d="${2:-1}" 'BEGIN { if (a == "") print "-"; else printf "%.*f", d, a }'; }
# kilo A: A in thousands with one decimal and a k, "-" when missing.
kilo() { awk -v a="$1" 'BEGIN { if (a == "") print "-"; else printf "%.1fk", a / 1000 }'; }
# mega A: A in millions with one decimal and an M, "-" when missing.
mega() { awk -v a="$1" 'BEGIN { if (a == "") print "-"; else printf "%.1fM", a / 1e6 }'; }

# round_trips LABEL KEY CHECK: requests sent per signature by one caller alone
# (the strace pass's sends to the HSMs' sockets, or every write when the pass
# did not tell them apart), which the levers may change; the known counts
# when that pass is missing (RSA-2048 signs in one when the key check is off;
# RSA-PSS's raw private operation checks its key either way, and P-256 probes
# for its prime length either way).
round_trips() {
  local sends
  sends=$(num "${1}_${3}_engine_${2}_1_hsm_sends")
  [[ -z $sends ]] && sends=$(num "${1}_${3}_engine_${2}_1_sends")
  if [[ -n $sends ]]; then
    awk -v s="$sends" 'BEGIN { n = int(s + 0.5); print (n < 1 ? 1 : n) }'
  elif [[ $2 == RSA-2048 && $3 == off ]]; then
    echo 1
  else
    echo 2
  fi
}

callers_of() { [[ $1 == P-256 ]] && echo "1 8 16" || echo "1 16"; }
# The cells of a table's row that stand for no figure.
dashes() { local i out=""; for ((i = 0; i < $1; i++)); do out+=" - |"; done; echo "$out"; }

# The figures of one engine row as shell variables (rt cpu ratio instr ...);
# "" where a figure is missing.
row_figures() {
  local label=$1 key=$2 check=$3 callers=$4
  local k="${label}_${check}_engine_${key}_${callers}"
  rt=$(round_trips "$label" "$key" "$check")
  cpu=$(num "${k}_cpu_us")
  floor_cpu=$(num "${k}_floor_cpu_us")
  ratio=$(num "${k}_cpu_ratio")
  ratio_rt=$(awk -v r="$ratio" -v n="$rt" 'BEGIN { if (r != "") printf "%.4f", r / n }')
  instr=$(num "${k}_instructions")
  instr_rt=$(awk -v i="$instr" -v n="$rt" 'BEGIN { if (i != "") printf "%.1f", i / n }')
  raw_instr=$(num "${label}_${check}_raw_${callers}_instructions")
  instr_ratio=$(awk -v i="$instr_rt" -v r="$raw_instr" 'BEGIN { if (i != "" && r != "" && r > 0) printf "%.4f", i / r }')
  allocs=$(num "${k}_allocs")
  allocs_rt=$(awk -v a="$allocs" -v n="$rt" 'BEGIN { if (a != "") printf "%.3f", a / n }')
  news=$(num "${k}_new")
  sys=$(num "${k}_syscalls")
  sys_rt=$(awk -v a="$sys" -v n="$rt" 'BEGIN { if (a != "") printf "%.3f", a / n }')
  # The writes to the HSMs' sockets: one per request when requests go out
  # one by one, fewer when requests that meet leave in one write.
  hsm_sends=$(num "${k}_hsm_sends")
  hsm_sends_rt=$(awk -v a="$hsm_sends" -v n="$rt" 'BEGIN { if (a != "") printf "%.3f", a / n }')
  futex=$(num "${k}_futex")
  vsw=$(num "${k}_vswitches")
  vsw_rt=$(awk -v a="$vsw" -v n="$rt" 'BEGIN { if (a != "") printf "%.3f", a / n }')
  p50=$(num "${k}_p50_us")
  p99=$(num "${k}_p99_us")
  per_s=$(num "${k}_per_s")
  # The simulator signs RSA-PSS with the same private operation as PKCS#1
  # (its bound measures RSA-2048's).
  local bound_key=$key
  [[ $key == RSA-PSS ]] && bound_key=RSA-2048
  bound=$(num "simulator_${bound_key}_${hsms}_per_s")
  busy=$(num "${k}_sim_busy")
  # What the client and the request path add to each round trip: the
  # latency less the simulator's signing, per round trip, less one plain
  # TLS round trip measured around the row. With more callers the latency
  # is mostly queueing.
  added=""
  [[ $callers == 1 ]] && added=$(awk -v p="$p50" -v s="$(num "simulator_${bound_key}_1_p50_us")" \
    -v r="$(num "${k}_floor_p50_us")" -v n="$rt" \
    'BEGIN { if (p != "" && s != "" && r != "") printf "%.1f", (p - s) / n - r }')
  return 0
}

# table LABEL: one row per key, key check and callers.
table() {
  local label=$1 key check callers
  echo "| key | key check | callers | round trips | client CPU us / sig | floor CPU us / request |" \
    "CPU per round trip / floor (median of rounds) | instructions / sig (per round trip) | / plain client's |" \
    "allocations / sig (per round trip) | operator new / sig | system calls / sig (per round trip) |" \
    "sends to the HSMs / sig (per round trip) | futex / sig |" \
    "voluntary context switches / sig (per round trip) | p50 us | p99 us | added p50 per round trip, us |" \
    "signatures/s | / simulator bound | simulator busy |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for key in $keys; do
    for check in on off; do
      for callers in $(callers_of "$key"); do
        row_figures "$label" "$key" "$check" "$callers"
        echo "| $key | $check | $callers | $rt | $(show "$cpu") | $(show "$floor_cpu") | $(show "$ratio_rt" 2) |" \
          "$(kilo "$instr") ($(kilo "$instr_rt")) | $(show "$instr_ratio" 2) |" \
          "$(show "$allocs") ($(show "$allocs_rt")) | $(show "$news") | $(show "$sys" 2) ($(show "$sys_rt" 2)) |" \
          "$(show "$hsm_sends" 2) ($(show "$hsm_sends_rt" 2)) | $(show "$futex" 2) | $(show "$vsw" 2) ($(show "$vsw_rt" 2)) | $(show "$p50") | $(show "$p99") |" \
          "$(show "$added") | $(show "$per_s" 0) | $(div "$per_s" "$bound" 3) | $(show "$busy" 2) |"
      done
    done
  done
}

# floor_table: the plain client's CPU per request beside each row (the
# floors around it, in the engine's process) and alone (a process of its own
# on the same CPUs, before the row and after it), and their ratio.
floor_table() {
  echo "| key | in flight | floor beside each row, in the order run (CPU us / request, the client thread's, median of" \
    "the floors around the row) | alone, same CPUs: before the group and after each row | each row's floor / the" \
    "mean of the samples alone on either side | median | p50 us beside / alone, 1 in flight | instructions / request |" \
    "system calls / request |"
  echo "|---|---|---|---|---|---|---|---|---|"
  local key callers
  for key in $keys; do
    for callers in $(callers_of "$key"); do
      local beside="" alone="" ratios=() row_key row_callers label check n floor a b i last=0
      while read -r row_key row_callers label check n; do
        [[ $row_key == "$key" && $row_callers == "$callers" ]] || continue
        floor=$(num "${label}_${check}_engine_${key}_${callers}_floor_thread_cpu_us")
        a=$(num "alone_${key}_${callers}_$((n - 1))_raw_alone_${callers}_thread_cpu_us")
        b=$(num "alone_${key}_${callers}_${n}_raw_alone_${callers}_thread_cpu_us")
        beside+="${beside:+ / }${label} ${check} $(show "$floor")"
        ratios+=("$(awk -v f="$floor" -v a="$a" -v b="$b" 'BEGIN { if (f != "" && a != "" && b != "" && a + b > 0) printf "%.2f", 2 * f / (a + b) }')")
        last=$n
      done <"$work/order.txt"
      for ((i = 0; i <= last; i++)); do
        alone+="${alone:+ / }$(show "$(num "alone_${key}_${callers}_${i}_raw_alone_${callers}_thread_cpu_us")")"
      done
      local median
      median=$(printf '%s\n' "${ratios[@]}" | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) print "-"; else if (NR % 2) printf "%.2f", v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
      local p50_alone=""
      [[ $callers == 1 ]] && p50_alone=$(num "alone_${key}_1_0_raw_alone_1_p50_us")
      echo "| $key | $callers | $beside | $alone | ${ratios[*]} | $median |" \
        "$([[ $callers == 1 ]] && echo "$(show "$(num "after_on_engine_${key}_1_floor_p50_us")") / $(show "$p50_alone")" || echo -) |" \
        "$(kilo "$(num "after_on_raw_${callers}_instructions")") |" \
        "$(show "$(num "after_on_raw_${callers}_syscalls")" 2) |"
    done
  done
}

# signature_check_table: what the engine's check of each returned signature
# against its public key costs, from the after build's instruction pass with
# the check (the key check on) and without it (BENCH_SIGNATURE_CHECK_OFF).
signature_check_table() {
  echo "| key | callers | instructions / sig with the check | without | the check's own |"
  echo "|---|---|---|---|---|"
  local key callers with without
  for key in $keys; do
    for callers in $(callers_of "$key"); do
      with=$(num "after_on_engine_${key}_${callers}_instructions")
      without=$(num "nosigcheck_on_engine_${key}_${callers}_instructions")
      echo "| $key | $callers | $(kilo "$with") | $(kilo "$without") |" \
        "$(awk -v a="$with" -v b="$without" 'BEGIN { if (a == "" || b == "") print "-"; else printf "%.1fk", (a - b) / 1000 }') |"
    done
  done
}

# check_pass LABEL PROGRAM: the check itself per scheme (signature_check_bench
# --count): instructions per check under callgrind, the thread's CPU time and
# the allocations per check from a native pass, as results lines
# LABEL_check_NAME_{instructions,cpu_us,allocations}. A program without the
# count mode (a build before it) gives none, and its cells show "-". Each
# scheme is counted in a process of its own, over 1000 checks: a program
# whose count does not dump its set-up before zeroing (those before
# 2026-12-29) carries part of it into the dump's totals, and alone and over
# many checks that part is 0.5-1k instructions a check (17k in one process
# over 200, for RSA-2048).
check_pass() {
  local label=$1 program=$2 dumps="$work/callgrind/check_$1" name
  mkdir -p "$dumps"
  echo "== ${label}: the check of a returned signature (signature_check_bench --count)"
  if ! "${pin[@]}" "$program" --count "${BENCH_CHECK_COUNT:-20000}" >"$work/check_${label}.txt" 2>&1; then
    echo "bench.sh: $program has no --count mode; its check rows stay empty" >&2
    return 0
  fi
  sed "s/^/${label}_/" "$work/check_${label}.txt" | tee -a "$results"
  for name in rsa2048_pkcs1 rsa2048_raw p256; do
    "${pin[@]}" valgrind --tool=callgrind --instr-atstart=no --log-file="$dumps.$name.log" \
      --callgrind-out-file="$dumps/callgrind.out.%p" "$program" --count 1000 --case "$name" >/dev/null
  done
  python3 scripts/callgrind_counts.py "$dumps" | sed "s/^/${label}_/" | tee -a "$results"
}

# check_table: the check per scheme, before -> after (when a baseline was
# measured), against its goal.
check_table() {
  echo "| check | instructions / check | goal | allocations / check | thread CPU us / check |"
  echo "|---|---|---|---|---|"
  local name goal cell field
  for name in rsa2048_pkcs1 rsa2048_raw p256; do
    goal="<= 150k"
    [[ $name == p256 ]] && goal="<= 600k"
    local check_cells=()
    for field in instructions allocations cpu_us; do
      local after before
      after=$(num "after_check_${name}_${field}")
      before=$(num "before_check_${name}_${field}")
      if [[ $field == instructions ]]; then
        after=$(kilo "$after")
        before=$(kilo "$before")
      else
        after=$(show "$after" 2)
        before=$(show "$before" 2)
      fi
      cell=$after
      [[ -n $baseline ]] && cell="$before -> $after"
      check_cells+=("$cell")
    done
    echo "| $name | ${check_cells[0]} | $goal | ${check_cells[1]} | ${check_cells[2]} |"
  done
}

# span LABEL FIELD CALLERS [digits]: the lowest and highest of a figure over
# the keys and key checks of one build ("a-b", or "-").
span() {
  local label=$1 field=$2 callers=$3 digits=${4:-2} key check values=()
  for key in $keys; do
    for check in on off; do
      row_figures "$label" "$key" "$check" "$callers"
      [[ -n ${!field} ]] && values+=("${!field}")
    done
  done
  ((${#values[@]} == 0)) && {
    echo "-"
    return
  }
  printf '%s\n' "${values[@]}" | sort -g | awk -v d="$digits" 'NR == 1 { lo = $1 } { hi = $1 }
    END { if (lo == hi) printf "%.*f", d, lo; else printf "%.*f to %.*f", d, lo, d, hi }'
}
# met LABEL FIELD CALLERS GOAL: "yes" when every value is at most GOAL, "no" otherwise, "-" when none.
met() {
  local label=$1 field=$2 callers=$3 goal=$4 key check any=0 ok=1
  for key in $keys; do
    for check in on off; do
      row_figures "$label" "$key" "$check" "$callers"
      [[ -z ${!field} ]] && continue
      any=1
      awk -v v="${!field}" -v g="$goal" 'BEGIN { exit !(v <= g) }' || ok=0
    done
  done
  ((any)) || {
    echo "-"
    return
  }
  ((ok)) && echo yes || echo no
}

goals_table() {
  local label=$1 check
  echo "| goal (the keys and key checks of this build) | reached | met |"
  echo "|---|---|---|"
  echo "| client CPU per round trip <= 1.5 x the plain request/reply's, 1 caller | $(span "$label" ratio_rt 1) |" \
    "$(met "$label" ratio_rt 1 1.5) |"
  echo "| the same at 16 callers (16 plain requests in flight) | $(span "$label" ratio_rt 16) |" \
    "$(met "$label" ratio_rt 16 1.5) |"
  echo "| instructions per round trip <= 2 x the plain client's, 1 caller | $(span "$label" instr_ratio 1) |" \
    "$(met "$label" instr_ratio 1 2) |"
  echo "| the same at 16 callers | $(span "$label" instr_ratio 16) | $(met "$label" instr_ratio 16 2) |"
  echo "| added p50 per round trip <= 50 us beyond the plain round trip, 1 caller | $(span "$label" added 1 1) us |" \
    "$(met "$label" added 1 50) |"
  echo "| <= 40 allocations per round trip, 1 caller | $(span "$label" allocs_rt 1 1) | $(met "$label" allocs_rt 1 40) |"
  echo "| <= 4 system calls per round trip, 1 caller | $(span "$label" sys_rt 1) | $(met "$label" sys_rt 1 4) |"
  echo "| the same at 16 callers | $(span "$label" sys_rt 16) | $(met "$label" sys_rt 16 4) |"
  echo "| <= 1 context switch per round trip, 1 caller (voluntary) | $(span "$label" vsw_rt 1) |" \
    "$(met "$label" vsw_rt 1 1) |"
  echo "| <= 1.2 context switches per round trip, 16 callers (voluntary) | $(span "$label" vsw_rt 16) |" \
    "$(met "$label" vsw_rt 16 1.2) |"
  echo "| sends to the HSMs per round trip, 16 callers (requests that meet leave in one write: below 1) |" \
    "$(span "$label" hsm_sends_rt 16) | - |"
  local bound reached=()
  bound=$(num "simulator_P-256_${hsms}_per_s")
  for check in on off; do
    row_figures "$label" P-256 "$check" 8
    reached+=("key check $check: $(show "$per_s" 0)/s, $(div "$per_s" "$bound" 3) of the bound")
  done
  echo "| P-256 signatures/s at 8 callers >= 1.5 x the local token peer's: this bench has no token peer, so against" \
    "the simulator's bound of $(show "$bound" 0)/s (${hsms} HSMs) | ${reached[0]}; ${reached[1]} | - |"
}

# The per-lever table's rows: the figures of one run of two builds, each cell before -> after.
lever_cell() { echo "$1 -> $2"; }
lever_row() {
  local n=$1 title=$2 measured=$3
  local f=() label
  for label in before after; do
    row_figures "$label" RSA-2048 on 1
    local a1=$ratio_rt i1=$instr_rt ir1=$instr_ratio al1=$allocs_rt s1=$sys_rt v1=$vsw_rt ad1=$added
    row_figures "$label" RSA-2048 on 16
    local a16=$ratio_rt
    row_figures "$label" P-256 on 8
    f+=("$(show "$a1" 2)|$(show "$a16" 2)|$(kilo "$i1") ($(show "$ir1" 2))|$(show "$al1")|$(show "$s1" 2)|$(show "$v1" 2)|$(show "$ad1")|$(show "$per_s" 0) ($(div "$per_s" "$(num "simulator_P-256_${hsms}_per_s")" 3))")
  done
  local IFS='|' b a cells="" i
  read -r -a b <<<"${f[0]}"
  read -r -a a <<<"${f[1]}"
  for i in "${!a[@]}"; do cells+=" $(lever_cell "${b[$i]}" "${a[$i]}") |"; done
  echo "| $n | $title | $measured |$cells"
}

engine_bench_args() {
  echo --threads 1,16 --threads-of P-256=1,8,16 --results "$results"
  [[ -n $sim_cpus ]] && echo --sim-cpus "$sim_cpus"
  return 0
}

load_now() { cut -d' ' -f1-3 /proc/loadavg; }

# bound_pass NAME: the simulator's compute bound, one HSM and all side by
# side, measured on the simulator's CPUs; once before the engine rows and once
# after them, since the machine's load moves it as much as the rows.
bound_pass() {
  echo "== the simulator's compute bound at the $1 of the run: one HSM, and ${hsms} side by side" |
    tee -a "$work/simulator.txt"
  local threads
  for threads in 1 "$hsms"; do
    "${sim_pin[@]}" "$build/bench/engine/simulator_sign_bench" --seconds "$seconds" --threads "$threads" \
      --results "$work/bound_$1.txt" | tee -a "$work/simulator.txt"
  done
}

sim_args() { [[ -n $sim_cpus ]] && echo --sim-cpus "$sim_cpus"; return 0; }

# engine_row LABEL ENGINE SIMULATOR CHECK KEY CALLERS: one timed engine row
# between its floors, and its strace pass, in a process of its own.
engine_row() {
  local label=$1 engine_so=$2 sim=$3 check=$4 key=$5 callers=$6
  echo "== ${label}: ${key} from ${callers} host threads, key check ${check}"
  echo "${label}_${check}_${key}_${callers} $(load_now)" >>"$work/loads.txt"
  # shellcheck disable=SC2046
  "${pin[@]}" "$build/bench/engine/engine_bench" --engine "$engine_so" --simulator "$sim" --seconds "$seconds" \
    $(sim_args) --results "$results" --side engine --keys "$key" --threads "$callers" --key-check "$check" \
    --label "${label}_${check}" --rounds "$rounds" --floor-requests "$floor_requests" \
    --syscalls "$syscall_signatures" | tee -a "$work/${label}_${check}.txt"
}

# floor_alone KEY CALLERS N: the plain client alone, no engine in its
# process, on the client's CPUs: sample N of the group, three floors.
floor_alone() {
  local key=$1 callers=$2 n=$3
  echo "== the plain TLS client alone, ${callers} in flight (${key} rows, sample ${n})"
  # shellcheck disable=SC2046
  "${pin[@]}" "$build/bench/engine/engine_bench" --floor-only --simulator "$simulator" $(sim_args) \
    --results "$results" --keys "$key" --threads "$callers" --label "alone_${key}_${callers}_${n}" --rounds 2 \
    --floor-requests "$floor_requests" | tee -a "$work/alone.txt"
}

# bracketed_row LABEL ENGINE SIMULATOR CHECK KEY CALLERS N: one engine row,
# then the client alone again; the row's floors are set against the samples
# alone on either side of it (N - 1 and N).
bracketed_row() {
  engine_row "$@"
  floor_alone "$5" "$6" "$7"
  echo "$5 $6 $1 $4 $7" >>"$work/order.txt"
}

# instruction_rows LABEL ENGINE SIMULATOR CHECK: the instruction pass of one
# build and key check under callgrind; its dumps become results lines.
instruction_rows() {
  local label=$1 engine_so=$2 sim=$3 check=$4 dumps="$work/callgrind/${1}_${4}"
  shift 4
  echo "== ${label}: instructions per signature and per plain request (callgrind), key check ${check}"
  mkdir -p "$dumps"
  # shellcheck disable=SC2046
  "${pin[@]}" valgrind --tool=callgrind --instr-atstart=no --log-file="$dumps.log" \
    --callgrind-out-file="$dumps/callgrind.out.%p" "$build/bench/engine/engine_bench" --engine "$engine_so" \
    --simulator "$sim" $(engine_bench_args) --side engine --key-check "$check" --label "${label}_${check}" \
    --count "$instruction_count" --floor-requests "$instruction_floor" "$@" | tee "$work/${label}_${check}_instructions.txt"
  python3 scripts/callgrind_counts.py "$dumps" | tee -a "$work/${label}_${check}_instructions.txt" >>"$results"
  rm -rf "$dumps"
}

# An engine's start, three ways: as deployed (each connector the engine builds
# loads the TLS library's default verification paths: the system's CA bundle),
# with the bundle also in hsm_ca_file (the system's bundle with the
# simulator's CA appended), and with no system bundle at all (the default
# paths pointed at the simulator's CA; engine_bench --system-ca off).
start_kinds="system bundle none"
# start_args KIND: engine_bench's options for one kind of start.
start_args() {
  case $1 in
    system) echo --start simulator --system-ca on ;;
    bundle) echo --start "$start_bundle" --system-ca on ;;
    none) echo --start simulator --system-ca off ;;
  esac
}

# start_pass [BASE_ENGINE BASE_SIMULATOR]: BENCH_START_RUNS starts of each
# kind (and of each build), a process each, from loading the engine to its
# first signature; run by run, the kinds' order turned from one run to the
# next, so that the machine's load falls on every kind alike.
start_pass() {
  local base_engine_so=${1:-} base_sim=${2:-} run kind b order i
  local builds=(after) engines=("$engine") sims=("$simulator") kinds=()
  start_runs=${BENCH_START_RUNS:-5}
  start_bundle=${BENCH_CA_BUNDLE:-/etc/ssl/certs/ca-certificates.crt}
  if [[ -n $base_engine_so ]]; then
    builds=(before after)
    engines=("$base_engine_so" "$engine")
    sims=("$base_sim" "$simulator")
  fi
  read -r -a kinds <<<"$start_kinds"
  if [[ ! -f $start_bundle ]]; then
    echo "bench.sh: no CA bundle at $start_bundle (BENCH_CA_BUNDLE); the starts with it are left out" >&2
    kinds=(none)
  fi
  : >"$work/start.txt"
  for ((run = 1; run <= start_runs; run++)); do
    order=()
    for i in "${!kinds[@]}"; do order+=("${kinds[(i + run) % ${#kinds[@]}]}"); done
    for kind in "${order[@]}"; do
      for b in "${!builds[@]}"; do
        echo "== ${builds[b]}: an engine's start (${kind}), run ${run}"
        # shellcheck disable=SC2046
        "${pin[@]}" "$build/bench/engine/engine_bench" --engine "${engines[b]}" --simulator "${sims[b]}" \
          $(sim_args) $(start_args "$kind") --label "${builds[b]}_start_${kind}_${run}" --results "$results" |
          tee -a "$work/start.txt"
      done
    done
  done
  [[ ${BENCH_START_INSTRUCTIONS:-1} == 0 ]] && return 0
  local dumps
  for kind in "${kinds[@]}"; do
    for b in "${!builds[@]}"; do
      echo "== ${builds[b]}: an engine's start (${kind}), instructions (callgrind)"
      dumps=$work/callgrind/start_${builds[b]}_${kind}
      mkdir -p "$dumps"
      # shellcheck disable=SC2046
      "${pin[@]}" valgrind --tool=callgrind --instr-atstart=no --log-file="$dumps.log" \
        --callgrind-out-file="$dumps/callgrind.out.%p" "$build/bench/engine/engine_bench" --engine "${engines[b]}" \
        --simulator "${sims[b]}" $(sim_args) $(start_args "$kind") --label "${builds[b]}_start_${kind}_cg" |
        tee -a "$work/start.txt"
      python3 scripts/callgrind_counts.py "$dumps" | tee -a "$work/start.txt" >>"$results"
      rm -rf "$dumps"
    done
  done
}

# start_median LABEL KIND FIGURE: the median of the runs' FIGURE; "" when none.
start_median() {
  local n values=()
  for ((n = 1; n <= start_runs; n++)); do values+=("$(num "${1}_start_${2}_${n}_start_${3}")"); done
  printf '%s\n' "${values[@]}" | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) printf "%.1f", v[(NR + 1) / 2]; else if (NR) printf "%.1f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# start_table: each build's starts of each kind, the medians and each run.
start_table() {
  echo "| build | the start | certificates in hsm_ca_file | to ENGINE_init done: wall ms | CPU ms | instructions |" \
    "to the first signature: wall ms | CPU ms | instructions | CPU / wall | each run to the first signature" \
    "(wall / CPU ms) | the first signature's wall / the start with no system bundle |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  local label kind what n runs wall cpu none_wall init_instr first_instr
  for label in before after; do
    [[ -z $(num "${label}_start_none_1_start_first_wall_ms") ]] && continue
    none_wall=$(start_median "$label" none first_wall_ms)
    for kind in $start_kinds; do
      case $kind in
        system) what="as deployed: every connector loads the default verification paths (the system's bundle)" ;;
        bundle) what="the same, and hsm_ca_file holds the system's bundle with the simulator's CA appended" ;;
        none) what="no system bundle: the default paths point at the simulator's CA (SSL_CERT_FILE, SSL_CERT_DIR)" ;;
      esac
      runs=""
      for ((n = 1; n <= start_runs; n++)); do
        runs+="${runs:+, }$(show "$(num "${label}_start_${kind}_${n}_start_first_wall_ms")" 0) /"
        runs+=" $(show "$(num "${label}_start_${kind}_${n}_start_first_cpu_ms")" 0)"
      done
      wall=$(start_median "$label" "$kind" first_wall_ms)
      cpu=$(start_median "$label" "$kind" first_cpu_ms)
      init_instr=$(num "${label}_start_${kind}_cg_start_init_instructions")
      first_instr=$(awk -v a="$init_instr" -v b="$(num "${label}_start_${kind}_cg_start_signature_instructions")" \
        'BEGIN { if (a != "" && b != "") printf "%.0f", a + b }')
      echo "| $label | $what | $(show "$(num "${label}_start_${kind}_1_start_anchors")" 0) |" \
        "$(show "$(start_median "$label" "$kind" init_wall_ms)") | $(show "$(start_median "$label" "$kind" init_cpu_ms)") |" \
        "$(mega "$init_instr") | $(show "$wall") | $(show "$cpu") | $(mega "$first_instr") | $(div "$cpu" "$wall") |" \
        "$runs | $(div "$wall" "$none_wall") |"
    done
  done
}

run_all() {
  local baseline=${BENCH_BASELINE:-} baseline_name=${BENCH_BASELINE_NAME:-} lever="" lever_title=""
  while (($#)); do
    case $1 in
      --baseline) baseline=$2 ;;
      --baseline-name) baseline_name=$2 ;;
      --lever) lever=$2 ;;
      --lever-title) lever_title=$2 ;;
      *)
        echo "bench.sh: unknown option $1" >&2
        exit 2
        ;;
    esac
    shift 2
  done
  local base_engine="" base_sim="" base_check=""
  baseline_programs
  if [[ -n $lever ]] && { [[ -z $baseline ]] || ! [[ $lever =~ ^[1-9][0-9]?$ ]] || ((lever > levers)); }; then
    echo "bench.sh: --lever takes 1 to $levers, and needs --baseline (the build without the lever)" >&2
    exit 2
  fi
  local tool
  for tool in strace valgrind python3; do
    command -v "$tool" >/dev/null || {
      echo "bench.sh: $tool is needed (system calls, instruction counts, reading the counts)" >&2
      exit 1
    }
  done
  build_targets quillon_openssl_engine hsm-simulator engine_bench simulator_sign_bench link_bench \
    signing_path_bench e2e_record_bench signature_check_bench
  seconds=${BENCH_SECONDS:-5}
  rounds=${BENCH_ROUNDS:-5}
  floor_requests=${BENCH_FLOOR_REQUESTS:-3000}
  syscall_signatures=${BENCH_SYSCALL_SIGNATURES:-200}
  instruction_count=${BENCH_COUNT:-400}
  instruction_floor=2000
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  results=$work/results.txt
  local load_before started
  load_before=$(uptime)
  started=$(date +%s)
  local this_name
  this_name="this build ($(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src tools 2>/dev/null || echo ' with changes to src or tools'))"

  bound_pass start
  echo "== the link against the plain TLS client"
  # shellcheck disable=SC2046
  "${pin[@]}" "$build/bench/link/link_bench" --simulator "$simulator" $([[ -n $sim_cpus ]] && echo --sim-cpus "$sim_cpus") \
    --in-flight 16 --results "$results" | tee "$work/link.txt"

  # Row by row: the key check on and off and build after build, the key
  # checks' order swapped from one group to the next, so that each sees the
  # stretch of the machine's load the others do; the plain client alone
  # before the group and after each row.
  local check key callers group=0 checks n
  : >"$work/order.txt"
  for key in $keys; do
    for callers in $(callers_of "$key"); do
      n=0
      floor_alone "$key" "$callers" "$n"
      checks="on off"
      ((group % 2)) && checks="off on"
      for check in $checks; do
        if [[ -n $baseline ]]; then
          n=$((n + 1))
          bracketed_row before "$base_engine" "$base_sim" "$check" "$key" "$callers" "$n"
        fi
        n=$((n + 1))
        bracketed_row after "$engine" "$simulator" "$check" "$key" "$callers" "$n"
      done
      group=$((group + 1))
    done
  done
  echo "== the host's own software signing"
  # shellcheck disable=SC2046
  "${pin[@]}" "$build/bench/engine/engine_bench" --engine "$engine" --simulator "$simulator" --seconds "$seconds" \
    $(engine_bench_args) --side software --label after_on | tee "$work/software.txt"
  for check in on off; do
    [[ -n $baseline ]] && instruction_rows before "$base_engine" "$base_sim" "$check"
    instruction_rows after "$engine" "$simulator" "$check"
  done
  if [[ -n ${BENCH_SIGNATURE_CHECK_OFF:-} ]]; then
    instruction_rows nosigcheck "$engine" "$simulator" on --engine-option "$BENCH_SIGNATURE_CHECK_OFF"
  fi
  start_pass "$base_engine" "$base_sim"
  bound_pass end
  # A bound is the best the simulator's CPUs allowed: the higher rate and the
  # lower times of the two passes.
  awk '$1 ~ /_per_s$/ { if (!($1 in v) || $2 > v[$1]) v[$1] = $2; next }
       { if (!($1 in v) || $2 < v[$1]) v[$1] = $2 }
       END { for (k in v) print k, v[k] }' "$work/bound_start.txt" "$work/bound_end.txt" >>"$results"
  echo "== micro-benchmarks"
  "${pin[@]}" "$build/bench/micro/signing_path_bench" --benchmark_min_time=0.5 | tee "$work/micro.txt"
  "${pin[@]}" "$build/bench/link/e2e_record_bench" --benchmark_min_time=0.5 | tee -a "$work/micro.txt"
  "${pin[@]}" "$build/bench/micro/signature_check_bench" --benchmark_min_time=0.5 | tee -a "$work/micro.txt"
  # The check itself: the engine's check lives in its library, so the
  # baseline's is measured by the baseline's own program, when it has one.
  [[ -n $base_check && -x $base_check ]] && check_pass before "$base_check"
  check_pass after "$build/bench/micro/signature_check_bench"
  local load_after
  load_after=$(uptime)

  # The per-lever rows: kept from the last results, row N replaced by this run's pair.
  local kept=() n
  for ((n = 1; n <= levers; n++)); do
    kept[n]=""
    if [[ -f bench/RESULTS.md ]]; then
      kept[n]=$(sed -n '/^<!-- levers: begin -->$/,/^<!-- levers: end -->$/p' bench/RESULTS.md | grep -m1 "^| $n |" || true)
    fi
    if [[ $n == "$lever" ]]; then
      local title=$lever_title
      [[ -z $title && -n ${kept[n]} ]] && title=$(awk -F' [|] ' '{ print $2 }' <<<"${kept[n]}")
      kept[n]=$(lever_row "$n" "${title:-lever $n}" "$(date -u '+%Y-%m-%d'): ${baseline_name} -> ${this_name}")
    elif [[ -z ${kept[n]} ]]; then
      kept[n]="| $n | lever $n | not measured yet | - | - | - | - | - | - | - | - |"
    fi
  done

  {
    echo "# Benchmark results of the signing path"
    echo
    echo "Written by \`bash scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC') in $((($(date +%s) - started + 30) / 60))" \
      "minutes; $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'))." \
      "\"After\" is ${this_name}; \"before\" is ${baseline_name:-not measured in this run (no --baseline)}."
    echo "Each engine row ran ${seconds} s in ${rounds} stretches; the client (engine_bench, link_bench, the" \
      "micro-benchmarks) ran on CPUs $client_cpus, the simulator and its compute bound on CPUs ${sim_cpus:-any}." \
      "Three simulated HSMs, each signing on a thread of its own."
    echo
    echo "Load on the machine (uptime) before: \`${load_before# }\`; after: \`${load_after# }\`; at the start of" \
      "each block of engine rows (1, 5, 15 minutes): $(awk '{ printf "%s%s %s %s %s", (NR > 1 ? "; " : ""), $1, $2, $3, $4 }' "$work/loads.txt")."
    echo "Times and CPU figures move with that load (which is why each row is set against floors measured" \
      "around it); the instruction, allocation, system call and voluntary context switch counts hardly do."
    echo
    echo "How each figure is made. Signatures: EVP_PKEY_sign on a fresh context per signature, as hosts sign" \
      "(SHA-256; RSA-2048 PKCS#1 v1.5, RSA-PSS with a digest-length salt on the same key, P-256 ECDSA). Each engine" \
      "row is a process of its own; the rows ran key by key and count of callers by count of callers, the key" \
      "check on and off and the two builds back to back, the key checks' order swapped from group to group." \
      "Client CPU: getrusage over every thread of the host process (engine_bench)," \
      "per signature. The floor: the plain blocking mutual-TLS request/reply client (a 58-byte request through" \
      "the link's TLS set-up to the first HSM, as many in flight as the row has callers), in the same process, measured" \
      "for ${floor_requests} requests before the row and after each stretch, each time on the first of the client's" \
      "CPUs after a warm-up of its own, counting the client thread's CPU; a stretch's ratio is its CPU per" \
      "signature over the mean of the two floors around it, and the row shows the median of those ratios divided" \
      "by the signature's round trips. The same client alone (no engine in its process) is measured the same way" \
      "before each group of rows and after each row: the floor table compares the two." \
      "Round trips: the requests one caller alone sends per signature (the strace pass's sends). Instructions:" \
      "callgrind over engine_bench (\`--count\`: ${instruction_count} signatures per row, ${instruction_floor} plain" \
      "requests per floor row, each zeroed before and dumped after; start-up, connections and each caller's warm-up" \
      "not counted), every thread of the host process, none of the simulator's; the plain client measured the same" \
      "way at the same count in flight. Allocations: every malloc-family call of the host process (OpenSSL's" \
      "CRYPTO_malloc, Asio's frames and handlers, the engine's and the harness's), counted by bench/common/counting_allocator.cpp," \
      "which replaces malloc, calloc, realloc and the aligned forms in the program and hands the blocks to the C" \
      "library's allocator; operator new is the C++ share. System calls: a pass under \`strace -C -f -yy\` attached to the" \
      "host process only, ${syscall_signatures} signatures per caller; its sends are the calls (write, writev, sendto," \
      "sendmsg, sendmmsg) on a TCP socket connected to one of the HSMs, so requests that leave in one write count once" \
      "and the wake-ups written to eventfds do not count. Context switches: getrusage's voluntary ones" \
      "(each a thread of the process that went to sleep). Added p50: (p50 - the simulator's signing p50) / round" \
      "trips - the plain round trip's p50 measured around the row (1 caller only; with more it is mostly queueing)." \
      "The simulator bound: its signing code on ${hsms} threads side by side, measured on the simulator's CPUs at the" \
      "start and at the end of this run, the better of the two ($(show "$(num "simulator_RSA-2048_${hsms}_per_s")" 0) RSA-2048 and" \
      "$(show "$(num "simulator_P-256_${hsms}_per_s")" 0) P-256 signatures/s; one HSM alone:" \
      "$(show "$(num "simulator_RSA-2048_1_per_s")" 0) and $(show "$(num "simulator_P-256_1_per_s")" 0)); simulator" \
      "busy is the simulator process's CPU time over the row's time and its ${hsms} HSM threads."
    echo
    echo "## Goals"
    echo
    echo "Goals (benchmarks on a quiet machine, not timed tests): client CPU per round trip <= 1.5 x the plain" \
      "request/reply's, at 1 and 16 callers; instructions per round trip <= 2 x the plain client's; added p50 per" \
      "round trip <= 50 us beyond the plain round trip at 1 caller; <= 40 allocations, <= 4 system calls and <= 1" \
      "context switch per round trip at 1 caller; P-256 signatures/s at 8 callers at least 1.5 x the local token" \
      "peer's. This bench has no software-token peer (a software token behind a PKCS#11 engine is not among its" \
      "programs), so the last goal is shown against the simulator's bound and the fraction of it reached; the" \
      "host's own software signing at 8 callers (below, \"software P-256 8\") is the machine's compute bound."
    echo
    goals_table after
    echo
    echo "## Per lever"
    echo
    echo "Each row: one lever's before and after, from one run of the two builds side by side" \
      "(\`scripts/bench.sh --baseline <the build without the lever> --lever N --lever-title TEXT\`); cells are" \
      "before -> after, RSA-2048 with the key check on unless said. Rows of other runs are kept as they stand."
    echo
    echo "<!-- levers: begin -->"
    echo "| lever | what | measured | CPU per round trip / floor, 1 caller | at 16 callers | instructions per round trip" \
      "(/ plain) | allocations per round trip | system calls per round trip | voluntary switches per round trip |" \
      "added p50 per round trip, us | P-256 signatures/s at 8 callers (/ bound) |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
    for ((n = 1; n <= levers; n++)); do echo "${kept[n]}"; done
    echo "<!-- levers: end -->"
    echo
    echo "## After: ${this_name}"
    echo
    table after
    echo
    if [[ -n $baseline ]]; then
      echo "## Before: ${baseline_name}"
      echo
      echo "Measured in the same run, block by block with the rows above, by the same benchmark programs."
      echo
      table before
      echo
      echo "Goals reached by the build before:"
      echo
      goals_table before
    else
      echo "## Before"
      echo
      echo "No baseline was measured in this run (\`--baseline\`)."
    fi
    echo
    echo "## The floor: the plain TLS client beside the rows and alone"
    echo
    echo "Each floor runs on the first of the client's CPUs after a warm-up of its own and counts the client" \
      "thread's CPU; \"alone\" is the same client in a process with no engine, on the same CPUs, measured before" \
      "each group of rows and after each row (bench/NOTES.md). The machine's load moves both within a minute, so each" \
      "row's floor is set against the samples alone on either side of it; the median of those ratios is the check."
    echo
    floor_table
    echo
    echo "## The engine's check of each signature against its public key"
    echo
    if [[ -n ${BENCH_SIGNATURE_CHECK_OFF:-} ]]; then
      echo "The after build with the key check on, with the check and without it" \
        "(\`${BENCH_SIGNATURE_CHECK_OFF}\`), from the instruction passes:"
      echo
      signature_check_table
    else
      echo "Not measured in this run: \`BENCH_SIGNATURE_CHECK_OFF=NAME=JSON\` names the engine option that turns" \
        "the check off, and the table of its own cost follows."
    fi
    echo
    echo "The check itself, per scheme (\`signature_check_bench --count\`: one key's verifying form made once, then" \
      "the check of one signature over and over; instructions from callgrind over 1000 checks, each scheme in a" \
      "process of its own, CPU and allocations" \
      "(every malloc-family call, the library's own included) from ${BENCH_CHECK_COUNT:-20000} checks on the" \
      "client's CPUs):"
    echo
    check_table
    echo
    echo "## Signing from host threads (engine through the ENGINE API) and host software signing"
    echo
    echo '```'
    cat "$work/after_on.txt" "$work/after_off.txt" "$work/software.txt"
    echo '```'
    if [[ -n $baseline ]]; then
      echo
      echo "Before:"
      echo
      echo '```'
      cat "$work/before_on.txt" "$work/before_off.txt"
      echo '```'
    fi
    echo
    echo "## Instruction passes (callgrind, instructions per signature or plain request)"
    echo
    echo '```'
    for check in on off; do
      [[ -n $baseline ]] && cat "$work/before_${check}_instructions.txt"
      cat "$work/after_${check}_instructions.txt"
    done
    [[ -f $work/nosigcheck_on_instructions.txt ]] && cat "$work/nosigcheck_on_instructions.txt"
    echo '```'
    echo
    echo "## The simulator's compute bound (its signing code, no network)"
    echo
    echo '```'
    cat "$work/simulator.txt"
    echo '```'
    echo
    echo "## An engine's start, with and without the system's CA bundle"
    echo
    echo "engine_bench --start: a process of its own per start (the simulator's three HSMs started first, not" \
      "counted), from the dynamic ENGINE's load of the library to ENGINE_init done and on to its first signature" \
      "(P-256, checked against its public key after the clock stopped); wall time and the process's CPU time" \
      "(getrusage, every thread), the median of ${start_runs} runs of each kind, taken in turn; instructions" \
      "from one more start of each kind under callgrind (every thread of the host process). ENGINE_init" \
      "is a trial start-up; the first signature starts the engine for good. Every connection attempt builds its" \
      "outer TLS connector anew and every end-to-end session its inner one, and each loads the TLS library's" \
      "default verification paths: with the system's bundle there, every one parses it whole."
    echo
    start_table
    echo
    echo "## The link against a plain mutually authenticated TLS client (58-byte request)"
    echo
    echo '```'
    cat "$work/link.txt"
    echo '```'
    echo
    if [[ -f bench/RESULTS.md ]] && grep -q "^$nginx_begin\$" bench/RESULTS.md; then
      echo
      sed -n "/^$nginx_begin\$/,/^$nginx_end\$/p" bench/RESULTS.md
    fi
    echo
    echo "## Micro-benchmarks"
    echo
    echo '```'
    grep -E '^(BM_|Benchmark|-)' "$work/micro.txt"
    echo '```'
    if [[ -f bench/NOTES.md ]]; then
      echo
      cat bench/NOTES.md
    fi
  } >"$work/RESULTS.md"
  # The slow HSM's section (scripts/bench.sh slow) is kept as it stands.
  [[ -f bench/RESULTS.md ]] && sed -n "/^$slow_begin\$/,/^$slow_end\$/p" bench/RESULTS.md >"$work/slow.md"
  mv "$work/RESULTS.md" bench/RESULTS.md
  [[ -s $work/slow.md ]] && put_slow_section "$work/slow.md"
  echo "== written to bench/RESULTS.md"
}

# The nginx section of bench/RESULTS.md lies between these two lines.
nginx_begin="<!-- nginx: begin -->"
nginx_end="<!-- nginx: end -->"

# run_nginx: the handshake table, put in bench/RESULTS.md in place of the last
# one (or before the micro-benchmarks when there is none).
run_nginx() {
  build_targets quillon_openssl_engine hsm-simulator handshake_load
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  bash bench/nginx/nginx_handshakes.sh "$engine" "$simulator" "$build/bench/nginx/handshake_load" "$work/body.md"
  {
    echo "$nginx_begin"
    echo "## nginx: handshakes with an HSM key against a software key"
    echo
    cat "$work/body.md"
    echo "$nginx_end"
  } >"$work/section.md"
  put_section "$nginx_begin" "$nginx_end" "$work/section.md" '^## Micro-benchmarks$'
  echo "== written to bench/RESULTS.md"
}

# put_section BEGIN END FILE BEFORE: the section of bench/RESULTS.md between
# the lines BEGIN and END replaced by FILE's, or, when there is none, put
# before the first line that matches BEFORE (at the end when none does).
put_section() {
  touch bench/RESULTS.md
  awk -v b="$1" -v e="$2" -v f="$3" -v before="$4" '
    function put() { while ((getline l < f) > 0) print l; done = 1 }
    $0 == b { skip = 1; put(); next }
    skip { if ($0 == e) skip = 0; next }
    !done && $0 ~ before { put(); print "" }
    { print }
    END { if (!done) { print ""; put() } }' bench/RESULTS.md >"$work/RESULTS.md"
  mv "$work/RESULTS.md" bench/RESULTS.md
}

# baseline_programs: the programs of the build in `baseline` (a build tree,
# or a folder holding them), into the caller's `base_engine`, `base_sim` and
# `base_check`, and `baseline_name` named after it when unnamed.
baseline_programs() {
  [[ -n $baseline ]] || return 0
  if [[ -f $baseline/quillon_openssl_engine.so ]]; then
    base_engine=$baseline/quillon_openssl_engine.so
    base_sim=$baseline/hsm-simulator
    base_check=$baseline/signature_check_bench
  else
    base_engine=$baseline/src/engine/quillon_openssl_engine.so
    base_sim=$baseline/tools/hsm-simulator/hsm-simulator
    base_check=$baseline/bench/micro/signature_check_bench
  fi
  if [[ ! -f $base_engine || ! -x $base_sim ]]; then
    echo "bench.sh: $baseline holds no quillon_openssl_engine.so and hsm-simulator (flat, or as a build tree)" >&2
    exit 1
  fi
  baseline_name=${baseline_name:-the build in $baseline}
}

# baseline_options ARGS: --baseline DIR and --baseline-name TEXT, into the
# caller's `baseline` and `baseline_name`.
baseline_options() {
  while (($#)); do
    case $1 in
      --baseline) baseline=$2 ;;
      --baseline-name) baseline_name=$2 ;;
      *)
        echo "bench.sh: unknown option $1" >&2
        exit 2
        ;;
    esac
    shift 2
  done
}

slow_begin="<!-- slow HSM: begin -->"
slow_end="<!-- slow HSM: end -->"

# The forms of a slow HSM 1 of 3 that run_slow measures, "name|engine_bench
# options|what it is|its rows' callers": the control first (its slow phases
# are fault-free too). A row's callers are a count of threads in one process,
# or PxT: P processes of T threads, each its own engine (nginx's workers are
# processes of one thread each, with a balancer each).
slow_forms=(
  "control||no fault (the control: its \"slow\" phases are fault-free too)|4 16"
  "late100|--slow-hsm 100|100 ms late on every answer|4 16"
  "late300|--slow-hsm 300|300 ms late on every answer|4 16"
  "late1000|--slow-hsm 1000|1,000 ms late on every answer|4 16"
  "late1000p|--slow-hsm 1000 --processes 4 --threads 1|1,000 ms late on every answer|4x1"
  "half100|--slow-hsm 100 --slow-every 2|100 ms late on every 2nd answer|4 16"
  "phases100|--slow-hsm 100 --slow-phases 250,250|100 ms late for 250 ms, then on time for 250 ms|4 16"
)

# run_slow: what one HSM of three that answers late costs callers that sign
# in series (each signs, then signs again), 4 and 16 of them (and 4 processes
# of one), RSA-2048 and P-256: for each form above, one engine_bench run
# (--cycles) gives each key and count of callers a fault-free spell until no
# HSM is set aside (the take-back logged, so that no row is judged with HSM 1
# still set aside from the row before), then BENCH_SLOW_CYCLES cycles
# (default 4) of a fault-free phase and a slow one, then a last fault-free
# phase, BENCH_SLOW_SECONDS each (default 3); a cycle's ratio is its slow phase's signatures per
# second over the mean of the two fault-free phases around it, and a row
# gives the mean of its cycles' ratios, so that the machine's load, which
# moves from one minute to the next, falls on both sides of every ratio. The
# control's ratio says how far the method itself is off (it should be >= 0.95).
# The engine's log gives, per phase, the signatures sent a second time (hedges
# and races) as a share of the signatures, and how often HSM 1 was set aside
# and taken back. --baseline DIR adds the same rows for that build's engine
# (with this build's simulator, which the forms need), form by form beside
# this build's. Then the same forms in nginx (bench/nginx/nginx_handshakes.sh
# with NGINX_BENCH_SLOW=1, its NGINX_BENCH_SLOW_* settings), each build in
# turn, BENCH_SLOW_NGINX_RUNS times (default 1; the runs after the first
# only the forms BENCH_SLOW_NGINX_AGAIN names, when set), unless
# BENCH_SLOW_NGINX=0.
# BENCH_SLOW_FORMS (names, space-separated) runs some forms only (nginx runs
# those it has: its workers are processes already).
run_slow() {
  local baseline="" baseline_name="" cycles=${BENCH_SLOW_CYCLES:-4} seconds=${BENCH_SLOW_SECONDS:-3}
  baseline_options "$@"
  build_targets quillon_openssl_engine hsm-simulator engine_bench handshake_load
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  local builds=(after) engines=("$engine")
  if [[ -n $baseline ]]; then
    local base_engine=$baseline/src/engine/quillon_openssl_engine.so
    [[ -f $baseline/quillon_openssl_engine.so ]] && base_engine=$baseline/quillon_openssl_engine.so
    [[ -f $base_engine ]] || {
      echo "bench.sh: $baseline holds no quillon_openssl_engine.so" >&2
      exit 2
    }
    builds=(before after)
    engines=("$base_engine" "$engine")
    baseline_name=${baseline_name:-the build in $baseline}
  fi
  local results=$work/results.txt load_before entry name options b
  load_before=$(uptime)
  local chosen=()
  for entry in "${slow_forms[@]}"; do
    [[ -z ${BENCH_SLOW_FORMS:-} || " $BENCH_SLOW_FORMS " == *" ${entry%%|*} "* ]] && chosen+=("$entry")
  done
  for entry in "${chosen[@]}"; do
    IFS='|' read -r name options _ _ <<<"$entry"
    for b in "${!builds[@]}"; do
      echo "== ${builds[b]}: ${name}"
      # shellcheck disable=SC2046,SC2086
      "${pin[@]}" "$build/bench/engine/engine_bench" --engine "${engines[b]}" --simulator "$simulator" \
        --seconds "$seconds" $(sim_args) --side engine --keys RSA-2048,P-256 --threads 4,16 --cycles "$cycles" \
        --label "${builds[b]}_${name}" --results "$results" $options >"$work/${builds[b]}_${name}.out"
      sed -n '/^per phase/,$p' "$work/${builds[b]}_${name}.out"
    done
  done
  local load_after
  load_after=$(uptime)
  # The same forms where users meet them: nginx (4 workers), build by build.
  local nginx_runs=${BENCH_SLOW_NGINX_RUNS:-1} run
  if [[ ${BENCH_SLOW_NGINX:-1} != 0 ]]; then
    local nginx_forms=${BENCH_SLOW_FORMS:-}
    for ((run = 1; run <= nginx_runs; run++)); do
      ((run == 1)) || nginx_forms=${BENCH_SLOW_NGINX_AGAIN:-$nginx_forms}
      for b in "${!builds[@]}"; do
        echo "== ${builds[b]}: nginx, run ${run}"
        NGINX_BENCH_SLOW=1 NGINX_BENCH_SLOW_FORMS="$nginx_forms" NGINX_BENCH_KEEP="" \
          bash bench/nginx/nginx_handshakes.sh "${engines[b]}" "$simulator" "$build/bench/nginx/handshake_load" \
          "$work/nginx_${builds[b]}_${run}.md" | sed -n '/^| form/,/^$/p'
      done
    done
  fi
  # share NAME: a share of the signatures as a percentage.
  share() { awk -v a="$(num "$1")" 'BEGIN { if (a == "") print "-"; else printf "%.1f%%", a * 100 }'; }
  cycle_ratios() {
    local out=() c
    for ((c = 1; c <= cycles; c++)); do out+=("$(show "$(num "${1}_cycle_ratio_${c}")" 2)"); done
    (IFS=,; echo "${out[*]}" | sed 's/,/, /g')
  }
  {
    echo "$slow_begin"
    echo "### One HSM of three late on some or all of its answers, in phases between fault-free ones (\`scripts/bench.sh slow\`)"
    echo
    echo "Written by \`bash scripts/bench.sh slow\` ($(git rev-parse --short HEAD)) on $(date -u '+%Y-%m-%d %H:%M UTC');" \
      "$(nproc) cores, load before: \`${load_before}\`, after: \`${load_after}\`. engine_bench, release build, key" \
      "check on, the client on CPUs ${client_cpus} and the simulator on ${sim_cpus:-any}. Callers sign in series" \
      "(each signs, then signs again); \"4 processes of 1\": four processes of one caller, each its own engine, their" \
      "signatures summed per phase. Each form is one run: for each key and count of callers, a fault-free spell" \
      "until no HSM is set aside (HSM 1's take-back logged; its length in ms under \"spell\"), then ${cycles}" \
      "cycles of a fault-free phase and one with HSM 1 of 3 late (the simulator's control socket: \`slow 1 MS" \
      "[EVERY]\`, \`slow-phases 1 MS LATE_MS ON_TIME_MS\`), then a last fault-free phase, ${seconds} s each." \
      "Ratio: the mean over the cycles of the slow phase's signatures/s over the mean of the fault-free phases" \
      "around it (each cycle's after it). Sent twice: hedges (\"Signature left unanswered by\") and races (\"set" \
      "aside as slow, raced with\") as a share of the phases' signatures. Set aside / taken back: HSM 1's, in all" \
      "and most in one cycle (its slow phase and the fault-free one after it). Healthy suspected: \"has left a" \
      "signature unanswered\" lines for HSMs 0 and 2."
    [[ -n $baseline ]] && echo "\"before\" is ${baseline_name}; \"after\" is this build."
    echo
    echo "| build | form | key | callers | spell ms | ratio | each cycle | fault-free /s | slow /s |" \
      "sent twice, fault-free | sent twice, slow: hedges / races | set aside / taken back (most in a cycle) |" \
      "healthy suspected |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    local key callers k what row_callers shown
    for b in "${builds[@]}"; do
      for entry in "${chosen[@]}"; do
        IFS='|' read -r name options what row_callers <<<"$entry"
        for key in RSA-2048 P-256; do
          for callers in $row_callers; do
            k="${b}_${name}_engine_${key}_${callers}"
            shown=$callers
            [[ $callers == *x* ]] && shown="${callers%x*} processes of ${callers#*x}"
            echo "| $b | $what | $key | $shown | $(show "$(num "${k}_settle_ms")" 0) |" \
              "$(show "$(num "${k}_cycle_ratio")" 2) | $(cycle_ratios "$k") |" \
              "$(show "$(num "${k}_fast_per_s")" 0) | $(show "$(num "${k}_slow_per_s")" 0) |" \
              "$(awk -v h="$(num "${k}_fast_hedge_share")" -v r="$(num "${k}_fast_race_share")" \
                'BEGIN { if (h == "") print "-"; else printf "%.1f%%", (h + r) * 100 }') |" \
              "$(share "${k}_slow_hedge_share") / $(share "${k}_slow_race_share") |" \
              "$(show "$(num "${k}_set_aside")" 0) / $(show "$(num "${k}_taken_back")" 0)" \
              "($(show "$(num "${k}_most_set_aside")" 0) / $(show "$(num "${k}_most_taken_back")" 0)) |" \
              "$(show "$(num "${k}_healthy_suspected")" 0) |"
          done
        done
      done
    done
    for ((run = 1; run <= nginx_runs; run++)); do
      for b in "${builds[@]}"; do
        [[ -f $work/nginx_${b}_${run}.md ]] || continue
        echo
        echo "#### nginx, 4 workers, the same forms ($b, run ${run} of ${nginx_runs})"
        echo
        cat "$work/nginx_${b}_${run}.md"
      done
    done
    echo "$slow_end"
  } >"$work/section.md"
  cat "$work/section.md"
  # BENCH_SLOW_KEEP=DIR keeps each process's output (every phase) and the results file.
  [[ -z ${BENCH_SLOW_KEEP:-} ]] || { mkdir -p "$BENCH_SLOW_KEEP" && cp "$work"/*.out "$work"/*.md "$results" "$BENCH_SLOW_KEEP/"; }
  put_slow_section "$work/section.md"
  echo "== written to bench/RESULTS.md"
}

# put_slow_section FILE: the slow HSM's section of bench/RESULTS.md replaced
# by FILE's (or put before the records' notes when there is none).
put_slow_section() {
  put_section "$slow_begin" "$slow_end" "$1" '^### The records. parameter look-ups'
}

counts_begin="<!-- counts: begin -->"
counts_end="<!-- counts: end -->"

# run_counts: the count pass. Every key, key check and count of callers (1 and
# 16), pass after pass, the baseline's engine and this build's back to back,
# each a process of its own: a short timed row (BENCH_SECONDS, default 2, one
# stretch: its voluntary context switches, from getrusage) and its strace pass
# (BENCH_SYSCALL_SIGNATURES signatures per caller, default 200). Per round
# trip: divided by the requests one caller alone sends per signature (that
# pass's sends to the HSMs). The counts hardly move with the machine's load,
# but a race the load decides (a reply that beats its host to its wait) does:
# hence the passes, each shown.
run_counts() {
  local baseline="" baseline_name=""
  baseline_options "$@"
  command -v strace >/dev/null || {
    echo "bench.sh: strace is needed (system calls)" >&2
    exit 1
  }
  build_targets quillon_openssl_engine hsm-simulator engine_bench
  local builds=(after) engines=("$engine") sims=("$simulator") base_engine="" base_sim="" base_check=""
  baseline_programs
  if [[ -n $baseline ]]; then
    builds=(before after)
    engines=("$base_engine" "$engine")
    sims=("$base_sim" "$simulator")
  fi
  local passes=${BENCH_COUNT_PASSES:-3} seconds=${BENCH_SECONDS:-2}
  local signatures=${BENCH_SYSCALL_SIGNATURES:-200}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  results=$work/results.txt
  local load_before pass key check callers b
  load_before=$(uptime)
  : >"$work/loads.txt"
  for ((pass = 1; pass <= passes; pass++)); do
    for key in $keys; do
      for check in on off; do
        for callers in 1 16; do
          echo "${pass}_${key}_${check}_${callers} $(load_now)" >>"$work/loads.txt"
          for b in "${!builds[@]}"; do
            echo "== ${builds[b]}, pass ${pass}: ${key} from ${callers} host threads, key check ${check}"
            # shellcheck disable=SC2046
            "${pin[@]}" "$build/bench/engine/engine_bench" --engine "${engines[b]}" --simulator "${sims[b]}" \
              --seconds "$seconds" --rounds 1 $(sim_args) --results "$results" --side engine --keys "$key" \
              --threads "$callers" --key-check "$check" --label "${builds[b]}_${pass}_${check}" \
              --syscalls "$signatures" | tail -n 2
          done
        done
      done
    done
  done
  # per_rt BUILD PASS CHECK KEY CALLERS FIGURE: the figure per round trip.
  per_rt() {
    local n
    n=$(round_trips "${1}_${2}" "$4" "$3")
    awk -v a="$(num "${1}_${2}_${3}_engine_${4}_${5}_${6}")" -v n="$n" 'BEGIN { if (a != "") printf "%.2f", a / n }'
  }
  # cells BUILD CHECK KEY CALLERS FIGURE: each pass's figure, and their mean.
  cells() {
    local figures=() f
    for ((pass = 1; pass <= passes; pass++)); do
      f=$(per_rt "$1" "$pass" "$2" "$3" "$4" "$5")
      figures+=("${f:--}")
    done
    echo "$(IFS=' '; echo "${figures[*]}")|$(printf '%s\n' "${figures[@]}" | awk '$1 != "-" { s += $1; n++ } END { if (n) printf "%.2f", s / n }')"
  }
  {
    echo "$counts_begin"
    echo "### System calls and voluntary switches per round trip (\`scripts/bench.sh counts\`)"
    echo
    echo "Written by \`bash scripts/bench.sh counts\` ($(git rev-parse --short HEAD)) on $(date -u '+%Y-%m-%d %H:%M UTC');" \
      "$(nproc) cores, load before: \`${load_before# }\`, after: \`$(uptime | sed 's/^ //')\`. Release build, ${passes}" \
      "passes, every row a process of its own, the two builds back to back: a timed row of ${seconds} s in one stretch" \
      "(its voluntary context switches, getrusage over the host process) and its strace pass (\`strace -C -f -yy\`" \
      "attached to the host process only, ${signatures} signatures per caller). Per round trip: over the requests one" \
      "caller alone sends per signature. Each cell: the passes in turn, then their mean."
    [[ -n $baseline ]] && echo "\"before\" is ${baseline_name}; \"after\" is this build."
    echo
    local shown_builds
    shown_builds=$(IFS=' '; echo "${builds[*]}" | sed 's/ / -> /')
    echo "| key | key check | callers | round trips | system calls / round trip: ${shown_builds} | after - before |" \
      "voluntary switches / round trip: ${shown_builds} | after - before |"
    echo "|---|---|---|---|---|---|---|---|"
    local sys_cells vsw_cells rt sys_means vsw_means
    for key in $keys; do
      for check in on off; do
        for callers in 1 16; do
          sys_cells="" vsw_cells="" sys_means=() vsw_means=()
          for b in "${builds[@]}"; do
            local sc vc
            sc=$(cells "$b" "$check" "$key" "$callers" syscalls)
            vc=$(cells "$b" "$check" "$key" "$callers" vswitches)
            sys_cells+="${sys_cells:+ -> }${sc%%|*} (${sc#*|})"
            vsw_cells+="${vsw_cells:+ -> }${vc%%|*} (${vc#*|})"
            sys_means+=("${sc#*|}")
            vsw_means+=("${vc#*|}")
          done
          rt=$(round_trips "after_1" "$key" "$check")
          local sys_delta="-" vsw_delta="-"
          if ((${#builds[@]} == 2)); then
            sys_delta=$(awk -v a="${sys_means[1]}" -v b="${sys_means[0]}" 'BEGIN { if (a != "" && b != "") printf "%+.2f", a - b; else print "-" }')
            vsw_delta=$(awk -v a="${vsw_means[1]}" -v b="${vsw_means[0]}" 'BEGIN { if (a != "" && b != "") printf "%+.2f", a - b; else print "-" }')
          fi
          echo "| $key | $check | $callers | $rt | $sys_cells | $sys_delta | $vsw_cells | $vsw_delta |"
        done
      done
    done
    echo "$counts_end"
  } >"$work/section.md"
  cat "$work/section.md"
  put_section "$counts_begin" "$counts_end" "$work/section.md" '^## Micro-benchmarks$'
  echo "== written to bench/RESULTS.md"
}

area=${1:-all}
if [[ $area == --* ]]; then
  area=all
else
  shift || true
fi
case "$area" in
  all)
    run_all "$@"
    ;;
  nginx)
    run_nginx
    ;;
  slow)
    run_slow "$@"
    ;;
  counts)
    run_counts "$@"
    ;;
  link)
    build_targets link_bench hsm-simulator
    args=(--simulator "$simulator")
    [[ -n $sim_cpus ]] && args+=(--sim-cpus "$sim_cpus")
    exec "${pin[@]}" "$build/bench/link/link_bench" "${args[@]}" "$@"
    ;;
  *)
    echo "usage: scripts/bench.sh [all [--baseline DIR] [--baseline-name TEXT] [--lever N] [--lever-title TEXT]]" \
      "| link [options] | nginx | slow [--baseline DIR] [--baseline-name TEXT]" \
      "| counts [--baseline DIR] [--baseline-name TEXT]" >&2
    exit 2
    ;;
esac
