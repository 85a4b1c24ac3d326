#!/usr/bin/env bash
# A real TLS server signing with HSM keys: the system's Apache httpd (the
# packaged /usr/sbin/apache2, with a configuration of the test's own in a
# scratch folder) with mod_ssl and `SSLCryptoDevice quillon`, in front of three
# simulated HSMs on loopback, its children running as an unprivileged user. One
# virtual host signs with an RSA-2048 key the HSMs generate, one with their
# P-256 key; every handshake is verified against the test CA by the nginx
# test's client (the key files hold references, so a signature made in
# software would not verify), and each response's body is the pid of the child
# that answered (mod_lua reads it), so the script knows who signed.
#
# Two servers, one per MPM and per way to load the engine:
#   - the event MPM, the engine found by its id in a folder that
#     OPENSSL_ENGINES names (a quillon.so linked to the built library);
#   - the prefork MPM, the engine loaded by the openssl.cnf section of
#     OPENSSL_CONF.
# Each: TLS 1.3 and 1.2 handshakes on both keys until every child has signed,
# `apache2 -k graceful` and the new children sign, then stops under load
# (`apache2 -k stop` while clients make handshakes), the first on that server
# and more on new starts. After each stop: no "exit signal" line for a child
# in Apache's error log, and no child alive once the master has ended; under
# the event MPM no child left for SIGKILL either (prefork's own SIGTERM handler
# may deadlock in the allocator, the engine aside: those are counted and
# printed). In the end the engine's log holds no ERROR or WARN line.
#
# In a network namespace of its own (ctest runs it so,
# quillon_add_test_in_network_namespace): Apache listens on ports the script
# picks, which another run may not take meanwhile.
#
#   apache_test.sh ENGINE_SO SIMULATOR
# QUILLON_ENGINE_PRELOAD (set by the build for a sanitized engine) is preloaded
# into apache2, the only uninstrumented program here that loads the engine.
# QUILLON_APACHE_STOPS sets how many stops under load each MPM gets (3).
set -uo pipefail
library=$(realpath "$1")
simulator="$2"
here="$(cd "$(dirname "$0")" && pwd)"
client="$here/../nginx/tls_client.py"
source "$here/../../common/engine_host_files.sh"
stops_per_mpm=${QUILLON_APACHE_STOPS:-3}

apache_bin=/usr/sbin/apache2
modules=/usr/lib/apache2/modules
[[ -x $apache_bin && -f $modules/mod_ssl.so ]] ||
  abort "Apache httpd is not installed (scripts/install-deps.sh installs apache2)"

# Everything the children read lives under a folder they may enter; the
# client key is theirs to read through the group only.
make_scratch work
chmod 0755 "$work"
# Root of the machine, not of a user namespace (the one a test's network
# namespace comes in when not run as root), where no other user is mapped.
if [[ $(id -u) -eq 0 && $(awk '$1 == 0 { print $2 }' /proc/self/uid_map) == 0 ]]; then
  child_user=nobody
  child_group=nogroup
  user_lines="User $child_user
Group $child_group"
elif [[ $(id -u) -ne 0 ]]; then
  # Not root: Apache changes no user, the children run as this one.
  child_user=$(id -un)
  child_group=$(id -gn)
  user_lines=""
else
  # Root of a user namespace that maps no other user: Apache would change
  # its children to one that does not exist here, and refuses to serve as
  # root.
  echo "apache_test: as root of a user namespace Apache has no user to run its children as; run the test as" \
    "the machine's root or as another user outside a namespace"
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi

simulator_pid=""
master_pid=""
apache_dir=""
load_pid=""
cleanup() {
  [[ -z "$load_pid" ]] || kill -TERM "$load_pid" 2>/dev/null
  [[ -z "$master_pid" ]] || end_process "$master_pid"
  [[ -z "$simulator_pid" ]] || end_process "$simulator_pid"
  if ((failures != 0)) && [[ -n "$apache_dir" && -f "$apache_dir/error.log" ]]; then
    echo "--- the end of Apache's error log ---"
    tail -n 30 "$apache_dir/error.log"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds, at most
# SECONDS long (a bound that only ends a test that would hang).
wait_for() {
  local limit="$1"
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

start_hsm_simulators "$work" "$simulator" || abort "the simulator did not start its three HSMs"
install_engine_files "$work" "$child_group" || abort "cannot give the client key to group $child_group"
mkdir -m 0755 "$work/log"
engine_log="$work/log/engine.log"
engine_config="$work/etc/quillon-dyn.cfg"
write_engine_cluster_config "$engine_config" "$work" "$servers" "$engine_log"
# The master (root) would create a missing log file that the children could
# then not write to. Made theirs beforehand, it takes every process's lines.
install -o "$child_user" -g "$child_group" -m 0640 /dev/null "$engine_log"
export QUILLON_CONFIG_FILENAME="$engine_config" QUILLON_PIN=web_user:web-pass

# The two ways the engine is found by its id.
write_engine_openssl_cnf "$work/openssl.cnf" "$library"
mkdir -m 0755 "$work/engines"
ln -s "$library" "$work/engines/quillon.so"
preload=()
[[ -z "${QUILLON_ENGINE_PRELOAD:-}" ]] || preload=(LD_PRELOAD="$QUILLON_ENGINE_PRELOAD")
# The key generation's openssl command loads the engine as the section says.
with_engine() { env OPENSSL_CONF="$work/openssl.cnf" "${preload[@]}" "$@"; }
make_hsm_server_keys "$work" "Apache test CA" 2>"$work/keys.err" || abort "$(cat "$work/keys.err")"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
rsa_port=$(free_port)
ec_port=$(free_port)
rsa_target="$rsa_port:rsa.test"
ec_target="$ec_port:ec.test"

# The body of every answer: the answering child's pid.
cat >"$work/pid.lua" <<'LUA'
function handle(r)
  local stat = io.open("/proc/self/stat")
  local pid = stat:read("*n")
  stat:close()
  r.content_type = "text/plain"
  r:puts(pid .. "\n")
  return apache2.OK
end
LUA
chmod 0644 "$work/pid.lua"

# write_apache_conf MPM: Apache's configuration for MPM (event or prefork) in
# its own folder, $apache_dir.
write_apache_conf() {
  local mpm="$1" processes
  apache_dir="$work/apache-$mpm"
  mkdir -p -m 0755 "$apache_dir" "$apache_dir/run" "$apache_dir/mutex"
  if [[ $mpm == event ]]; then
    children=2
    # Two children, also after a graceful restart, which starts as many as
    # the spare threads ask for.
    processes="StartServers 2
ServerLimit 2
ThreadsPerChild 8
MinSpareThreads 16
MaxSpareThreads 32
MaxRequestWorkers 16"
  else
    children=4
    processes="StartServers 4
MinSpareServers 4
MaxSpareServers 4
MaxRequestWorkers 4"
  fi
  cat >"$apache_dir/apache2.conf" <<CONF
ServerRoot "$apache_dir"
ServerName apache.test
PidFile "$apache_dir/apache2.pid"
DefaultRuntimeDir "$apache_dir/run"
Mutex file:$apache_dir/mutex default
ErrorLog "$apache_dir/error.log"
LogLevel notice
$user_lines
LoadModule mpm_${mpm}_module $modules/mod_mpm_${mpm}.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule ssl_module $modules/mod_ssl.so
LoadModule lua_module $modules/mod_lua.so
$processes
# Children are long-lived: each starts the engine and logs in at its first
# handshake.
MaxConnectionsPerChild 0
Listen 127.0.0.1:$rsa_port
Listen 127.0.0.1:$ec_port
SSLCryptoDevice quillon
SSLProtocol -all +TLSv1.2 +TLSv1.3
# ECDHE only: an RSA key exchange needs a private decryption, which the
# engine refuses.
SSLCipherSuite ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256
SSLSessionCache none
SSLSessionTickets off
<Location "/">
  Require all granted
</Location>
LuaMapHandler "^/\$" "$work/pid.lua" handle
<VirtualHost 127.0.0.1:$rsa_port>
  ServerName rsa.test
  SSLEngine on
  SSLCertificateFile "$work/rsa-cert.pem"
  SSLCertificateKeyFile "$work/rsa-key.pem"
</VirtualHost>
<VirtualHost 127.0.0.1:$ec_port>
  ServerName ec.test
  SSLEngine on
  SSLCertificateFile "$work/ec-cert.pem"
  SSLCertificateKeyFile "$work/ec-key.pem"
</VirtualHost>
CONF
}

# The environment apache2 runs in, every apache2 command alike (as a system's
# envvars file gives it to each): the engine's configuration and PIN, and how
# OpenSSL finds the engine by its id.
apache_env=()
# apache2 ARGS...: the packaged apache2 on this MPM's configuration.
apache2() { env "${apache_env[@]}" "${preload[@]}" "$apache_bin" -f "$apache_dir/apache2.conf" "$@"; }

children_of() { ps -o pid= --ppid "$1" 2>/dev/null | tr -d ' ' | sort -n | xargs; }
count_words() { wc -w <<<"$1" | tr -d ' '; }
have_children() { # have_children N [EXCLUDED_PIDS]: N children, none of them excluded
  local now pid
  now=$(children_of "$master_pid")
  (($(count_words "$now") == $1)) || return 1
  for pid in ${2:-}; do
    [[ " $now " != *" $pid "* ]] || return 1
  done
}

start_apache() {
  rm -f "$apache_dir/apache2.pid"
  apache2 -k start >>"$apache_dir/start.out" 2>&1 ||
    abort "apache2 -k start failed: $(tail -n 20 "$apache_dir/start.out" "$apache_dir/error.log" 2>&1)"
  wait_for 120 test -s "$apache_dir/apache2.pid" ||
    abort "Apache did not start: $(tail -n 20 "$apache_dir/error.log" 2>&1)"
  master_pid=$(cat "$apache_dir/apache2.pid")
  wait_for 120 have_children "$children" ||
    abort "Apache did not start $children children: $(children_of "$master_pid")"
}


# Stops under load, over all starts of one MPM.
crashed=0
killed=0
left=0
stopped=0
stop_times=()

# stop_under_load TAG: clients make handshakes of both keys, and once 20 went
# through Apache is stopped with `apache2 -k stop`. Then the stop's count: the
# children whose end Apache logged as a signal ("exit signal"), those it had
# to send SIGKILL, and those still alive once the master has ended.
stop_under_load() {
  local tag="$1" out="$work/$1-load.out" before_lines pids pid ended_at
  before_lines=$(wc -l <"$apache_dir/error.log")
  python3 "$client" --ca "$work/ca.pem" --tls 1.3 --target "$rsa_target" --target "$ec_target" --count 100000 \
    --time-limit 300 --concurrency 4 >"$out" 2>&1 &
  load_pid=$!
  wait_for 120 ok_lines_at_least "$out" 20 || fail "$tag: the load made no headway: $(head -n 5 "$out")"
  pids=$(children_of "$master_pid")
  local stop_began=$SECONDS
  apache2 -k stop >>"$apache_dir/stop.out" 2>&1 || fail "$tag: apache2 -k stop: $(tail -n 5 "$apache_dir/stop.out")"
  if ! wait_for 120 eval '! kill -0 "$master_pid" 2>/dev/null'; then
    fail "$tag: the master did not end within 120 s of apache2 -k stop"
    kill -KILL "$master_pid" $pids 2>/dev/null
  fi
  stop_times+=($((SECONDS - stop_began)))
  master_pid=""
  kill -TERM "$load_pid" 2>/dev/null
  wait "$load_pid" 2>/dev/null
  load_pid=""
  local new_lines
  new_lines=$(tail -n +"$((before_lines + 1))" "$apache_dir/error.log")
  local stop_crashed stop_killed stop_left=0
  stop_crashed=$(grep -c "exit signal" <<<"$new_lines")
  stop_killed=$(grep -c "still did not exit, sending a SIGKILL" <<<"$new_lines")
  for pid in $pids; do
    if kill -0 "$pid" 2>/dev/null; then
      stop_left=$((stop_left + 1))
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  ((stop_crashed == 0)) && pass || fail "$tag: $stop_crashed children crashed: $(grep "exit signal" <<<"$new_lines")"
  ((stop_left == 0)) && pass || fail "$tag: $stop_left children were still alive once the master had ended"
  crashed=$((crashed + stop_crashed))
  killed=$((killed + stop_killed))
  left=$((left + stop_left))
  stopped=$((stopped + 1))
}

# run_mpm MPM WAY: one MPM, the engine found by WAY (engines or conf).
run_mpm() {
  local mpm="$1" way="$2" version out port first old renewed stop
  write_apache_conf "$mpm"
  if [[ $way == engines ]]; then
    apache_env=(OPENSSL_ENGINES="$work/engines")
  else
    apache_env=(OPENSSL_CONF="$work/openssl.cnf")
  fi
  crashed=0 killed=0 left=0 stopped=0 stop_times=()
  echo "$mpm MPM, the engine found through ${apache_env[0]%%=*}: set-up done after ${SECONDS} s"

  start_apache
  first=$(children_of "$master_pid")
  for version in 1.3 1.2; do
    out="$work/$mpm-$version.out"
    handshakes "$mpm MPM: TLS $version handshakes until every child signed" "$out" --tls "$version" \
      --target "$rsa_target" --target "$ec_target" --count 400 --time-limit 180 --concurrency 4 \
      --want-pids "${first// /,}"
    for port in "$rsa_port" "$ec_port"; do
      (($(count_ok "$out" "port=$port version=TLSv$version ") > 0)) && pass ||
        fail "$mpm MPM: no TLS $version handshake with the server on port $port"
    done
    if [[ $version == 1.2 ]]; then
      # The suite names the kind of key that signed the key exchange.
      wrong=$(grep -E "^ok .* port=($rsa_port .*cipher=ECDHE-ECDSA-|$ec_port .*cipher=ECDHE-RSA-)" "$out" | head -n 1)
      [[ -z "$wrong" ]] && pass || fail "$mpm MPM: a server signed with the other kind of key: $wrong"
    fi
  done
  for pid in $first; do
    grep -q "^[^ ]* INFO  \[$pid\] .*Successfully logged in" "$engine_log" && pass ||
      fail "$mpm MPM: child $pid did not log its login to the engine's log"
  done

  old=$(children_of "$master_pid")
  apache2 -k graceful >>"$apache_dir/graceful.out" 2>&1 ||
    fail "$mpm MPM: apache2 -k graceful: $(tail -n 5 "$apache_dir/graceful.out")"
  wait_for 120 have_children "$children" "$old" ||
    abort "$mpm MPM: the graceful restart did not replace every child: $(children_of "$master_pid")"
  renewed=$(children_of "$master_pid")
  handshakes "$mpm MPM: the children after a graceful restart sign" "$work/$mpm-graceful.out" --tls 1.3 \
    --target "$rsa_target" --target "$ec_target" --count 400 --time-limit 180 --concurrency 4 \
    --want-pids "${renewed// /,}"

  stop_under_load "$mpm-stop-1"
  for stop in $(seq 2 "$stops_per_mpm"); do
    start_apache
    stop_under_load "$mpm-stop-$stop"
  done
  echo "$mpm MPM: $stopped stops under load: $crashed children crashed, $killed left for SIGKILL," \
    "$left alive after the master ended; the stops took ${stop_times[*]} s"
  if [[ $mpm == event ]]; then
    ((killed == 0)) && pass || fail "event MPM: $killed children were left for SIGKILL at a stop"
  fi
  if grep -q "Error writing to log file" "$apache_dir/error.log"; then
    fail "$mpm MPM: a process could not write the engine's log"
  fi
}

run_mpm event engines
run_mpm prefork conf

if grep -E '^[^ ]+ (ERROR|WARN) ' "$engine_log" >"$work/engine-faults.txt"; then
  fail "the engine's log holds ERROR or WARN lines:"
  cat "$work/engine-faults.txt"
else
  pass
fi
echo "done after ${SECONDS} s"
echo "$passes passed, $failures failed"
((failures == 0))
