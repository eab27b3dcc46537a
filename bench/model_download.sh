#!/usr/bin/env bash
# model_download: a 500 MB model file from a loopback server through the
# program's downloader (streamed to disk and hashed as it arrives), against
# `curl -o` of the same file in the same run; plus the downloader's peak
# resident memory for that file and for one a tenth of its size.
set -euo pipefail
build="${OSTREL_BENCH_BUILD_DIR:?run through scripts/bench}"
cmake --build "$build" --target model_download_bench >/dev/null
tool="$build/model_download_bench"

work="$(mktemp -d)"
server=""
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c 500000000 /dev/urandom >"$work/big.bin"
head -c 50000000 /dev/urandom >"$work/small.bin"

start_server() {
  coproc SERVE { exec "$tool" serve "$1"; }
  server=$SERVE_PID
  read -r port <&"${SERVE[0]}"
}

# Median of the given numbers.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

measure() {  # file → sets ours_s (median seconds), curl_s, rss_kib (largest)
  local file="$1" size sha url runs=5 ours=() theirs=() rss=0 line s r t0 t1
  size=$(stat -c %s "$file")
  sha=$(sha256sum "$file" | cut -d' ' -f1)
  start_server "$file"
  url="http://127.0.0.1:$port/model"
  for ((i = 0; i < runs; i++)); do
    # Alternate the order so neither side always meets a warmer cache.
    if ((i % 2 == 0)); then
      line=$("$tool" fetch "$url" "$size" "$sha" "$work/ours.out")
      t0=$(date +%s.%N); curl -sS -o "$work/curl.out" "$url"; t1=$(date +%s.%N)
    else
      t0=$(date +%s.%N); curl -sS -o "$work/curl.out" "$url"; t1=$(date +%s.%N)
      line=$("$tool" fetch "$url" "$size" "$sha" "$work/ours.out")
    fi
    read -r s r <<<"$line"
    ours+=("$s"); theirs+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
    ((r > rss)) && rss=$r
    rm -f "$work/ours.out" "$work/curl.out"
  done
  kill "$server"; wait "$server" 2>/dev/null || true; server=""
  ours_s=$(median "${ours[@]}"); curl_s=$(median "${theirs[@]}"); rss_kib=$rss
}

measure "$work/small.bin"
small_rss=$rss_kib
measure "$work/big.bin"
ratio=$(awk -v c="$curl_s" -v o="$ours_s" 'BEGIN { print c / o }')
printf 'downloader %.3f s, curl -o %.3f s (median of 5, 500 MB)\n' "$ours_s" "$curl_s"
printf 'peak RSS: %d KiB for 500 MB, %d KiB for 50 MB\n' "$rss_kib" "$small_rss"
printf 'model_download: %.2f x curl throughput (target >= 0.9)\n' "$ratio"
