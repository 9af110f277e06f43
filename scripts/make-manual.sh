#!/usr/bin/env bash
# Renders the user manual, docs/manual.html, to "assets/OwLore User Manual.pdf"
# with headless Chromium. Run it after editing the manual and commit both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source_html="$root/docs/manual.html"
target="$root/assets/OwLore User Manual.pdf"

browser=""
for candidate in chromium chromium-browser google-chrome; do
  if command -v "$candidate" >/dev/null; then browser="$candidate"; break; fi
done
if [ -z "$browser" ]; then
  echo "make-manual: chromium is needed (apt-get install chromium)" >&2
  exit 1
fi

profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
"$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
  --no-pdf-header-footer --print-to-pdf-no-header \
  --print-to-pdf="$target" "file://$source_html" 2>/dev/null
test -s "$target"
echo "wrote $target"
