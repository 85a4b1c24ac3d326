#!/usr/bin/env bash
# Checks `cmake --install` and the Debian package of a build without touching
# the machine: everything goes into scratch folders (a DESTDIR, cpack's own
# staging), and the check fails when anything appeared under the prefix or in
# the engines folder of the machine itself.
#
#   scripts/check-install.sh [BUILD]      (BUILD: build/ci when not given)
#
#  1. the install into a DESTDIR holds the expected files and no others:
#     bin/configure-dyn, lib/quillon_openssl_engine.so, etc/openssl.cnf
#     (naming that engine), etc/quillon-dyn.cfg (configure-dyn's template),
#     the READMEs, and quillon.so in the engines folder, a link that resolves
#     to the engine inside the DESTDIR;
#  2. an install over changed files under etc/ leaves them as they are;
#  3. the installed programs sign against three simulated HSMs, and the
#     signatures verify without the engine: configure-dyn edits the installed
#     template; `-engine quillon` finds the engine by its id through
#     OPENSSL_ENGINES (the DESTDIR's engines folder), for an EC key the HSMs
#     hold and an RSA key pair they generate; the installed openssl.cnf loads
#     it by its path; Node's crypto.setEngine('quillon') finds it by its id;
#  4. the package (cpack -G DEB) is named and versioned as the project, lists
#     (dpkg-deb -c) exactly the files of 1 under /opt/quillon and the engines
#     folder, depends on what dpkg-shlibdeps found, and marks the two files
#     under etc/ as configuration files.
# Steps 3 and on run in a network namespace of their own (the simulated HSMs
# listen on 127.0.0.2-4 port 2223, where configure-dyn -a points).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/host-program-env.sh"
source "$root/tests/common/engine_host_files.sh"

if [[ "${1:-}" != "--in-namespace" ]]; then
  build=$(cd "${1:-$root/build/ci}" && pwd) || exit 1
  in_network_namespace bash "$0" --in-namespace "$build"
fi
build="$2"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
abort() {
  echo "FAILED: $*"
  exit 1
}

cache="$build/CMakeCache.txt"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$cache")
engines_dir=$(sed -n 's/^QUILLON_OPENSSL_ENGINES_DIR:PATH=//p' "$cache")
version=$(sed -n 's/^project(quillon VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[[ "$prefix" == /opt/quillon ]] || fail "the build installs under '$prefix', not /opt/quillon"
[[ -n "$engines_dir" && -n "$version" ]] || abort "no engines folder in $cache or no version in CMakeLists.txt"
preload=$(engine_preload "$build")

# What is on the machine before: nothing of it may change.
machine_state() { ls -ld /opt/quillon "$engines_dir/quillon.so" 2>&1; }
machine_before=$(machine_state)

make_scratch work
simulator_pid=""
cleanup() {
  [[ -z "$simulator_pid" ]] || end_process "$simulator_pid"
  rm -rf "$work"
}
trap cleanup EXIT
dest="$work/root"

# 1. The install.
DESTDIR="$dest" cmake --install "$build" >"$work/install.log" 2>&1 ||
  abort "cmake --install failed: $(tail -n 20 "$work/install.log")"
expected_files() {
  printf '%s\n' "${prefix#/}/bin/configure-dyn" "${prefix#/}/lib/quillon_openssl_engine.so" \
    "${prefix#/}/etc/openssl.cnf" "${prefix#/}/etc/quillon-dyn.cfg" "${prefix#/}/share/doc/quillon/README.md" \
    "${prefix#/}/share/doc/quillon/engine/README.md" "${prefix#/}/share/doc/quillon/configure/README.md" \
    "${engines_dir#/}/quillon.so" | sort
}
installed=$(cd "$dest" && find . -mindepth 1 ! -type d -printf '%P\n' | sort)
[[ "$installed" == "$(expected_files)" ]] ||
  fail "the install's files are not the expected ones:$(diff <(expected_files) - <<<"$installed" | sed 's/^/  /')"
engine="$dest$prefix/lib/quillon_openssl_engine.so"
[[ -L "$dest$engines_dir/quillon.so" && "$(realpath "$dest$engines_dir/quillon.so")" == "$(realpath "$engine")" ]] ||
  fail "$engines_dir/quillon.so is no link to the engine: $(ls -l "$dest$engines_dir/quillon.so" 2>&1)"
grep -qxF "SO_PATH = $prefix/lib/quillon_openssl_engine.so" "$dest$prefix/etc/openssl.cnf" ||
  fail "the installed openssl.cnf does not load $prefix/lib/quillon_openssl_engine.so"
# The template is the tool's own: what configure-dyn writes for a new file.
"$dest$prefix/bin/configure-dyn" -p "$work/new.cfg" --disable-validate-key-at-init >/dev/null 2>&1 &&
  cmp -s "$work/new.cfg" "$dest$prefix/etc/quillon-dyn.cfg" ||
  fail "the installed quillon-dyn.cfg is not the file configure-dyn starts"

# 2. Files under etc/ are never replaced.
for file in openssl.cnf quillon-dyn.cfg; do
  cp "$dest$prefix/etc/$file" "$work/$file.installed"
  printf '\n# changed by its user\n' >>"$dest$prefix/etc/$file"
  cp "$dest$prefix/etc/$file" "$work/$file.changed"
done
DESTDIR="$dest" cmake --install "$build" >"$work/install-again.log" 2>&1 || abort "the second install failed"
for file in openssl.cnf quillon-dyn.cfg; do
  cmp -s "$work/$file.changed" "$dest$prefix/etc/$file" || fail "the second install replaced etc/$file"
  grep -qF "Keeping: $dest$prefix/etc/$file" "$work/install-again.log" || fail "the second install did not say it kept etc/$file"
  cp "$work/$file.installed" "$dest$prefix/etc/$file"
done

# 3. Signing with the installed files.
start_hsm_simulators "$work" "$build/tools/hsm-simulator/hsm-simulator" --port-base 2223 ||
  abort "the simulator did not start its three HSMs"
config="$work/quillon-dyn.cfg"
cp "$dest$prefix/etc/quillon-dyn.cfg" "$config"
"$dest$prefix/bin/configure-dyn" -p "$config" -a 127.0.0.2 127.0.0.3 127.0.0.4 \
  --hsm-ca-cert "$work/pki/hsm-ca.pem" --server-client-cert-file "$work/pki/client-cert.pem" \
  --server-client-key-file "$work/pki/client-key.pem" \
  --log-type file --log-file "$work/engine.log" --log-level info --log-rotation never >"$work/configure.out" 2>&1 ||
  abort "the installed configure-dyn did not edit the template: $(cat "$work/configure.out")"
python3 - "$config" "$work/pki/trust-anchors" <<'PY'
import json, sys
path, anchors = sys.argv[1:]
with open(path) as f:
    config = json.load(f)
config["clusters"][0]["cluster"]["ca_cert_path"] = anchors
with open(path, "w") as f:
    json.dump(config, f, indent=4)
PY
engine_env=(QUILLON_CONFIG_FILENAME="$config" QUILLON_PIN=web_user:web-pass)
[[ -z "$preload" ]] || engine_env+=(LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0)
by_id() { env "${engine_env[@]}" OPENSSL_ENGINES="$dest$engines_dir" "$@" </dev/null; }
echo "A file signed by the installed engine." >"$work/message.txt"

out=$(by_id openssl engine -t quillon 2>&1)
grep -qxF "     [ available ]" <<<"$out" || abort "openssl engine -t quillon did not find the engine available: $out"

# signs NAME KEY PUBLIC COMMAND...: COMMAND writes the signature of
# message.txt to NAME.sig with KEY; it must verify with PUBLIC, without the
# engine.
signs() {
  local name="$1" key="$2" public="$3" out
  shift 3
  if ! out=$("$@" 2>&1); then
    fail "$name: the signature was not made: $out"
  elif ! openssl dgst -sha256 -verify "$public" -signature "$work/$name.sig" "$work/message.txt" >/dev/null 2>&1; then
    fail "$name: the signature does not verify with $public"
  fi
}
write_hsm_p256_key_file "$work/pki/ec-key-768.der" "$work/ec-key.pem" "$work/ec-public.pem" ||
  abort "no key file for the HSMs' P-256 key"
signs ec-by-id "$work/ec-key.pem" "$work/ec-public.pem" \
  by_id openssl dgst -engine quillon -sha256 -sign "$work/ec-key.pem" -out "$work/ec-by-id.sig" "$work/message.txt"

if by_id openssl genpkey -engine quillon -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa-key.pem" \
  >"$work/genpkey.out" 2>&1; then
  # The file holds the HSM key's reference in place of the private exponent.
  exponent=$(openssl rsa -in "$work/rsa-key.pem" -noout -text | sed -n '/^privateExponent:/,/^prime1:/p' |
    sed '1d;$d' | tr -d ' :\n')
  [[ "${exponent#00}" == eafcfcee* ]] || fail "the RSA key file holds no HSM key's reference"
  openssl pkey -in "$work/rsa-key.pem" -pubout -out "$work/rsa-public.pem"
  signs rsa-by-id "$work/rsa-key.pem" "$work/rsa-public.pem" \
    by_id openssl dgst -engine quillon -sha256 -sign "$work/rsa-key.pem" -out "$work/rsa-by-id.sig" "$work/message.txt"
else
  fail "no RSA key pair generated on the HSMs by id: $(cat "$work/genpkey.out")"
fi

# The installed openssl.cnf, with its engine path moved into the DESTDIR.
sed "s#^SO_PATH = $prefix/#SO_PATH = $dest$prefix/#" "$dest$prefix/etc/openssl.cnf" >"$work/openssl.cnf"
signs ec-openssl-cnf "$work/ec-key.pem" "$work/ec-public.pem" \
  env "${engine_env[@]}" OPENSSL_CONF="$work/openssl.cnf" \
  openssl dgst -sha256 -sign "$work/ec-key.pem" -out "$work/ec-openssl-cnf.sig" "$work/message.txt"

node=$(command -v node || true)
if [[ -x "$node" ]]; then
  signs ec-node-by-id "$work/ec-key.pem" "$work/ec-public.pem" \
    by_id "$node" -e '
      const crypto = require("crypto"), fs = require("fs");
      const [key, message, out] = process.argv.slice(1);
      crypto.setEngine("quillon");
      fs.writeFileSync(out, crypto.sign("sha256", fs.readFileSync(message), fs.readFileSync(key)));' \
    "$work/ec-key.pem" "$work/message.txt" "$work/ec-node-by-id.sig"
else
  fail "node is not installed (scripts/install-deps.sh installs it)"
fi
grep -q "Successfully logged in" "$work/engine.log" || fail "the engine's log has no login"
if grep -E '^[^ ]+ ERROR ' "$work/engine.log" >"$work/errors.txt"; then
  fail "the engine's log holds ERROR lines: $(head -n 5 "$work/errors.txt")"
fi
end_process "$simulator_pid"
simulator_pid=""

# 4. The package.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  abort "cpack failed: $(tail -n 20 "$work/cpack.log")"
mapfile -t debs < <(find "$work/package" -maxdepth 1 -name '*.deb')
arch=$(dpkg --print-architecture)
if ((${#debs[@]} != 1)) || [[ "$(basename "${debs[0]}")" != "quillon_${version}_$arch.deb" ]]; then
  abort "cpack made ${debs[*]:-no package}, not quillon_${version}_$arch.deb"
fi
deb="${debs[0]}"
# The listing's names (6th column on), folders with their trailing slash.
listed=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort)
expected_listing() {
  {
    expected_files | while read -r path; do
      local dir
      dir=$(dirname "$path")
      while [[ "$dir" != . ]]; do
        echo "./$dir/"
        dir=$(dirname "$dir")
      done
      if [[ "$path" == "${engines_dir#/}/quillon.so" ]]; then
        echo "./$path -> $(realpath --relative-to="$engines_dir" -m "$prefix/lib/quillon_openssl_engine.so")"
      else
        echo "./$path"
      fi
    done
  } | sort -u
}
[[ "$listed" == "$(expected_listing)" ]] ||
  fail "the package's files are not the expected ones:$(diff <(expected_listing) - <<<"$listed" | sed 's/^/  /')"
[[ "$(dpkg-deb -f "$deb" Package)" == quillon ]] || fail "the package is named $(dpkg-deb -f "$deb" Package)"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "the package's version is $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *"libc6 (>= "* ]] || fail "the package's dependencies were not computed: '$depends'"
dpkg-deb -e "$deb" "$work/control"
printf '%s\n' "$prefix/etc/openssl.cnf" "$prefix/etc/quillon-dyn.cfg" | cmp -s - "$work/control/conffiles" ||
  fail "the package's configuration files are not its two files under etc/: $(cat "$work/control/conffiles" 2>&1)"

[[ "$(machine_state)" == "$machine_before" ]] ||
  fail "the check changed the machine: before: $machine_before; now: $(machine_state)"
if ((failures != 0)); then
  echo "$failures failed"
  exit 1
fi
echo "ok: the install and $(basename "$deb") (Depends: $depends)"
