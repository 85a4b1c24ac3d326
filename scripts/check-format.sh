#!/usr/bin/env bash
# Fails when a tracked C++ source or header is not formatted as .clang-format
# says, listing every line clang-format would change.
#   scripts/check-format.sh [clang-format program]
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${1:-${CLANG_FORMAT:-clang-format}}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format: $clang_format not found (Debian package clang-format)" >&2
  exit 1
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp')
if ((${#files[@]} == 0)); then
  echo "check-format: no tracked sources" >&2
  exit 1
fi

if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$clang_format" --dry-run -Werror --style=file; then
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
