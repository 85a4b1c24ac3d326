# Sourced by the scripts that run the system's programs (openssl, node) with
# a build's engine, outside ctest.

# engine_preload BUILD: what an uninstrumented program must preload to load
# BUILD's engine: QUILLON_ENGINE_PRELOAD when set (the ctest scripts have it),
# else, for a sanitized build, the sanitizer's runtime and then the C++
# runtime (as tests/CMakeLists.txt gives the ctest scripts); nothing for any
# other build.
engine_preload() {
  local cache="$1/CMakeCache.txt" cxx
  if [[ -n "${QUILLON_ENGINE_PRELOAD:-}" ]]; then
    echo "$QUILLON_ENGINE_PRELOAD"
  elif grep -q '^QUILLON_SANITIZE:BOOL=ON$' "$cache"; then
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
    echo "$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libstdc++.so)"
  fi
}

# in_network_namespace COMMAND ARGS...: runs COMMAND in a network namespace
# of its own, whose loopback (127.0.0.0/8) is up and its alone, so that fixed
# addresses and ports (the simulated HSMs' 127.0.0.2-4 port 2223, which
# `configure` writes) and the servers a test starts meet no other run on this
# machine. As root `unshare --net`; as anyone else in a user namespace too,
# as root there. Does not return. Where no namespace can be made it says so
# and ends with status 77 (ctest's skip, SKIP_RETURN_CODE) or, in CI
# (CI=true), 1: run outside one, the command could pass or fail by what else
# runs on the machine.
in_network_namespace() {
  local -a namespace=(unshare --net)
  [[ $(id -u) -eq 0 ]] || namespace=(unshare --user --map-root-user --net)
  local refusal
  if ! refusal=$("${namespace[@]}" ip link set lo up 2>&1); then
    echo "in_network_namespace: cannot make a network namespace of its own for '$*' (${namespace[*]}:" \
      "${refusal:-no reason given}); it does not run outside one" >&2
    [[ ${CI:-} == true ]] && exit 1
    exit 77
  fi
  exec "${namespace[@]}" bash -c 'ip link set lo up && exec "$@"' in_network_namespace "$@"
}
