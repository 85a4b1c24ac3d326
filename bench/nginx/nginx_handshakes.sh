#!/usr/bin/env bash
# TLS handshakes per second of the system's nginx (4 workers) signing with an
# HSM key against a software key: an RSA-2048 key generated on three
# simulated HSMs and the simulator's P-256 key, served by an nginx that loads
# the engine through OPENSSL_CONF, and an RSA-2048 and a P-256 key made with
# openssl genpkey, served by a second nginx on the same CPUs without it (the
# engine, made the default for RSA and EC keys, signs with no software RSA
# key); every certificate is issued by one test CA. handshake_load drives each
# server in turn (full handshakes, no resumption, the certificate and so the
# signature verified, one small GET each), software then HSM, stretch after
# stretch, and the table gives the medians.
#
#   nginx_handshakes.sh ENGINE_SO SIMULATOR HANDSHAKE_LOAD [MARKDOWN_FILE]
#
# MARKDOWN_FILE, when given, receives the table and how it was measured
# (scripts/bench.sh nginx puts it in bench/RESULTS.md). Where the machine has
# 15 CPUs or more, nginx runs on CPUs 6-9, the simulator on 10-12 and the
# load client on the other eight, since a full handshake costs the client as
# much CPU as the server (NGINX_BENCH_NGINX_CPUS, NGINX_BENCH_CLIENT_CPUS,
# NGINX_BENCH_SIM_CPUS override). NGINX_BENCH_SECONDS sets each stretch's time
# (default 5), NGINX_BENCH_STRETCHES the stretches per key and server (default
# 5), NGINX_BENCH_CONNECTIONS the connections in flight (default "16 64"),
# NGINX_BENCH_TLS the versions (default "1.3 1.2"). Exits non-zero when a
# handshake failed or the set-up did.
#
# NGINX_BENCH_SLOW=1 measures instead what one HSM of three that answers late
# costs the HSM keys' nginx: 8 RSA and 8 P-256 clients at once
# (NGINX_BENCH_SLOW_CLIENTS, TLS NGINX_BENCH_SLOW_TLS, default 1.3) through
# phases of NGINX_BENCH_SLOW_SECONDS each (default 3), form by form: fault-free
# phases of a second until the engine's log shows no worker holding an HSM
# set aside (so each form starts from a taken-back HSM), a fault-free phase,
# then NGINX_BENCH_SLOW_CYCLES cycles (default 4) of the form (HSM 1 late
# through the simulator's control socket), each followed by a fault-free
# phase. A form's ratio is its phase's handshakes per second over the mean of
# the fault-free phases around it, averaged over the cycles; the engine's log
# gives, per phase, the signatures sent a second time (hedges, races), HSM 1's
# set-asides and take-backs, and suspicions of a healthy HSM.
set -uo pipefail
library="$1"
simulator="$2"
load="$3"
markdown="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tests/common/engine_host_files.sh"

seconds=${NGINX_BENCH_SECONDS:-5}
stretches=${NGINX_BENCH_STRETCHES:-5}
connections=${NGINX_BENCH_CONNECTIONS:-16 64}
versions=${NGINX_BENCH_TLS:-1.3 1.2}
nginx_cpus=${NGINX_BENCH_NGINX_CPUS:-6-9}
client_cpus=${NGINX_BENCH_CLIENT_CPUS:-0-5,13,14}
sim_cpus=${NGINX_BENCH_SIM_CPUS:-10-12}
nginx_pin=()
client_pin=()
sim_pin=()
if [[ $(nproc) -ge 15 ]] && command -v taskset >/dev/null; then
  nginx_pin=(taskset -c "$nginx_cpus")
  client_pin=(taskset -c "$client_cpus")
  sim_pin=(taskset -c "$sim_cpus")
else
  nginx_cpus=any client_cpus=any sim_cpus=any
fi

abort() {
  echo "nginx_handshakes.sh: $*" >&2
  exit 1
}
nginx_bin=$(system_nginx) || abort "nginx is not installed (scripts/install-deps.sh installs nginx-light)"

make_scratch work
chmod 0755 "$work"
if [[ $(id -u) -eq 0 ]]; then
  worker_user=nobody worker_group=nogroup user_line="user nobody nogroup;"
else
  worker_user=$(id -un) worker_group=$(id -gn) user_line=""
fi
simulator_pid=""
masters=()
cleanup() {
  local pid
  for pid in "${masters[@]}"; do end_process "$pid"; done
  [[ -z "$simulator_pid" ]] || end_process "$simulator_pid"
  [[ -n ${NGINX_BENCH_KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
load_before=$(uptime)

slow=${NGINX_BENCH_SLOW:-}
sim_options=()
[[ -z $slow ]] || sim_options=(--control "$work/control.sock")
start_hsm_simulators "$work" "${sim_pin[@]}" "$simulator" "${sim_options[@]}" ||
  abort "the simulator did not start its three HSMs"
install_engine_files "$work" "$worker_group" || abort "cannot give the client key to group $worker_group"
mkdir -m 0755 "$work/log"
engine_log="$work/log/engine.log"
install -o "$worker_user" -g "$worker_group" -m 0640 /dev/null "$engine_log"
engine_config="$work/etc/quillon-dyn.cfg"
write_engine_cluster_config "$engine_config" "$work" "$servers" "$engine_log"
write_engine_openssl_cnf "$work/openssl.cnf" "$library"
export QUILLON_CONFIG_FILENAME="$engine_config" QUILLON_PIN=web_user:web-pass
with_engine() { env OPENSSL_CONF="$work/openssl.cnf" "$@"; }
make_hsm_server_keys "$work" "nginx bench CA" || abort "the HSM keys and certificates were not made"

# The software keys, under the same CA as the HSM keys' certificates.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa-soft-key.pem" 2>/dev/null &&
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ec-soft-key.pem" 2>/dev/null ||
  abort "openssl genpkey made no software key"
for kind in rsa ec; do
  printf 'subjectAltName=DNS:%s-soft.test\n' "$kind" >"$work/$kind-soft.ext"
  openssl req -new -key "$work/$kind-soft-key.pem" -subj "/CN=$kind-soft.test" -out "$work/$kind-soft.csr" &&
    openssl x509 -req -in "$work/$kind-soft.csr" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" -CAcreateserial \
      -days 2 -extfile "$work/$kind-soft.ext" -out "$work/$kind-soft-cert.pem" 2>/dev/null ||
    abort "the test CA did not issue the $kind software certificate"
done
chmod 0644 "$work"/*.pem

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# One server block per key; its name is its certificate's.
declare -A port name
for server in rsa-hsm ec-hsm rsa-soft ec-soft; do port[$server]=$(free_port); done
name[rsa-hsm]=rsa.test name[ec-hsm]=ec.test name[rsa-soft]=rsa-soft.test name[ec-soft]=ec-soft.test
server_block() {  # server_block SERVER CERT KEY
  cat <<CONF
  server {
    listen 127.0.0.1:${port[$1]} ssl reuseport backlog=4096;
    server_name ${name[$1]};
    ssl_certificate $2;
    ssl_certificate_key $3;
    location / { return 200 "ok\n"; }
  }
CONF
}
# write_nginx_conf DIR SERVER...: an nginx of 4 workers in DIR serving the
# servers' blocks.
write_nginx_conf() {
  local dir=$1 server
  shift
  mkdir -m 0755 "$dir" "$dir/temp"
  {
    cat <<CONF
$user_line
worker_processes 4;
pid $dir/nginx.pid;
error_log $dir/error.log error;
# nginx clears its workers' environment: the engine reads these two there.
env QUILLON_PIN;
env QUILLON_CONFIG_FILENAME;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_ciphers ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256;
  ssl_session_cache off;
  ssl_session_tickets off;
CONF
    for server in "$@"; do
      local kind=${server%%-*} cert key
      if [[ $server == *-hsm ]]; then
        cert="$work/$kind-cert.pem" key="$work/$kind-key.pem"
      else
        cert="$work/$kind-soft-cert.pem" key="$work/$kind-soft-key.pem"
      fi
      cat <<CONF
  server {
    listen 127.0.0.1:${port[$server]} ssl reuseport backlog=4096;
    server_name ${name[$server]};
    ssl_certificate $cert;
    ssl_certificate_key $key;
    location / { return 200 "ok\n"; }
  }
CONF
    done
    echo "}"
  } >"$dir/nginx.conf"
}

# start_nginx DIR [ENV...]: starts the nginx of DIR (with the environment
# ENV) on nginx's CPUs and waits for its four workers; sets master_pid.
start_nginx() {
  local dir=$1 deadline=$((SECONDS + 120))
  shift
  # env and taskset replace themselves with nginx, which leaves the master's pid in $!.
  env "$@" "${nginx_pin[@]}" "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -g "daemon off;" </dev/null \
    >"$dir/stdout.log" 2>&1 &
  master_pid=$!
  masters+=("$master_pid")
  until [[ -s "$dir/nginx.pid" ]] && (($(wc -w <<<"$(workers_of "$master_pid")") == 4)); do
    ((SECONDS < deadline)) && kill -0 "$master_pid" 2>/dev/null ||
      abort "nginx did not start four workers: $(tail -n 20 "$dir/error.log" "$dir/stdout.log" 2>&1)"
    sleep 0.1
  done
}
workers_of() { ps -o pid= --ppid "$1" 2>/dev/null | xargs; }

# Two of them on the same CPUs, run in turn: the engine's, whose OpenSSL
# hands every RSA and EC key to the engine (which signs with no software RSA
# key), and a plain one for the software keys.
write_nginx_conf "$work/nginx-hsm" rsa-hsm ec-hsm
write_nginx_conf "$work/nginx-soft" rsa-soft ec-soft
start_nginx "$work/nginx-hsm" OPENSSL_CONF="$work/openssl.cnf"
declare -A workers
workers[hsm]=$(workers_of "$master_pid")
start_nginx "$work/nginx-soft"
workers[soft]=$(workers_of "$master_pid")

# cpu_ticks PID...: the user and system time the processes have used, in clock ticks.
cpu_ticks() {
  local pid total=0 fields
  for pid in "$@"; do
    # The fields after the command name's closing parenthesis: utime and stime are the 12th and 13th.
    fields=$(sed 's/.*) //' "/proc/$pid/stat") || abort "process $pid is gone"
    total=$((total + $(awk '{ print $12 + $13 }' <<<"$fields")))
  done
  echo "$total"
}
tick_us=$(awk -v t="$(getconf CLK_TCK)" 'BEGIN { print 1e6 / t }')

# run SERVER TLS CONNECTIONS SECONDS [FILE]: one stretch of handshakes; appends
# "server tls connections per_s worker_us sim_us client_us" to FILE (default
# figures.txt) and prints it.
run() {
  local server=$1 tls=$2 conns=$3 time=$4 file=${5:-$work/figures.txt} w0 s0 w1 s1 out
  local nginx_workers=${workers[${server##*-}]}
  # shellcheck disable=SC2086
  w0=$(cpu_ticks $nginx_workers)
  s0=$(cpu_ticks "$simulator_pid")
  out=$("${client_pin[@]}" "$load" --port "${port[$server]}" --server-name "${name[$server]}" --ca "$work/ca.pem" \
    --tls "$tls" --connections "$conns" --seconds "$time" 2>&1) ||
    abort "handshakes with the $server server failed (TLS $tls, $conns connections): $out"
  # shellcheck disable=SC2086
  w1=$(cpu_ticks $nginx_workers)
  s1=$(cpu_ticks "$simulator_pid")
  awk -v s="$server" -v t="$tls" -v c="$conns" -v w=$((w1 - w0)) -v m=$((s1 - s0)) -v u="$tick_us" '
    $1 == "handshakes" { n = $2; printf "%s %s %s %.1f %.1f %.1f %.1f\n", s, t, c, $8, w * u / n, m * u / n, $10 * 1e6 / n }' \
    <<<"$out" | tee -a "$file"
}

[[ -z $slow ]] || {
  source "$here/nginx_slow_phases.sh"
  exit
}

echo "== nginx workers ${workers[hsm]} (HSM keys) and ${workers[soft]} (software keys) on CPUs $nginx_cpus;" \
  "the load on CPUs $client_cpus, the simulator on $sim_cpus"
echo "== server tls connections handshakes/s worker_cpu_us/handshake simulator_cpu_us/handshake client_cpu_us/handshake"
: >"$work/figures.txt"
for tls in $versions; do
  for conns in $connections; do
    for key in rsa ec; do
      # A short warm-up of both, then software and HSM in turn.
      run "$key-soft" "$tls" "$conns" 1 "$work/warm-up.txt" >/dev/null
      run "$key-hsm" "$tls" "$conns" 1 "$work/warm-up.txt" >/dev/null
      for ((i = 0; i < stretches; i++)); do
        run "$key-soft" "$tls" "$conns" "$seconds"
        run "$key-hsm" "$tls" "$conns" "$seconds"
      done
    done
  done
done
load_after=$(uptime)
faults=$(grep -cE '^[^ ]+ (ERROR|WARN) ' "$engine_log")
resent=$(grep -c "Signature left unanswered by " "$engine_log")

# median SERVER TLS CONNECTIONS FIELD: the median of one figure over the stretches.
median() {
  awk -v s="$1" -v t="$2" -v c="$3" -v f="$4" '$1 == s && $2 == t && $3 == c { print $f }' "$work/figures.txt" |
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
      else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
fmt() { awk -v a="$1" -v d="${2:-0}" 'BEGIN { if (a == "-") print "-"; else printf "%.*f", d, a }'; }
# cpus RATE US: the CPUs busy at RATE per second costing US each.
cpus() { awk -v r="$1" -v u="$2" 'BEGIN { if (r == "-" || u == "-") print "-"; else printf "%.1f", r * u / 1e6 }'; }
table() {
  echo "| key | TLS | connections in flight | handshakes/s, software key | HSM key | HSM / software |" \
    "nginx workers' CPU us / handshake, software | HSM | simulator CPU us / handshake, HSM |" \
    "load client CPU us / handshake, software / HSM | CPUs busy, software: workers / client |" \
    "HSM: workers / simulator / client |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  local tls conns key label soft hsm
  for tls in $versions; do
    for conns in $connections; do
      for key in rsa ec; do
        [[ $key == rsa ]] && label=RSA-2048 || label=P-256
        soft=$(median "$key-soft" "$tls" "$conns" 4)
        hsm=$(median "$key-hsm" "$tls" "$conns" 4)
        echo "| $label | $tls | $conns | $(fmt "$soft") | $(fmt "$hsm") |" \
          "$(awk -v a="$hsm" -v b="$soft" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }') |" \
          "$(fmt "$(median "$key-soft" "$tls" "$conns" 5)") | $(fmt "$(median "$key-hsm" "$tls" "$conns" 5)") |" \
          "$(fmt "$(median "$key-hsm" "$tls" "$conns" 6)") |" \
          "$(fmt "$(median "$key-soft" "$tls" "$conns" 7)") / $(fmt "$(median "$key-hsm" "$tls" "$conns" 7)") |" \
          "$(cpus "$soft" "$(median "$key-soft" "$tls" "$conns" 5)") / $(cpus "$soft" "$(median "$key-soft" "$tls" "$conns" 7)") |" \
          "$(cpus "$hsm" "$(median "$key-hsm" "$tls" "$conns" 5)") / $(cpus "$hsm" "$(median "$key-hsm" "$tls" "$conns" 6)") /" \
          "$(cpus "$hsm" "$(median "$key-hsm" "$tls" "$conns" 7)") |"
      done
    done
  done
}

{
  echo "Written by \`bash scripts/bench.sh nginx\` ($(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?')$(
    git -C "$here/../.." diff --quiet HEAD -- src tools 2>/dev/null || echo ' with changes to src or tools'))" \
    "on $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores. The system's nginx ($("$nginx_bin" -v 2>&1 | sed 's/.*: //'))," \
    "4 workers, loads the engine through OPENSSL_CONF and serves an RSA-2048 key generated on the HSMs and the" \
    "simulator's P-256 key; a second nginx, 4 workers without the engine, serves an RSA-2048 and a P-256 key made" \
    "with \`openssl genpkey\` (the engine, the default for RSA and EC keys, signs with no software RSA key);" \
    "both on CPUs $nginx_cpus, each certificate from one test CA. Three simulated HSMs on CPUs $sim_cpus, each signing" \
    "on a thread of its own. The load (bench/nginx/handshake_load, on CPUs $client_cpus) makes full handshakes," \
    "each on a new TCP connection without session resumption, verifies the server's certificate against the CA" \
    "(so a bad signature is a failed handshake; none failed), sends one GET and closes. For each key kind, TLS" \
    "version and count of connections: a 1 s warm-up of each, then the software and the HSM key's server in turn," \
    "${stretches} stretches of ${seconds} s each; the figures are the medians of the stretches. TLS 1.3 signs with" \
    "RSA-PSS, TLS 1.2 with PKCS#1 v1.5 (ECDHE-RSA) or ECDSA. CPU per handshake: the four workers' user and" \
    "system time (/proc/PID/stat) over the stretch, the simulator's likewise, the client's from getrusage; CPUs" \
    "busy is the handshakes/s times that CPU per handshake (the workers had CPUs $nginx_cpus, the client $client_cpus)."
  echo
  echo "Load on the machine (uptime) before: \`${load_before# }\`; after: \`${load_after# }\`. The machine is" \
    "shared: the rates move with its load; the two keys run side by side, stretch after stretch, so that each" \
    "sees the load the other does. A worker waits for each signature the engine makes, so with an HSM key at" \
    "most four signatures are in flight however many connections are, and the HSM key's rate follows its" \
    "signatures' latency, which a loaded machine lengthens; the CPUs busy show which side was the bound." \
    "The engine's log: ${faults} ERROR or WARN lines, ${resent} signatures sent a second time."
  echo
  table
  echo
  echo "Every stretch (server, TLS, connections, handshakes/s, worker CPU us, simulator CPU us, client CPU us per handshake):"
  echo
  echo '```'
  cat "$work/figures.txt"
  echo '```'
} >"$work/section.md"
echo
cat "$work/section.md"
[[ -z $markdown ]] || cp "$work/section.md" "$markdown"
((faults == 0)) || abort "the engine logged ${faults} ERROR or WARN lines: $(grep -m 3 -E '^[^ ]+ (ERROR|WARN) ' "$engine_log")"
