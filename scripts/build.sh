#!/usr/bin/env bash
# Configures and builds one build directory, everything or the named targets (and
# what they link):
#   scripts/build.sh DIR [--target NAME]... [cmake options...]
set -euo pipefail
dir=$1; shift
targets=()
while [ "${1:-}" = "--target" ]; do
  targets+=(--target "$2")
  shift 2
done
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" "${targets[@]}" -- -k 0
