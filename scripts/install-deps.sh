#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, and the npm
# oracles of the crypto tests. Idempotent: apt-get runs only when something is
# missing.
#
# --ci: the build that follows requires every oracle (the ci preset sets
# QUILLON_REQUIRE_ORACLES, under which a test whose oracle is missing fails),
# so an oracle that cannot be installed fails this script at once. Without
# it, a missing npm oracle is reported and its tests skip.
set -euo pipefail

ci=0
for arg in "$@"; do
  case "$arg" in
    --ci) ci=1 ;;
    *)
      echo "usage: install-deps.sh [--ci]" >&2
      exit 2
      ;;
  esac
done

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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node runs the npm oracles of the crypto tests; a machine that already has a
# node (from any source) keeps it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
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
if [[ $(id -u) -ne 0 ]]; then
  user=$(id -un)
  if ! grep -qs "^$user:" /etc/subuid || ! grep -qs "^$user:" /etc/subgid; then
    first=$((100000 + $(id -u) * 65536))
    echo "install-deps: giving $user the subordinate ids $first-$((first + 65535))"
    sudo usermod --add-subuids "$first-$((first + 65535))" --add-subgids "$first-$((first + 65535))" "$user"
  fi
fi

# npm oracles for the crypto tests, into the project (tools/oracles/node_modules).
oracles="$(dirname "$0")/../tools/oracles"
oracles_missing() {
  echo "install-deps: the npm oracles in tools/oracles are not installed ($1)." >&2
  if ((ci)); then
    echo "install-deps: the ci build requires them; failing." >&2
    exit 1
  fi
  echo "install-deps: the crypto tests that compare against them will skip." >&2
}
# `npm ls` fails when a package is missing or another version is installed.
if ! command -v npm >/dev/null 2>&1; then
  oracles_missing "npm is not available"
elif ! (cd "$oracles" && npm ls --depth=0 >/dev/null 2>&1); then
  if ! (cd "$oracles" && npm install --no-audit --no-fund --silent); then
    oracles_missing "npm install failed"
  elif ! (cd "$oracles" && npm ls --depth=0 >/dev/null 2>&1); then
    oracles_missing "npm install left packages missing or at other versions"
  fi
fi
