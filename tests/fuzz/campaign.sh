#!/usr/bin/env bash
# The long fuzzing campaign, one harness at a time:
#   tests/fuzz/campaign.sh BUILD-FUZZ-DIR [SECONDS-EACH] [HARNESS...]
# Each harness starts from its minimised corpus in tests/fuzz/corpus/NAME,
# its seeds and the members of the real books in ../shared/books that it
# reads (documents, package and navigation files, pictures), runs for
# SECONDS-EACH (1800 unless given) at a lowered priority, and its corpus is
# then minimised back into tests/fuzz/corpus/NAME. Findings (crash-*,
# timeout-*, oom-*) and each run's log stay in BUILD-FUZZ-DIR/campaign/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"; shift
seconds="${1:-1800}"; [ $# -gt 0 ] && shift
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(fuzz_html fuzz_html_nesting fuzz_epub_member fuzz_book fuzz_text
  fuzz_json_store fuzz_page_call fuzz_chapter_list fuzz_image_header fuzz_mp4chaps)
books="$root/../shared/books"
work="$build/campaign"
mkdir -p "$work"

# The members of the real books, as each harness takes them.
members="$work/members"
if [ ! -d "$members" ]; then
  mkdir -p "$members/html" "$members/epub_member" "$members/image"
  unpacked="$(mktemp -d)"
  for book in "$books"/*.epub; do
    name="$(basename "$book" .epub)"
    unzip -qq -o "$book" -d "$unpacked/$name" 2>/dev/null || continue
  done
  n=0
  while IFS= read -r -d '' file; do
    n=$((n + 1))
    # fuzz_epub_member: the first byte picks the member it replaces.
    case "$file" in
      *.opf) pick=1 ;;
      *.ncx) pick=3 ;;
      *nav*.xhtml|*toc*.xhtml) pick=2 ;;
      *.xhtml|*.html|*.htm) pick=4 ;;
      *.jpg|*.jpeg|*.png|*.gif|*.svg|*.webp) pick=6 ;;
      */container.xml) pick=0 ;;
      *) continue ;;
    esac
    { printf "\\x$(printf %02x "$pick")"; cat "$file"; } > "$members/epub_member/$n"
    case "$file" in
      *.xhtml|*.html|*.htm) cp "$file" "$members/html/$n" ;;
      *.jpg|*.jpeg|*.png|*.gif|*.svg|*.webp) cp "$file" "$members/image/$n" ;;
    esac
  done < <(find "$unpacked" -type f -print0)
  rm -rf "$unpacked"
fi

for name in "${harnesses[@]}"; do
  corpus="$root/tests/fuzz/corpus/$name"
  running="$work/$name.corpus"
  mkdir -p "$corpus" "$running" "$work/$name.findings"
  seeds=("$corpus")
  case "$name" in
    fuzz_html) seeds+=("$root/tests/fuzz/seeds/html" "$members/html") ;;
    fuzz_epub_member) seeds+=("$root/tests/fuzz/seeds/epub_member" "$members/epub_member") ;;
    fuzz_image_header) seeds+=("$root/tests/fuzz/seeds/image" "$members/image") ;;
    fuzz_book|fuzz_text) seeds+=("$root/tests/fuzz/seeds/book" "$books") ;;
    fuzz_json_store) seeds+=("$root/tests/fuzz/seeds/json") ;;
    fuzz_page_call) seeds+=("$root/tests/fuzz/seeds/page_call") ;;
    fuzz_chapter_list) seeds+=("$root/tests/fuzz/seeds/chapter_list") ;;
    fuzz_mp4chaps) seeds+=("$root/tests/fuzz/seeds/mp4") ;;
  esac
  dict=()
  case "$name" in
    fuzz_html|fuzz_epub_member) dict=(-dict="$root/tests/fuzz/dict/html.dict") ;;
    fuzz_book) dict=(-dict="$root/tests/fuzz/dict/opf.dict") ;;
    fuzz_json_store|fuzz_page_call) dict=(-dict="$root/tests/fuzz/dict/json.dict") ;;
  esac
  # Members of real books run to megabytes; the mutations that matter fit in
  # far less, and a small cap keeps both the runs and the corpus lean.
  extra=(-max_len=65536)
  [ "$name" = fuzz_text ] && extra=(-max_len=4096)
  [ "$name" = fuzz_book ] && extra=(-max_len=2097152)
  echo "== $name for $seconds s"
  # One process, one job: a finding ends a run, is kept as a file, and the
  # run starts again for the time that is left.
  started=$SECONDS
  : > "$work/$name.log"
  while [ $((SECONDS - started)) -lt "$seconds" ]; do
    left=$((seconds - (SECONDS - started)))
    run_started=$SECONDS
    (cd "$work/$name.findings" && env ASAN_OPTIONS=detect_leaks=0 nice -n "${CAMPAIGN_NICE:-5}" "$build/bin/$name" \
        -max_total_time="$left" -timeout=30 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
        "${dict[@]}" "${extra[@]}" "$running" "${seeds[@]}") >> "$work/$name.log" 2>&1 || true
    # A finding while loading the corpus would only repeat itself.
    [ $((SECONDS - run_started)) -ge 10 ] || break
  done
  grep -E '^#[0-9]+.*(DONE|cov:)' "$work/$name.log" | tail -1 || true
  grep -E 'stat::' "$work/$name.log" | tail -8 || true
  ls "$work/$name.findings" | head
  # The minimised corpus goes back into the tree.
  merged="$(mktemp -d)"
  env ASAN_OPTIONS=detect_leaks=0 "$build/bin/$name" -merge=1 -close_fd_mask=3 -timeout=30 "${extra[@]}" "$merged" "$corpus" \
    "$running" > "$work/$name.merge.log" 2>&1 || true
  if [ -n "$(ls -A "$merged")" ]; then
    rm -rf "$corpus"
    mv "$merged" "$corpus"
    # The tree keeps the inputs of up to 16 KB: whole books and long
    # chapters would make it tens of megabytes, and CI's short runs start
    # from what the small ones reach.
    find "$corpus" -type f -size +16k -delete
  else
    rm -rf "$merged"
  fi
  echo "   corpus: $(ls "$corpus" | wc -l) files, $(du -sh "$corpus" | cut -f1)"
done
