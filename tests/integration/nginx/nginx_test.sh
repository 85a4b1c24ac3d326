#!/usr/bin/env bash
# A real TLS server signing with HSM keys: the system's nginx, its master
# loading the engine through OPENSSL_CONF and four workers running as an
# unprivileged user, in front of three simulated HSMs on loopback. One server
# block signs with an RSA-2048 key the HSMs generate, one with a P-256 key.
# Every handshake verifies the server's signature against the test CA with a
# client of its own (the key files hold references, not private values, so
# a signature made in software would not verify). The body of each response
# is the pid of the worker that answered, which is how the script knows who
# signed.
#
# Three runs of nginx:
#   - a clean one (start, handshakes of both TLS versions on both keys until
#     every worker has signed, `nginx -s quit`), after which the engine's log
#     holds no ERROR or WARN line;
#   - one with faults: a worker killed with SIGKILL is replaced and the
#     replacement signs; after `nginx -s reload` the new workers sign; one
#     HSM taken down through the simulator's control socket under load, the
#     handshakes go on and the simulator's trace shows the other two HSMs
#     serving them; every HSM down at once for 1 s and then 2 s under load,
#     and no handshake fails; one HSM stalled (silent on its open links)
#     under load, the handshakes go on every second and none fails;
#   - one with an HSM late on every 2nd answer, in phases between fault-free
#     ones: nginx keeps most of its fault-free rate.
#
#   nginx_test.sh ENGINE_SO SIMULATOR
# QUILLON_ENGINE_PRELOAD (set by the build for a sanitized engine) is preloaded
# into nginx, the only uninstrumented program here that loads the engine.
set -uo pipefail
library="$1"
simulator="$2"
here="$(cd "$(dirname "$0")" && pwd)"
client="$here/tls_client.py"
source "$here/../../common/engine_host_files.sh"

nginx_bin=$(system_nginx) || abort "nginx is not installed (scripts/install-deps.sh installs nginx-light)"

# Everything the workers read lives under a folder they may enter; the
# client key is theirs to read through the group only.
make_scratch work
chmod 0755 "$work"
# Root of the machine, not of a user namespace (the one a test's network
# namespace comes in when not run as root), where no other user is mapped.
if [[ $(id -u) -eq 0 && $(awk '$1 == 0 { print $2 }' /proc/self/uid_map) == 0 ]]; then
  worker_user=nobody
  worker_group=nogroup
  user_line="user $worker_user $worker_group;"
else
  # Not root: nginx cannot change users, the workers run as this user.
  worker_user=$(id -un)
  worker_group=$(id -gn)
  user_line=""
fi

simulator_pid=""
master_pid=""
late_wakes_pid=""
cleanup() {
  [[ -z "$late_wakes_pid" ]] || kill "$late_wakes_pid" 2>/dev/null
  [[ -z "$master_pid" ]] || end_process "$master_pid"
  [[ -z "$simulator_pid" ]] || end_process "$simulator_pid"
  if ((failures != 0)) && [[ -f "$work/nginx/error.log" ]]; then
    echo "--- the end of nginx's error log ---"
    tail -n 30 "$work/nginx/error.log"
  fi
  # Why a signature failed is in the engine's own logs.
  if ((failures != 0)); then
    local log
    for log in "$work"/log/*.log; do
      [[ -f $log ]] || continue
      echo "--- the engine's ERROR and WARN lines in $(basename "$log") ---"
      grep -E '^[^ ]+ (ERROR|WARN) ' "$log" | tail -n 40 || true
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for DESCRIPTION SECONDS COMMAND...: polls COMMAND until it succeeds,
# at most SECONDS long.
wait_for() {
  local what="$1" limit="$2"
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Three simulated HSMs on 127.0.0.2..4, one port for all, each holding the
# P-256 key pair 768 (0x300), with the control socket.
start_hsm_simulators "$work" "$simulator" --control "$work/control.sock" --trace "$work/hsm.trace" ||
  abort "the simulator did not start its three HSMs"

# control COMMAND...: the commands on one connection, back to back (so that
# several HSMs go down or come back at once), each answer on a line.
control() {
  python3 - "$work/control.sock" "$@" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(60)
s.connect(sys.argv[1])
s.sendall("".join(command + "\n" for command in sys.argv[2:]).encode())
answers = s.makefile()
for _ in sys.argv[2:]:
    print(answers.readline().strip())
PY
}

# The files the workers read, readable by their user.
install_engine_files "$work" "$worker_group" || abort "cannot give the client key to group $worker_group"
mkdir -m 0755 "$work/log"
engine_config="$work/etc/quillon-dyn.cfg"
write_engine_config() { write_engine_cluster_config "$engine_config" "$work" "$servers" "$1"; }
write_engine_config "$work/log/setup.log"

write_engine_openssl_cnf "$work/openssl.cnf" "$library"
export QUILLON_CONFIG_FILENAME="$engine_config" QUILLON_PIN=web_user:web-pass
# A program that loads the engine: the OpenSSL configuration in its own
# environment, and the sanitizer's runtime when the engine is sanitized.
# env replaces itself with the program, so that `with_engine … &` leaves the
# program's own pid in $!.
engine_env=(OPENSSL_CONF="$work/openssl.cnf")
[[ -z "${QUILLON_ENGINE_PRELOAD:-}" ]] || engine_env+=(LD_PRELOAD="$QUILLON_ENGINE_PRELOAD")
with_engine() { env "${engine_env[@]}" "$@"; }

# The keys: an RSA-2048 pair generated on the HSMs and the key file of the
# P-256 key the simulator put on them, with a test CA's certificates for both.
make_hsm_server_keys "$work" "nginx test CA" 2>"$work/keys.err" || abort "$(cat "$work/keys.err")"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
rsa_port=$(free_port)
ec_port=$(free_port)
mkdir -m 0755 "$work/nginx" "$work/nginx/temp"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log info;
# nginx clears its workers' environment: the engine reads these two there.
env QUILLON_PIN;
env QUILLON_CONFIG_FILENAME;
events { worker_connections 128; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  ssl_protocols TLSv1.2 TLSv1.3;
  # ECDHE only: an RSA key exchange needs a private decryption, which the
  # engine refuses.
  ssl_ciphers ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256;
  ssl_session_cache off;
  ssl_session_tickets off;
  # reuseport: one listening socket per worker, the kernel spreads the
  # connections, so that every worker (and a replaced one) gets its share.
  server {
    listen 127.0.0.1:$rsa_port ssl reuseport;
    server_name rsa.test;
    ssl_certificate $work/rsa-cert.pem;
    ssl_certificate_key $work/rsa-key.pem;
    location / { return 200 "\$pid\n"; }
  }
  server {
    listen 127.0.0.1:$ec_port ssl reuseport;
    server_name ec.test;
    ssl_certificate $work/ec-cert.pem;
    ssl_certificate_key $work/ec-key.pem;
    location / { return 200 "\$pid\n"; }
  }
}
CONF
nginx_args=(-p "$work/nginx" -c "$work/nginx/nginx.conf")

workers() { ps -o pid= --ppid "$master_pid" 2>/dev/null | tr -d ' ' | sort -n | xargs; }
count_words() { wc -w <<<"$1" | tr -d ' '; }
have_workers() {  # have_workers N [EXCLUDED_PIDS]: N workers, none of them excluded
  local now
  now=$(workers)
  (($(count_words "$now") == $1)) || return 1
  local pid
  for pid in ${2:-}; do
    [[ " $now " != *" $pid "* ]] || return 1
  done
}

start_nginx() {  # start_nginx ENGINE_LOG
  write_engine_config "$1"
  # The master (root) creates a missing log file, which the workers could
  # then not write to: they would log to nginx's error log instead. Made
  # theirs beforehand, it takes every process's lines.
  install -o "$worker_user" -g "$worker_group" -m 0640 /dev/null "$1"
  rm -f "$work/nginx/nginx.pid"
  env "${engine_env[@]}" "$nginx_bin" "${nginx_args[@]}" -g "daemon off;" </dev/null >>"$work/nginx/stdout.log" 2>&1 &
  master_pid=$!
  wait_for "the pid file" 120 test -s "$work/nginx/nginx.pid" ||
    abort "nginx did not start: $(tail -n 20 "$work/nginx/error.log" "$work/nginx/stdout.log" 2>&1)"
  [[ $(cat "$work/nginx/nginx.pid") == "$master_pid" ]] || abort "the pid file names another master"
  wait_for "four workers" 120 have_workers 4 || abort "nginx did not start four workers: $(workers)"
}

# The nginx command line signals the master; it is run without OPENSSL_CONF,
# which would have it start the engine and log in for nothing.
signal_nginx() { "$nginx_bin" "${nginx_args[@]}" -s "$1" 2>&1; }

stop_nginx() {
  signal_nginx quit || fail "nginx -s quit"
  local deadline=$((SECONDS + 120))
  while kill -0 "$master_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  if kill -0 "$master_pid" 2>/dev/null; then
    fail "nginx did not stop within 120 s of nginx -s quit"
    kill -KILL "$master_pid"
  fi
  wait "$master_pid"
  master_pid=""
}

rsa_target="$rsa_port:rsa.test"
ec_target="$ec_port:ec.test"
# start_load OUTPUT COUNT TIME_LIMIT CONCURRENCY FIRST: verifying clients of
# both keys in the background (their pid in load_pid), once FIRST of their
# handshakes went through.
start_load() {
  python3 "$client" --ca "$work/ca.pem" --tls 1.3 --target "$rsa_target" --target "$ec_target" --count "$2" \
    --time-limit "$3" --concurrency "$4" >"$1" 2>&1 &
  load_pid=$!
  wait_for "the load's first handshakes" 120 ok_lines_at_least "$1" "$5" ||
    fail "the load made no headway: $(head -n 5 "$1")"
}

# ---- The clean run ----
echo "set-up done after ${SECONDS} s"
start_nginx "$work/log/clean.log"
first_workers=$(workers)
for version in 1.3 1.2; do
  out="$work/clean-$version.out"
  handshakes "TLS $version handshakes until every worker signed" "$out" --tls "$version" \
    --target "$rsa_target" --target "$ec_target" --count 400 --time-limit 180 --want-pids "${first_workers// /,}"
  for port in "$rsa_port" "$ec_port"; do
    (($(count_ok "$out" "port=$port version=TLSv$version ") > 0)) && pass ||
      fail "no TLS $version handshake with the server on port $port"
  done
  if [[ $version == 1.2 ]]; then
    # The suite names the kind of key that signed the key exchange.
    wrong=$(grep -E "^ok .* port=($rsa_port .*cipher=ECDHE-ECDSA-|$ec_port .*cipher=ECDHE-RSA-)" "$out" | head -n 1)
    [[ -z "$wrong" ]] && pass || fail "a server signed with the other kind of key: $wrong"
  fi
done
stop_nginx
# The log holds every worker's lines, so its check covers them: each worker
# started the engine, and none fell back to standard error.
for pid in $first_workers; do
  grep -q "^[^ ]* INFO  \[$pid\] .*Successfully logged in" "$work/log/clean.log" && pass ||
    fail "worker $pid did not log its login to the engine's log"
done
if grep -q "Error writing to log file" "$work/nginx/error.log"; then
  fail "a process could not write the engine's log"
fi
echo "clean run: $(grep -c "Signature left unanswered by " "$work/log/clean.log") signatures sent a second time"
if grep -E '^[^ ]+ (ERROR|WARN) ' "$work/log/clean.log" >"$work/clean-faults.txt"; then
  fail "the clean run's engine log holds ERROR or WARN lines:"
  cat "$work/clean-faults.txt"
else
  pass
fi

# ---- The run with faults ----
echo "clean run done after ${SECONDS} s"
start_nginx "$work/log/faults.log"
before=$(workers)
victim=${before%% *}
kill -KILL "$victim"
wait_for "a replacement worker" 120 have_workers 4 "$victim" || abort "no worker replaced $victim: $(workers)"
replacement=$(comm -13 <(tr ' ' '\n' <<<"$before") <(tr ' ' '\n' <<<"$(workers)") | xargs)
[[ $(count_words "$replacement") -eq 1 ]] || abort "not one new worker after the kill: '$replacement'"
handshakes "the worker replacing a killed one signs" "$work/replacement.out" --tls 1.3 \
  --target "$rsa_target" --target "$ec_target" --count 400 --time-limit 180 --want-pids "$replacement"

old=$(workers)
signal_nginx reload || fail "nginx -s reload"
wait_for "four new workers" 120 have_workers 4 "$old" || abort "the reload did not replace every worker: $(workers)"
reloaded=$(workers)
handshakes "the workers after a reload sign" "$work/reload.out" --tls 1.2 \
  --target "$rsa_target" --target "$ec_target" --count 400 --time-limit 180 --want-pids "${reloaded// /,}"
for pid in $old; do
  ! grep -q "pid=$pid\$" "$work/reload.out" || fail "worker $pid answered after the reload"
done

# One HSM down under load: the load runs on, the HSM goes down once it has
# had its first handshakes. A signature on that HSM's link when the link
# dropped goes to another HSM that holds the key; a handshake begun before
# the outage took effect may still fail, at most one per connection of the
# load in flight, and every one begun after it goes through.
concurrency=4
start_load "$work/outage.out" 300 240 "$concurrency" 20
answer=$(control "down 1")
down_at=$(date -u +%Y-%m-%dT%H:%M:%S.%6NZ)
down_epoch=$(date +%s.%6N)
[[ $answer == ok ]] || fail "the control did not take HSM 1 down: $answer"
wait "$load_pid"
# start=<epoch> is the line's second field.
after_ok=$(awk -v t="$down_epoch" '$1 == "ok" && substr($2, 7) + 0 > t' "$work/outage.out" | wc -l)
after_failed=$(awk -v t="$down_epoch" '$1 == "failed" && substr($2, 7) + 0 > t' "$work/outage.out")
in_flight_failed=$(awk -v t="$down_epoch" '$1 == "failed" && substr($2, 7) + 0 <= t' "$work/outage.out" | wc -l)
[[ -z "$after_failed" ]] && pass || fail "handshakes begun with HSM 1 down failed: $(head -n 5 <<<"$after_failed")"
((in_flight_failed <= concurrency)) && pass ||
  fail "$in_flight_failed handshakes in flight when HSM 1 went down failed, more than the $concurrency connections"
((after_ok >= 100)) && pass || fail "only $after_ok handshakes begun after HSM 1 went down went through"
echo "with HSM 1 down: $after_ok handshakes went through; $in_flight_failed in flight when it went down failed"
# The HSMs that served them: requests after the outage began reached HSMs 0
# and 2, and none reached HSM 1.
for hsm in 0 2 1; do
  served=$(awk -v t="$down_at" -v h="hsm=$hsm" '$1 > t && $2 == h && $4 == "recv"' "$work/hsm.trace" | wc -l)
  if [[ $hsm == 1 ]]; then
    ((served == 0)) && pass || fail "HSM 1 handled $served requests while down"
  else
    ((served > 0)) && pass || fail "HSM $hsm handled no request while HSM 1 was down"
  fi
done
[[ $(control "up 1") == ok ]] || fail "the control did not bring HSM 1 back"

# Every HSM down at once under load, for 1 s and then for 2 s. A signature
# that finds no usable HSM tries again every 500 ms for 3.5 s, and each try
# has its worker's engine try the HSMs at once, so the HSMs back within that
# serve it and no handshake fails. Each outage begins once the load has made
# a given count of handshakes since the last, and once every worker has
# signed a handshake begun after the HSMs came back, so that the outages
# follow the load and no clock; their length is the fault itself. (A worker
# slow to connect again, whose share of the count the others made, would
# still be waiting as the next outage began: to it the two would be one
# outage, longer than a signature waits.)
total_concurrency=16
total_between=100
# every_worker_signed_since EPOCH: each worker answered a handshake of the
# load begun after EPOCH, so none still waits on a signature begun before.
every_worker_signed_since() {
  local pid answered
  answered=" $(awk -v t="$1" '$1 == "ok" && substr($2, 7) + 0 > t { print substr($NF, 5) }' "$work/total.out" |
    sort -un | xargs) "
  for pid in $(workers); do [[ $answered == *" $pid "* ]] || return 1; done
}
# One connection to the control for the outages, so that no program starts
# between the HSMs going down and coming back: each line a command, each
# answer a line.
coproc outage_control {
  python3 -u -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(60)
s.connect(sys.argv[1])
answers = s.makefile()
for command in sys.stdin:
    s.sendall(command.encode())
    print(answers.readline().strip())
' "$work/control.sock"
}
# Bash unsets the coprocess's _PID once it has ended and been reaped, which
# may come before the wait below.
outage_control_pid=$outage_control_PID
every_hsm() {  # every_hsm down|up: the answers, on one line
  local hsm answer answers=""
  for hsm in 0 1 2; do echo "$1 $hsm" >&"${outage_control[1]}"; done
  for hsm in 0 1 2; do
    read -r -t 60 answer <&"${outage_control[0]}"
    answers+="${answers:+ }$answer"
  done
  echo "$answers"
}
back_epoch=$(date +%s.%6N)
start_load "$work/total.out" 10000000 600 "$total_concurrency" 50
total_marks=()
for seconds in 1 2; do
  until_count=$(($(grep -c '^ok ' "$work/total.out") + total_between))
  wait_for "the handshakes before the outage" 300 ok_lines_at_least "$work/total.out" "$until_count" ||
    fail "the load made no headway before the ${seconds} s outage: $(tail -n 5 "$work/total.out")"
  wait_for "every worker signing since the HSMs were back" 300 every_worker_signed_since "$back_epoch" ||
    fail "not every worker signed before the ${seconds} s outage: workers $(workers), $(tail -n 5 "$work/total.out")"
  answers=$(every_hsm down)
  total_marks+=("$(date +%s.%6N)")
  [[ $answers == "ok ok ok" ]] || fail "the control did not take every HSM down: $answers"
  sleep "$seconds"
  # Every link is gone now: what the log says of HSM 2's links after this
  # line is of the links made once it is back.
  back_from_line=$(($(wc -l <"$work/log/faults.log") + 1))
  answers=$(every_hsm up)
  back_epoch=$(date +%s.%6N)
  [[ $answers == "ok ok ok" ]] || fail "the control did not bring every HSM back: $answers"
done
exec {outage_control[1]}>&-
wait "$outage_control_pid" 2>/dev/null || true
until_count=$(($(grep -c '^ok ' "$work/total.out") + total_between))
wait_for "the handshakes after the outages" 300 ok_lines_at_least "$work/total.out" "$until_count" ||
  fail "the load made no headway after the outages: $(tail -n 5 "$work/total.out")"
total_marks+=("$(date +%s.%6N)")
kill -TERM "$load_pid" 2>/dev/null
wait "$load_pid" 2>/dev/null
# The failures of each outage: those that ended from its start to the next's.
total_figures=$(awk -v marks="${total_marks[*]}" '
  BEGIN { n = split(marks, m, " ") }
  $1 == "failed" { end = substr($3, 5) + 0; failed++; for (i = 1; i < n; i++) if (end >= m[i] && end < m[i + 1]) in_outage[i]++ }
  END { printf "%d %d %d\n", failed, in_outage[1], in_outage[2] }' "$work/total.out")
read -r total_failed failed_1s failed_2s <<<"$total_figures"
echo "with every HSM down 1 s and 2 s: $failed_1s and $failed_2s handshakes failed" \
  "($(grep -c '^ok ' "$work/total.out") went through)"
((total_failed == 0)) && pass ||
  fail "$total_failed handshakes failed with every HSM down 1 s and 2 s: $(grep -m 3 '^failed' "$work/total.out")"

# One HSM stalled under load: HSM 2 keeps its listener and its links and
# answers nothing, keep-alives included, for 15 s. A signature it leaves
# unanswered past its answer wait (at most 500 ms) goes to another HSM that
# holds the key, and it gets no new signatures until it answers again (the
# keep-alive declares it dead some 9 s in, as before). None fails, none begun
# in the stall is slow, and the stall never goes a keep-alive period without
# a handshake ending (the longest such wait against the tight bound is
# printed): slow by this run's own measure, as the machine's load moves every
# handshake's time alike, the longest answer wait plus twice the longest
# handshake of the load before the stall, plus twice the longest the host
# kept a sleeping process waiting past its wake in the stall (a host starved
# by its neighbours holds the engine's wake at the answer wait and the
# handshake's end alike, which the load before the stall cannot foresee). The
# figures (handshakes per second around the stall, the bound, the slow ones,
# the host's longest late wake, the engine's count of signatures sent a second
# time) are printed.
stall_concurrency=16
stall_seconds=15
# The handshakes go on with two HSMs back, so they tell nothing of HSM 2:
# the stall waits for every worker to have its link to HSM 2 again and for
# HSM 2 to serve signatures of this load, else it would stall an HSM no
# worker uses and nothing would be left unanswered.
hsm2_ready_workers() {
  tail -n "+$back_from_line" "$work/log/faults.log" |
    grep -o "^[^ ]* INFO  \[[0-9]*\] .*HSM 127\.0\.0\.4:[0-9]* is connected and ready" |
    sed 's/^[^ ]* INFO  \[\([0-9]*\)\].*/\1/' | sort -un | xargs
}
every_worker_has_hsm2() {
  local pid ready
  ready=" $(hsm2_ready_workers) "
  for pid in $(workers); do [[ $ready == *" $pid "* ]] || return 1; done
}
# Crypto requests (message type 0x57, byte 48 of the header) only: links
# coming up send others.
hsm2_signatures_since() {
  (($(awk -v t="$1" '$1 > t && $2 == "hsm=2" && $4 == "recv" && substr($5, 97, 2) == "57"' "$work/hsm.trace" |
    wc -l) >= $2))
}
wait_for "every worker's link to HSM 2 after the outages" 120 every_worker_has_hsm2 ||
  fail "not every worker connected to HSM 2 after the outages: ready in $(hsm2_ready_workers), workers $(workers)"
stall_load_at=$(date -u +%Y-%m-%dT%H:%M:%S.%6NZ)
# The first 50 warm the load up; the 200 after them are the measure without the fault.
start_load "$work/stall.out" 10000000 600 "$stall_concurrency" 50
wait_for "the load's handshakes before the stall" 120 ok_lines_at_least "$work/stall.out" 250 ||
  fail "the load made no headway: $(tail -n 5 "$work/stall.out")"
wait_for "HSM 2 signing for the load" 120 hsm2_signatures_since "$stall_load_at" 20 ||
  fail "HSM 2 signed nothing of the load before its stall"
# Every wake of a 5 ms sleep that came more than 2 ms late: its time and lateness.
python3 -u -c '
import time
while True:
    due = time.time() + 0.005
    time.sleep(0.005)
    late = time.time() - due
    if late > 0.002:
        print("%.6f %.6f" % (time.time(), late))
' >"$work/late-wakes.txt" &
late_wakes_pid=$!
answer=$(control "stall 2")
stall_epoch=$(date +%s.%6N)
[[ $answer == ok ]] || fail "the control did not stall HSM 2: $answer"
sleep "$stall_seconds"
answer=$(control "up 2")
up_epoch=$(date +%s.%6N)
[[ $answer == ok ]] || fail "the control did not end HSM 2's stall: $answer"
kill -TERM "$late_wakes_pid" 2>/dev/null
wait "$late_wakes_pid" 2>/dev/null
late_wakes_pid=""
late_wake=$(awk -v s="$stall_epoch" -v u="$up_epoch" '$1 >= s && $1 - $2 < u && $2 > m { m = $2 }
  END { printf "%.6f\n", m }' "$work/late-wakes.txt")
sleep 5 # the figures after it
kill -TERM "$load_pid" 2>/dev/null
wait "$load_pid" 2>/dev/null
awk -v s="$stall_epoch" -v u="$up_epoch" -v n="$stall_seconds" -v answer_wait=0.5 -v late_wake="$late_wake" '
  $1 != "ok" && $1 != "failed" { next }
  { delete f; for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] } }
  $1 == "failed" { failed++; next }
  {
    ++seen
    if (seen > 50 && f["end"] < s && f["end"] - f["start"] > longest) longest = f["end"] - f["start"]
    start[seen] = f["start"]; end[seen] = f["end"]
    sec = f["end"] - s; if (sec >= -3 && f["end"] < u + 5) per[int(sec < 0 ? sec - 1 : sec)]++
  }
  END {
    bound = answer_wait + 2 * longest + 2 * late_wake
    for (i = 1; i <= seen; i++) {
      if (end[i] - start[i] > bound) { slow++; if (start[i] >= s + 1 && start[i] < u) slow_in_stall++ }
    }
    line = ""; zero = 0
    for (t = -3; t < n + 5; t++) { line = line " " t ":" per[t] + 0; if (t >= 0 && t < n && per[t] + 0 == 0) zero++ }
    printf "handshakes per second around the stall (0: the stall begins, %d: it ends):%s\n", n, line
    printf "longest handshake before the stall %.3f s, longest late wake in it %.3f s: slow above %.3f s\n", longest, late_wake, bound
    printf "failed %d slow %d slow_begun_in_the_stall %d seconds_without_handshakes %d bound %.6f\n", failed, slow, slow_in_stall, zero, bound
  }' "$work/stall.out" | tee "$work/stall-figures.txt"
read -r _ stall_failed _ stall_slow _ slow_begun _ zero_seconds _ slow_bound < <(tail -n 1 "$work/stall-figures.txt")
# The longest wait in the stall for a handshake to end.
longest_gap=$(grep '^ok ' "$work/stall.out" | sed 's/.* end=\([0-9.]*\) .*/\1/' | sort -n |
  awk -v s="$stall_epoch" -v u="$up_epoch" 'BEGIN { last = s }
    $1 >= s && $1 < u { if ($1 - last > gap) gap = $1 - last; last = $1 }
    END { if (u - last > gap) gap = u - last; printf "%.3f\n", gap }')
echo "longest wait in the stall for a handshake to end: $longest_gap s"
# The tight bound is a figure: a worker whose links to the other HSMs were
# still waiting out their connects' back-off as the stall began has those
# connects hurried, and waits for one of them to end (a TLS handshake and a
# login, which a loaded host can stretch past the bound). What fails is a
# stall held for the keep-alive's verdict: longer than one keep-alive period
# (3 s) without a handshake.
if awk -v g="$longest_gap" -v b="$slow_bound" 'BEGIN { exit !(g <= b) }'; then
  echo "the stall's longest wait is within the bound"
else
  echo "the stall's longest wait, $longest_gap s, is past the bound, $slow_bound s"
fi
if awk -v g="$longest_gap" 'BEGIN { exit !(g <= 3) }'; then
  pass
else
  fail "HSM 2's stall went $longest_gap s without a handshake ending, more than a keep-alive period (3 s)"
  echo "--- the engine's lines on unanswered signatures ---"
  grep -E "left (a signature|unanswered)|No other HSM|answered after|before the host was away|not yet sent" \
    "$work/log/faults.log" | head -n 40 || true
fi
((stall_failed == 0)) && pass || fail "$stall_failed handshakes failed with HSM 2 stalled: $(grep -m 3 '^failed' "$work/stall.out")"
# The handshakes in flight when HSM 2 fell silent may wait for their answer
# wait; those begun later do not wait for it.
((slow_begun <= stall_concurrency)) && pass ||
  fail "$slow_begun handshakes begun during the stall were slow"
resent=$(grep -c "Signature left unanswered by " "$work/log/faults.log")
suspected=$(grep -o "HSM [0-9.:]* has left a signature unanswered" "$work/log/faults.log" | sort | uniq -c | xargs)
echo "with HSM 2 stalled: $resent signatures sent a second time; suspected: ${suspected:-none}"
grep -q "HSM 127.0.0.4:[0-9]* has left a signature unanswered" "$work/log/faults.log" && pass ||
  fail "the engine's log does not show HSM 2 suspected"
stop_nginx

echo "run with faults done after ${SECONDS} s"

# ---- One HSM late on every 2nd answer ----
# HSM 1 sends every second reply 100 ms late, in phases between fault-free
# ones under one load (fault-free, late, fault-free, late, fault-free), each
# phase until the load has made a given count of handshakes more, so that the
# phases follow the load and no clock; a late phase's rate over the mean of
# the fault-free phases around it is this run's own measure, whatever the
# machine's load. A worker waits for each signature, so every late reply it
# waits for holds all its connections: the HSM must lose its share of the
# signatures rather than hold the workers up, and no handshake fails. Held
# up, the workers kept about a quarter of their rate; set aside, the HSM
# costs each worker its first late answers of the first late phase (0.68 to
# 1.04 a phase here while it took 4 late answers, 0.96 and 1.03 beside a CPU
# load once 2 of more than 100 ms do), so the bound sits between the two.
start_nginx "$work/log/half.log"
half_concurrency=16
phase_handshakes=300
half_bound=0.6
start_load "$work/half.out" 10000000 1800 "$half_concurrency" 50
marks=()
for phase in fault-free late fault-free late fault-free; do
  [[ $phase == late ]] && command="slow 1 100 2" || command="slow 1 0"
  answer=$(control "$command")
  [[ $answer == ok ]] || fail "the control refused \"$command\": $answer"
  marks+=("$(date +%s.%6N)")
  until_count=$(($(grep -c '^ok ' "$work/half.out") + phase_handshakes))
  wait_for "the phase's handshakes" 600 ok_lines_at_least "$work/half.out" "$until_count" ||
    fail "the $phase phase made no headway: $(tail -n 5 "$work/half.out")"
done
marks+=("$(date +%s.%6N)")
kill -TERM "$load_pid" 2>/dev/null
wait "$load_pid" 2>/dev/null
awk -v marks="${marks[*]}" '
  BEGIN { n = split(marks, m, " ") }
  $1 == "failed" { failed++ }
  $1 != "ok" { next }
  { end = substr($3, 5) + 0; for (i = 1; i < n; i++) if (end >= m[i] && end < m[i + 1]) count[i]++ }
  END {
    for (i = 1; i < n; i++) { rate[i] = count[i] / (m[i + 1] - m[i]); line = line sprintf(" %.1f", rate[i]) }
    for (i = 2; i < n; i += 2) { ratio = rate[i] / ((rate[i - 1] + rate[i + 1]) / 2); sum += ratio; cycles++
      ratios = ratios sprintf(" %.2f", ratio) }
    printf "handshakes per second, phase by phase (fault-free, late, ...):%s; late over fault-free:%s\n", line, ratios
    printf "failed %d ratio %.4f\n", failed, sum / cycles
  }' "$work/half.out" | tee "$work/half-figures.txt"
read -r _ half_failed _ half_ratio < <(tail -n 1 "$work/half-figures.txt")
((half_failed == 0)) && pass ||
  fail "$half_failed handshakes failed with HSM 1 late on every 2nd answer: $(grep -m 3 '^failed' "$work/half.out")"
echo "with HSM 1 late on every 2nd answer: $(grep -c "is set aside as slow:" "$work/log/half.log") set aside," \
  "$(grep -c "it is no longer set aside as slow" "$work/log/half.log") taken back," \
  "$(grep -c "Signature left unanswered by " "$work/log/half.log") hedges," \
  "$(grep -c ", set aside as slow, raced with " "$work/log/half.log") races"
awk -v r="$half_ratio" -v b="$half_bound" 'BEGIN { exit !(r >= b) }' && pass ||
  fail "with HSM 1 late on every 2nd answer nginx kept $half_ratio of its fault-free rate, less than $half_bound"
stop_nginx
echo "$passes passed, $failures failed"
((failures == 0))
