#!/usr/bin/env bash
# update_verify: the minisign check of a 200 MB update package through the
# program (mapped into memory, then verified as the updater does), against
# `minisign -V` on the same file and signature in the same run. Both run as
# whole processes; the figure is the ratio of their median wall times.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/dry_run.sh"
build="${OSTREL_BENCH_BUILD_DIR:?run through scripts/bench}"
bench_build "$build" update_verify_bench
tool="$build/update_verify_bench"
bench_need_program minisign
bench_end_dry_run

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

head -c 200000000 /dev/urandom >"$work/package.tar.gz"
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
minisign -S -s "$work/release.key" -m "$work/package.tar.gz" \
  -t '{"version":"1.0.4","platform":"linux-x86_64","notes":"bench"}' >/dev/null

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
seconds() {  # command... → wall seconds; fails when the command fails
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

ours_cmd=("$tool" "$work/package.tar.gz" "$work/package.tar.gz.minisig" "$work/release.pub")
theirs_cmd=(minisign -V -q -p "$work/release.pub" -m "$work/package.tar.gz" -x "$work/package.tar.gz.minisig")
# Warm the page cache for both.
"${ours_cmd[@]}" >/dev/null
"${theirs_cmd[@]}" >/dev/null

ours=() theirs=()
for ((i = 0; i < 7; i++)); do
  # Alternate the order so neither side always runs second.
  if ((i % 2 == 0)); then
    ours+=("$(seconds "${ours_cmd[@]}")"); theirs+=("$(seconds "${theirs_cmd[@]}")")
  else
    theirs+=("$(seconds "${theirs_cmd[@]}")"); ours+=("$(seconds "${ours_cmd[@]}")")
  fi
done
ours_s=$(median "${ours[@]}")
theirs_s=$(median "${theirs[@]}")
printf 'program %.3f s, minisign -V %.3f s (median of 7, 200 MB, prehashed signature)\n' "$ours_s" "$theirs_s"
awk -v o="$ours_s" -v t="$theirs_s" 'BEGIN { printf "update_verify: %.2f x minisign -V time (target <= 1.1)\n", o / t }'
