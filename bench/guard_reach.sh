#!/usr/bin/env bash
# How much slower the index may become before the guard fires. Runs the program with the
# slow_hash library preloaded, making every string hash a set number of nanoseconds dearer, a
# few times at each step, and prints a table: each run's ratio and verdict, and the scan's and
# the index's cost per lookup (their spans over 800 000 lookups), averaged over the runs.
#
#   bench/guard_reach.sh [-b BUILD_DIR] [-r RUNS] [-o FILE] [EXTRA_NS ...]
#
# BUILD_DIR holds a build of the program and its tests (default build-default, as made by
# `cmake --workflow --preset default`), RUNS is the runs at each step (default 3) and the steps
# default to 0 25 50 75 100 150 200. FILE, if given, receives every run as a line of
# tab-separated data (extra_ns, run, linear_us, map_us, ratio, verdict) under a header line
# and a first line "# host: CPU, N cores" that names the machine, for bench/plot.sh. It first
# proves the slowed hash is in effect, and refuses otherwise. Run it on a quiet machine: it
# takes about RUNS x 2 s a step.
set -euo pipefail

build="build-default"
runs=3
output=""
while getopts b:r:o: option; do
  case $option in
    b) build=$OPTARG ;;
    r) runs=$OPTARG ;;
    o) output=$OPTARG ;;
    *) sed -n 's/^#   //p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
steps=("$@")
[[ ${#steps[@]} -gt 0 ]] || steps=(0 25 50 75 100 150 200)

program=$build/test_ro_vek_0001
library=$build/tests/libslow_hash.so
for file in "$program" "$library"; do
  [[ -e $file ]] || { echo "guard_reach: no $file: build first, or name the build with -b" >&2; exit 2; }
done

host="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(getconf _NPROCESSORS_ONLN) cores"
data="# host: $host"$'\nextra_ns\trun\tlinear_us\tmap_us\tratio\tverdict\n'
line_pattern='^(PASS|FAIL)  ro-vek-0001  N=544 B=800  linear=([0-9]+) us  map=([0-9]+) us  ratio=([0-9.]+)x$'
library_path=$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# run EXTRA_NS: one run with every hash that much dearer; its line in $line. The library goes by
# its bare name, found through LD_LIBRARY_PATH: the loader splits LD_PRELOAD at spaces. A
# loader that could not preload it says so on stderr, and nothing is measured then.
run() {
  line=$(SLOW_HASH_EXTRA_NS=$1 LD_PRELOAD=${library##*/} LD_LIBRARY_PATH=$library_path \
    "$program" 2> "$errors" || true)
  if grep -q 'LD_PRELOAD' "$errors"; then
    echo "guard_reach: the slowed hash was not loaded: $(cat "$errors")" >&2
    exit 1
  fi
  if [[ ! $line =~ $line_pattern ]]; then
    echo "guard_reach: unexpected output at $1 ns: '$line'" >&2
    exit 1
  fi
}

# Proof that the slowed hash is in effect before any figure: 800 000 hashes a microsecond
# dearer make the index's span at least 0.8 s.
run 1000
if ((BASH_REMATCH[3] < 800000)); then
  echo "guard_reach: with every hash 1000 ns dearer the index took ${BASH_REMATCH[3]} us, not the" \
    "800 000 us that 800 000 hashes add: the slowed hash is not in effect" >&2
  exit 1
fi
printf '%-9s  %-30s  %-12s  %s\n' "extra ns" "ratio of each run" "scan/lookup" "index/lookup"
all_fail_from=""
base_index_ns=""
for extra in "${steps[@]}"; do
  ratios="" linear_sum=0 map_sum=0 failed=0
  for ((run = 1; run <= runs; run++)); do
    # A failing run aborts after printing its line.
    run "$extra"
    [[ ${BASH_REMATCH[1]} == FAIL ]] && failed=$((failed + 1))
    ratios+="${BASH_REMATCH[4]} ${BASH_REMATCH[1]}  "
    printf -v row '%s\t%s\t%s\t%s\t%s\t%s\n' "$extra" "$run" "${BASH_REMATCH[2]}" \
      "${BASH_REMATCH[3]}" "${BASH_REMATCH[4]}" "${BASH_REMATCH[1]}"
    data+=$row
    linear_sum=$((linear_sum + BASH_REMATCH[2]))
    map_sum=$((map_sum + BASH_REMATCH[3]))
  done
  # Spans in microseconds over 800 000 lookups: nanoseconds a lookup are the span over 800.
  scan_ns=$(awk -v s="$linear_sum" -v n="$runs" 'BEGIN { printf "%.0f", s / n / 800 }')
  index_ns=$(awk -v s="$map_sum" -v n="$runs" 'BEGIN { printf "%.1f", s / n / 800 }')
  [[ -n $base_index_ns ]] || base_index_ns=$index_ns
  printf '+%-8s  %-30s  %-12s  %s\n' "$extra" "$ratios" "$scan_ns ns" "$index_ns ns"
  if ((failed == runs)); then
    [[ -n $all_fail_from ]] || { all_fail_from=$extra; fail_index_ns=$index_ns; }
  else
    all_fail_from=""
  fi
done
[[ -z $output ]] || printf '%s' "$data" > "$output"

if [[ -n $all_fail_from ]]; then
  awk -v from="$all_fail_from" -v slow="$fail_index_ns" -v base="$base_index_ns" 'BEGIN {
    printf "Every run fails from +%s ns a hash on: the index then costs %s ns a lookup,", from, slow
    printf " %.1f times its %s ns at the first step.\n", slow / base, base }'
else
  echo "No step made every run fail: try larger steps."
fi
