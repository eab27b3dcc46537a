#!/usr/bin/env bash
# model_download: a 500 MB model file from a loopback server through the
# program's downloader (streamed to disk and hashed as it arrives), against
# the peers a user has in the same run: `curl -o` alone, and `curl -o`
# followed by `sha256sum`, the verified download the downloader stands for.
# Measured at full loopback speed and with the server paced to 200 MB/s, nearer
# a real link; plus the downloader's peak resident memory for that file and
# for one a tenth of its size.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/dry_run.sh"
build="${OSTREL_BENCH_BUILD_DIR:?run through scripts/bench}"
bench_build "$build" model_download_bench
tool="$build/model_download_bench"
bench_need_program curl sha256sum
bench_end_dry_run

work="$(mktemp -d)"
server=""
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c 500000000 /dev/urandom >"$work/big.bin"
head -c 50000000 /dev/urandom >"$work/small.bin"

start_server() {  # file [bytes per second]
  coproc SERVE { exec "$tool" serve "$@"; }
  server=$SERVE_PID
  read -r port <&"${SERVE[0]}"
}

# Median of the given numbers.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

# file [rate] → sets ours_s, curl_s, verified_s (median seconds) and rss_kib (largest)
measure() {
  local file="$1" size sha url runs=5 ours=() raw=() verified=() rss=0 line s r t0 t1 order
  size=$(stat -c %s "$file")
  sha=$(sha256sum "$file" | cut -d' ' -f1)
  start_server "$@"
  url="http://127.0.0.1:$port/model"
  for ((i = 0; i < runs; i++)); do
    # Rotate the order so that no side always meets a warmer cache.
    for ((k = 0; k < 3; k++)); do
      order=$(((i + k) % 3))
      case $order in
        0) line=$("$tool" fetch "$url" "$size" "$sha" "$work/ours.out")
           read -r s r <<<"$line"; ours+=("$s"); ((r > rss)) && rss=$r ;;
        1) t0=$(now); curl -sS -o "$work/curl.out" "$url"; t1=$(now)
           raw+=("$(elapsed "$t0" "$t1")") ;;
        2) t0=$(now); curl -sS -o "$work/verified.out" "$url"
           [[ "$(sha256sum "$work/verified.out" | cut -d' ' -f1)" == "$sha" ]]; t1=$(now)
           verified+=("$(elapsed "$t0" "$t1")") ;;
      esac
      rm -f "$work/ours.out" "$work/curl.out" "$work/verified.out"
    done
  done
  kill "$server"; wait "$server" 2>/dev/null || true; server=""
  ours_s=$(median "${ours[@]}"); curl_s=$(median "${raw[@]}"); verified_s=$(median "${verified[@]}"); rss_kib=$rss
}

ratio() { awk -v peer="$1" -v o="$2" 'BEGIN { print peer / o }'; }

measure "$work/small.bin"
small_rss=$rss_kib
measure "$work/big.bin"
full_raw=$(ratio "$curl_s" "$ours_s")
full_verified=$(ratio "$verified_s" "$ours_s")
printf 'full speed: downloader %.3f s, curl -o %.3f s, curl -o + sha256sum %.3f s (median of 5, 500 MB)\n' \
  "$ours_s" "$curl_s" "$verified_s"
printf 'peak RSS: %d KiB for 500 MB, %d KiB for 50 MB\n' "$rss_kib" "$small_rss"
measure "$work/big.bin" 200000000
paced_raw=$(ratio "$curl_s" "$ours_s")
printf 'paced to 200 MB/s: downloader %.3f s, curl -o %.3f s, curl -o + sha256sum %.3f s\n' \
  "$ours_s" "$curl_s" "$verified_s"
printf 'model_download full speed: %.2f x curl -o (no target)\n' "$full_raw"
printf 'model_download full speed: %.2f x curl -o + sha256sum (target >= 1.0)\n' "$full_verified"
printf 'model_download: %.2f x curl -o paced to 200 MB/s (target >= 0.97)\n' "$paced_raw"
