#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh DIR [cmake options...] [-- build options, such as --target NAME...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
configure=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
[ "$#" -gt 0 ] && shift
cmake -S "$root" -B "$dir" -G Ninja "${configure[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "$@"
