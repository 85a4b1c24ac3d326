#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, and the npm
# oracles of the crypto tests. Idempotent: apt-get runs only when something is
# missing.
#
# --ci: the build that follows requires every oracle (the ci preset sets
# QUILLON_REQUIRE_ORACLES, under which a test whose oracle is missing fails).
# Without it, a missing npm oracle is reported and its tests skip. Either way
# npm gets at most 2 minutes: a registry that cannot be reached is reported
# and the script goes on, and under --ci those tests then fail.
# --demo: only what scripts/demo.sh needs to configure the release preset,
# build its four programs and run them; no oracle, no npm.
set -euo pipefail

ci=0
demo=0
for arg in "$@"; do
  case "$arg" in
    --ci) ci=1 ;;
    --demo) demo=1 ;;
    *)
      echo "usage: install-deps.sh [--ci | --demo]" >&2
      exit 2
      ;;
  esac
done
if ((ci && demo)); then
  echo "usage: install-deps.sh [--ci | --demo]" >&2
  exit 2
fi

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev
  libssl-dev openssl
  libnghttp2-dev
  nlohmann-json3-dev libcli11-dev
  libfmt-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev llvm-16 clang-format
  python3 python3-cryptography universal-ctags
  python3-cryptography-vectors
  libgmp-dev valgrind lld
  uidmap iproute2
  nginx-light
)
# stunnel: a TLS server whose connection threads have small stacks, a host of
# the engine in tests/integration/stunnel.
packages+=(stunnel4)
# Apache httpd: the TLS server users most often give an engine (mod_ssl's
# SSLCryptoDevice), whose pre-forked children exit from a signal handler; a
# host of the engine in tests/integration/apache.
packages+=(apache2)

# The demo's: the release preset's configure step (the test framework
# included) and build of the engine, configure, the simulator and the web
# fake; openssl and python3 at run time.
if ((demo)); then
  packages=(
    build-essential cmake ninja-build ccache pkg-config
    libboost1.81-dev
    libssl-dev openssl
    libnghttp2-dev
    nlohmann-json3-dev libcli11-dev
    libfmt-dev libspdlog-dev
    libgtest-dev libgmock-dev
    python3
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node runs the npm oracles of the crypto tests; a machine that already has a
# node (from any source) keeps it.
if ((!demo)) && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} != 0)); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The configure tests that need a second user run, as anyone but root, in a
# user namespace that newuidmap maps onto the caller's subordinate ids; a
# caller without any gets a range of its own (numbered from its uid, clear of
# the ranges useradd hands out from 100000 up).
if ((!demo)) && [[ $(id -u) -ne 0 ]]; then
  user=$(id -un)
  if ! grep -qs "^$user:" /etc/subuid || ! grep -qs "^$user:" /etc/subgid; then
    first=$((100000 + $(id -u) * 65536))
    echo "install-deps: giving $user the subordinate ids $first-$((first + 65535))"
    sudo usermod --add-subuids "$first-$((first + 65535))" --add-subgids "$first-$((first + 65535))" "$user"
  fi
fi

((demo)) && exit 0

# npm oracles for the crypto tests, into the project (tools/oracles/node_modules).
oracles="$(dirname "$0")/../tools/oracles"
oracles_missing() {
  echo "install-deps: the npm oracles in tools/oracles are not installed ($1)." >&2
  if ((ci)); then
    echo "install-deps: the ci build requires them: the crypto tests that compare against them will fail." >&2
  else
    echo "install-deps: the crypto tests that compare against them will skip." >&2
  fi
}
# `npm ls` fails when a package is missing or another version is installed.
if ! command -v npm >/dev/null 2>&1; then
  oracles_missing "npm is not available"
elif ! (cd "$oracles" && npm ls --depth=0 >/dev/null 2>&1); then
  wanted=$(cd "$oracles" && node -e 'const d = require("./package.json").dependencies;
    console.log(Object.entries(d).map(([n, v]) => n + "@" + v).join(" "))')
  echo "install-deps: fetching the crypto tests' npm oracles from the npm registry into tools/oracles" \
    "(at most 2 minutes): $wanted"
  status=0
  (cd "$oracles" && timeout 120 npm install --no-audit --no-fund --silent) || status=$?
  if ((status == 124)); then
    oracles_missing "the npm registry did not answer within 2 minutes"
  elif ((status != 0)); then
    oracles_missing "npm install failed with status $status; is the npm registry reachable?"
  elif ! (cd "$oracles" && npm ls --depth=0 >/dev/null 2>&1); then
    oracles_missing "npm install left packages missing or at other versions"
  fi
fi
