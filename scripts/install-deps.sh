#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev
  libssl-dev openssl
  libnghttp2-dev
  nlohmann-json3-dev libcli11-dev
  libfmt-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev clang-format
  python3 python3-cryptography
  python3-cryptography-vectors
  libgmp-dev valgrind lld
)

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

# npm oracles for the crypto tests, into the project (tools/oracles/node_modules).
# Optional: without them those tests skip, so a failed download is not fatal.
oracles="$(dirname "$0")/../tools/oracles"
# `npm ls` fails when a package is missing or another version is installed.
if command -v npm >/dev/null 2>&1 && ! (cd "$oracles" && npm ls --depth=0 >/dev/null 2>&1); then
  (cd "$oracles" && npm install --no-audit --no-fund --silent) ||
    echo "install-deps: npm oracles not installed; the tests that need them will skip"
fi
