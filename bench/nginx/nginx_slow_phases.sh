# Sourced by nginx_handshakes.sh with NGINX_BENCH_SLOW=1, once the HSM keys'
# nginx runs: the slow HSM's phases (see that script's header). Uses its
# work, load, port, name, client_pin, engine_log, markdown and abort.
slow_seconds=${NGINX_BENCH_SLOW_SECONDS:-3}
slow_cycles=${NGINX_BENCH_SLOW_CYCLES:-4}
slow_clients=${NGINX_BENCH_SLOW_CLIENTS:-8}
slow_tls=${NGINX_BENCH_SLOW_TLS:-1.3}
# "name|control command|what it is"; the control's phase is fault-free too.
nginx_slow_forms=(
  "control|slow 1 0|no fault (the control)"
  "late100|slow 1 100|100 ms late on every answer"
  "late300|slow 1 300|300 ms late on every answer"
  "late1000|slow 1 1000|1,000 ms late on every answer"
  "half100|slow 1 100 2|100 ms late on every 2nd answer"
  "phases100|slow-phases 1 100 250 250|100 ms late for 250 ms, then on time for 250 ms"
)
if [[ -n ${NGINX_BENCH_SLOW_FORMS:-} ]]; then
  chosen=()
  for entry in "${nginx_slow_forms[@]}"; do
    [[ " $NGINX_BENCH_SLOW_FORMS " == *" ${entry%%|*} "* ]] && chosen+=("$entry")
  done
  nginx_slow_forms=("${chosen[@]}")
fi

control() {
  local answer
  answer=$(python3 - "$work/control.sock" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(60)
s.connect(sys.argv[1])
s.sendall((sys.argv[2] + "\n").encode())
print(s.makefile().readline().strip())
PY
  )
  [[ $answer == ok ]] || abort "the simulator refused \"$1\": $answer"
}

# slow_phase NAME KIND [SECONDS]: both keys' loads at once for a phase
# (slow_seconds long unless SECONDS); appends "name kind from to rsa_per_s
# ec_per_s rsa_handshakes ec_handshakes failures" (from and to: seconds since
# the epoch) to phases.txt.
slow_phase() {
  local from to kind loads=()
  from=$(date +%s.%N)
  for kind in rsa ec; do
    "${client_pin[@]}" "$load" --port "${port[$kind-hsm]}" --server-name "${name[$kind-hsm]}" --ca "$work/ca.pem" \
      --tls "$slow_tls" --connections "$slow_clients" --seconds "${3:-$slow_seconds}" >"$work/phase-$kind.out" 2>&1 &
    loads+=($!)
  done
  wait "${loads[@]}"
  to=$(date +%s.%N)
  awk -v n="$1" -v k="$2" -v f="$from" -v t="$to" '
    $1 == "handshakes" { per[FILENAME] = $8; done[FILENAME] = $2; failed += $4 }
    END { r = ARGV[1]; e = ARGV[2]
      printf "%s %s %.3f %.3f %.1f %.1f %d %d %d\n", n, k, f, t, per[r], per[e], done[r], done[e], failed }' \
    "$work/phase-rsa.out" "$work/phase-ec.out" | tee -a "$work/phases.txt"
  grep -q '^handshakes' "$work/phase-rsa.out" && grep -q '^handshakes' "$work/phase-ec.out" ||
    abort "a load made no line: $(cat "$work/phase-rsa.out" "$work/phase-ec.out" | head -n 5)"
}

# set_aside_now: how many (worker, HSM) pairs the engine's log shows set
# aside now, the last of their set-asides and take-backs a set-aside. A
# line's third field is its process, "[pid]".
set_aside_now() {
  awk '{ hsm = "" }
    match($0, /HSM [^ ]+ is set aside as slow( again)?:/) {
      hsm = substr($0, RSTART + 4); sub(/ is set aside as slow.*/, "", hsm); set = 1 }
    match($0, /HSM [^ ]+ answered in [0-9]+ms: it is no longer set aside as slow/) {
      hsm = substr($0, RSTART + 4); sub(/ answered in .*/, "", hsm); set = 0 }
    hsm != "" { aside[$3 " " hsm] = set }
    END { n = 0; for (k in aside) n += aside[k]; print n }' "$engine_log"
}

# settle FORM: fault-free phases of a second (kind "settle") until no worker
# holds an HSM set aside, so that the form starts from a taken-back HSM and
# not from one the form before left set aside.
settle() {
  local from=$SECONDS
  control "slow 1 0"
  while (($(set_aside_now) > 0)); do
    ((SECONDS - from < 60)) || abort "an HSM is still set aside after 60 s without a fault, before $1"
    slow_phase - settle 1
  done
}

echo "== nginx workers ${workers[hsm]} (HSM keys) on CPUs $nginx_cpus; $slow_clients RSA and $slow_clients P-256" \
  "clients (TLS $slow_tls) on CPUs $client_cpus; the simulator on $sim_cpus; $slow_seconds s a phase"
echo "== form kind from to rsa/s ec/s rsa_handshakes ec_handshakes failures"
: >"$work/phases.txt"
# A warm-up, then the first fault-free phase.
"${client_pin[@]}" "$load" --port "${port[rsa-hsm]}" --server-name "${name[rsa-hsm]}" --ca "$work/ca.pem" \
  --tls "$slow_tls" --connections "$slow_clients" --seconds 1 >/dev/null 2>&1
# Form by form, each from a taken-back HSM: a fault-free phase, then its
# cycles of a slow phase and a fault-free one.
for entry in "${nginx_slow_forms[@]}"; do
  IFS='|' read -r form command _ <<<"$entry"
  settle "$form"
  slow_phase - fault-free
  for ((cycle = 1; cycle <= slow_cycles; cycle++)); do
    control "$command"
    slow_phase "$form" slow
    control "slow 1 0"
    slow_phase - fault-free
  done
done
load_after=$(uptime)
# HSM 1 is the second address of the three.
slow_hsm=$(grep -o '"hostname": "[^"]*"' <<<"$servers" | sed -n 2p | cut -d'"' -f4)

# The engine's log events with their time (seconds since the epoch), from
# the lines' UTC time stamps, then each phase's count of them.
awk -v slow_hsm="$slow_hsm" '
  function days(y, m, d) { y -= m <= 2; era = int(y / 400); yoe = y - era * 400
    doy = int((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1; doe = yoe * 365 + int(yoe / 4) - int(yoe / 100) + doy
    return era * 146097 + doe - 719468 }
  {
    kind = ""
    if (index($0, "Signature left unanswered by")) kind = "hedge"
    else if (index($0, ", set aside as slow, raced with ")) kind = "race"
    else if (index($0, "is set aside as slow:") || index($0, "is set aside as slow again:")) kind = "aside"
    else if (index($0, "it is no longer set aside as slow")) kind = "back"
    else if (index($0, "has left a signature unanswered") && !index($0, "HSM " slow_hsm ":")) kind = "suspected"
    if (kind == "") next
    split($1, t, /[-T:Z]/)
    printf "%.3f %s\n", days(t[1] + 0, t[2] + 0, t[3] + 0) * 86400 + t[4] * 3600 + t[5] * 60 + t[6], kind
  }' "$engine_log" >"$work/events.txt"
# phases.txt with each phase's events appended: hedges races asides backs
# suspected; a settle phase's are its own.
# FILENAME, not NR == FNR: a run without a single event has an empty first file.
awk 'FILENAME == ARGV[1] { at[++n] = $1; kind[n] = $2; next }
  { line[FNR] = $0; from[FNR] = $3; m = FNR }
  END {
    for (i = 1; i <= n; i++) {
      p = 0
      for (j = 1; j <= m; j++) if (from[j] <= at[i]) p = j
      if (p) c[p, kind[i]]++
    }
    for (j = 1; j <= m; j++)
      printf "%s %d %d %d %d %d\n", line[j], c[j, "hedge"], c[j, "race"], c[j, "aside"], c[j, "back"], c[j, "suspected"]
  }' "$work/events.txt" "$work/phases.txt" >"$work/phases-events.txt"

# The table: per form, each key's mean ratio over the cycles and each
# cycle's; sent twice as a share of the handshakes of its phases and of the
# fault-free phases; HSM 1 set aside / taken back (in all; most in one cycle:
# its phase and the fault-free one after it); failed handshakes.
table() {
  echo "| form | RSA-2048 | each cycle | P-256 | each cycle | sent twice: hedges / races | set aside / taken back" \
    "(most in a cycle) | healthy suspected | failed |"
  echo "|---|---|---|---|---|---|---|---|---|"
  local entry form what
  for entry in "${nginx_slow_forms[@]}"; do
    IFS='|' read -r form _ what <<<"$entry"
    awk -v f="$form" -v w="$what" '
      { name[NR] = $1; rsa[NR] = $5; ec[NR] = $6; hs[NR] = $7 + $8; failed[NR] = $9
        hedge[NR] = $10; race[NR] = $11; aside[NR] = $12; back[NR] = $13; sus[NR] = $14; n = NR }
      END {
        for (i = 2; i < n; i++) {
          if (name[i] != f) continue
          c++; r = rsa[i] / ((rsa[i - 1] + rsa[i + 1]) / 2); e = ec[i] / ((ec[i - 1] + ec[i + 1]) / 2)
          rs += r; es += e; rl = rl (rl == "" ? "" : ", ") sprintf("%.2f", r); el = el (el == "" ? "" : ", ") sprintf("%.2f", e)
          h += hedge[i]; ra += race[i]; total += hs[i]; a += aside[i] + aside[i + 1]; b += back[i] + back[i + 1]
          if (aside[i] + aside[i + 1] > ma) ma = aside[i] + aside[i + 1]
          if (back[i] + back[i + 1] > mb) mb = back[i] + back[i + 1]
          s += sus[i] + sus[i + 1]; fl += failed[i]
        }
        if (c == 0) exit
        printf "| %s | %.2f | %s | %.2f | %s | %.1f%% / %.1f%% | %d / %d (%d / %d) | %d | %d |\n", w, rs / c, rl, es / c, el,
          100 * h / total, 100 * ra / total, a, b, ma, mb, s, fl
      }' "$work/phases-events.txt"
  done
}
fault_free_sent=$(awk '$2 == "fault-free" { s += $10 + $11; n += $7 + $8 } END { printf "%.1f%%", n ? 100 * s / n : 0 }' \
  "$work/phases-events.txt")
failed_total=$(awk '{ s += $9 } END { print s + 0 }' "$work/phases-events.txt")
faults=$(grep -cE '^[^ ]+ (ERROR|WARN) ' "$engine_log")
{
  echo "Written by \`NGINX_BENCH_SLOW=1 bench/nginx/nginx_handshakes.sh\` ($(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?')$(
    git -C "$here/../.." diff --quiet HEAD -- src tools 2>/dev/null || echo ' with changes to src or tools'))" \
    "on $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores, load before: \`${load_before# }\`, after:" \
    "\`${load_after# }\`. The system's nginx, 4 workers on CPUs $nginx_cpus, loads the engine and serves an RSA-2048" \
    "key generated on three simulated HSMs (CPUs $sim_cpus) and the simulator's P-256 key; $slow_clients RSA and" \
    "$slow_clients P-256 clients at once (handshake_load, TLS $slow_tls, full handshakes verified against the CA, one" \
    "GET each, CPUs $client_cpus). Form by form, each from a taken-back HSM (fault-free phases of 1 s, \"settle\"," \
    "until no worker's log leaves an HSM set aside): a fault-free phase, then $slow_cycles cycles of the form's slow" \
    "phase and a fault-free one, $slow_seconds s a phase; a form's ratio is its phase's handshakes/s over the mean of the" \
    "fault-free phases around it, the mean over the cycles, then each cycle's. Sent twice: hedges (\"Signature left" \
    "unanswered by\") and races (\"set aside as slow, raced with\") as a share of the form's handshakes (one" \
    "signature each); in the fault-free phases: ${fault_free_sent}. Set aside / taken back: HSM 1's, from the" \
    "engine's log (4 processes, each its own balancer), most in one cycle counting the form's phase and the" \
    "fault-free one after it. ${failed_total} handshakes failed; the engine logged ${faults} ERROR or WARN lines."
  echo
  table
  echo
  echo "Every phase (form, kind, from, to, RSA/s, P-256/s, RSA and P-256 handshakes, failed, hedges, races, set aside," \
    "taken back, healthy suspected):"
  echo
  echo '```'
  cat "$work/phases-events.txt"
  echo '```'
} >"$work/section.md"
echo
cat "$work/section.md"
[[ -z $markdown ]] || cp "$work/section.md" "$markdown"
((failed_total == 0)) || abort "${failed_total} handshakes failed"
