#!/usr/bin/env bash
# Installs every Debian package OwLore needs to build, run and test.
# Idempotent; run as root (or through sudo). Nothing is downloaded from
# anywhere but Debian's archive and, for the browser tests' driver, npm.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build git zip unzip file
  libzip-dev libdeflate-dev libpugixml-dev libgumbo-dev zlib1g-dev nlohmann-json3-dev libuchardet-dev
  libsndfile1-dev libsoxr-dev libtag1-dev
  libavformat-dev libavcodec-dev libavutil-dev
  libvips-dev libfreetype-dev libfontconfig-dev libharfbuzz-dev libicu-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  espeak-ng libespeak-ng-dev flite1-dev libmecab-dev mecab-ipadic-utf8
  flite  # the export benchmark's one-process floor for the default voice
  ffmpeg alsa-utils dbus
  parallel  # the README's recipe for exporting a library on several machines, run by a test
  clang libclang-rt-14-dev
  fonts-noto-cjk fonts-noto-core fonts-dejavu-core fonts-noto-color-emoji
  xvfb xauth xdotool x11-utils imagemagick poppler-utils python3
  at-spi2-core python3-pyatspi x11-xserver-utils  # the window tests read the accessibility tree as a screen reader does, at a larger font DPI (xrdb)
  python3-ebooklib python3-bs4 epubcheck
  dpkg-dev desktop-file-utils appstream man-db groff-base
  gettext  # the translations: xgettext makes the template, msgfmt compiles the catalogues and merges the desktop files
  chromium
)
# node and npm may come from elsewhere than Debian (as on our build machines).
command -v node >/dev/null && command -v npm >/dev/null || PACKAGES+=(nodejs npm)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The browser tests drive Debian's chromium through playwright-core from npm and check the page with
# axe-core. Every package that package.json lists must be in place; one that is missing (a package added
# since the last install) has npm install them all again from the lock file.
root="$(cd "$(dirname "$0")/.." && pwd)"
npm_packages_missing() {
  (cd "$root/tests/page" && node -e '
    const fs = require("fs");
    const names = Object.keys(require("./package.json").devDependencies || {});
    process.exit(names.every((n) => fs.existsSync("node_modules/" + n + "/package.json")) ? 1 : 0);')
}
if [ -f "$root/tests/page/package.json" ] && npm_packages_missing; then
  # npm's download cache is thrown away with the install, not left in the user's home.
  npm_cache="$(mktemp -d "${TMPDIR:-/tmp}/owlore-npm.XXXXXX")"
  (cd "$root/tests/page" && npm_config_cache="$npm_cache" npm ci --no-audit --no-fund --loglevel=error)
  rm -rf "$npm_cache"
fi
