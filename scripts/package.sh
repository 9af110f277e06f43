#!/usr/bin/env bash
# Builds the Debian package of OwLore:
#   scripts/package.sh [BUILD_DIR]
# An optimised build without tests or benchmarks in BUILD_DIR (build-release
# by default), then `cpack -G DEB` there. The package, owlore_VERSION_ARCH.deb,
# is left in BUILD_DIR; install it with `sudo apt install ./owlore_*.deb`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(realpath -m "${1:-$root/build-release}")"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DOWLORE_BUILD_TESTS=OFF -DOWLORE_BUILD_BENCH=OFF
cd "$dir"
cpack -G DEB
