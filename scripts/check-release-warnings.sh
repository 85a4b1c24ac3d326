#!/usr/bin/env bash
# Compiles every object of the release preset (optimised, no sanitizers,
# tests and benchmarks included) with warnings as errors, so that the release
# build's 0 warnings stays 0. GCC judges its access warnings (-Warray-bounds,
# -Wrestrict, -Wstringop-overflow, -Wstringop-overread) in its optimising
# passes, after inlining, which the ci preset's -O0 never runs: this is where
# a new one shows (cmake/README.md says how each met so far was mended).
#
# Objects only, by default: linking adds no compiler warning and most of the
# build's disk. --link builds the whole release preset instead. --under DIR...
# compiles only the objects of the sources under those top folders (src tools:
# the two programs, every library they link and the simulator, about two
# fifths of the compile time; what CI runs, since the whole preset without the
# compiler cache would take CI past its time on 2 cores).
#
# --programs links the engine, configure, the simulator and the web fake from
# those objects as well, in the same folder, for the checks that run the release programs
# after it (scripts/test.sh's README recipes and install check): the release
# build is compiled once for the three. The folder is configured so that
# cpack and `cmake --install` build nothing more.
#
# The build has its own directory, build/release-warnings, so that a
# developer's build/release keeps its own settings; ccache serves it as any
# other build.
#   scripts/check-release-warnings.sh [--programs] [--link | --under DIR...]
# QUILLON_JOBS: how many compiles run at once; every core when unset or empty.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/check-release-warnings.sh [--programs] [--link | --under DIR...]" >&2
  exit 2
}
link=0
programs=0
under=()
if [[ "${1:-}" == --programs ]]; then
  programs=1
  shift
fi
case "${1:-}" in
  "") ;;
  --link) (($# == 1)) || usage; link=1 ;;
  --under)
    shift
    (($# > 0)) || usage
    for dir in "$@"; do
      if ! [[ $dir =~ ^[A-Za-z0-9_-]+$ && -d $dir ]]; then
        echo "check-release-warnings: --under takes top folders of the repository, not '$dir'" >&2
        exit 2
      fi
      under+=("$dir")
    done
    ;;
  *) usage ;;
esac
jobs=${QUILLON_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "QUILLON_JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi

build=build/release-warnings
# QUILLON_STACK_USAGE: each object of src/ gets its frame sizes beside it, for
# scripts/check-stack-frames.sh (the release objects are the shipped engine's).
cmake --preset release -B "$build" -DQUILLON_WERROR=ON -DQUILLON_BUILD_BENCHMARKS=ON -DQUILLON_STACK_USAGE=ON \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null

status=0
if ((link)); then
  cmake --build "$build" -j "$jobs" || status=$?
else
  # Every object the build knows, C and C++ (the precompiled headers come
  # with them as their dependencies).
  mapfile -t objects < <(ninja -C "$build" -t targets all | sed -nE 's/^(.*\.o): C(XX)?_COMPILER__.*/\1/p' |
    if ((${#under[@]})); then grep -E "^($(IFS='|'; echo "${under[*]}"))/" || true; else cat; fi)
  if ((${#objects[@]} == 0)); then
    echo "check-release-warnings: $build has no object to build; is the generator Ninja?" >&2
    exit 1
  fi
  ninja -C "$build" -j "$jobs" "${objects[@]}" || status=$?
fi
if ((status == 0 && programs)); then
  ninja -C "$build" -j "$jobs" quillon_openssl_engine configure hsm-simulator web-fake || status=$?
fi
if ((status != 0)); then
  echo "check-release-warnings: the release build warns (above) or fails; mend the code, or silence a false" \
    "positive where it arises, with its reason (cmake/README.md)" >&2
  exit 1
fi
if ((link)); then
  echo "check-release-warnings: the release preset builds without a warning"
else
  echo "check-release-warnings: the release preset's ${#objects[@]} objects${under[*]:+ under ${under[*]}} compile" \
    "without a warning$( ((programs)) && echo "; the engine, configure, the simulator and the web fake are linked in $build")"
fi
