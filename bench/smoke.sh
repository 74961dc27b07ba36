#!/usr/bin/env bash
# Runs the companion briefly and fails unless every case ran without error and reported a time,
# each workload case its time per lookup, and the times have the shape of the two lookups: the
# scan at position 544 costs far more than at 1, the index at 544 about what it costs at 272
# (where a scan costs twice as much), and per_lookup times the 800 names is the workload's
# time per iteration. The case names are what people filter on. The bounds are loose: twice
# the machine's work in parallel moved the index's two times apart by 27% at most.
#   bench/smoke.sh BENCHMARK     run the companion and check its report
#   bench/smoke.sh -r REPORT     check a report saved with --benchmark_format=json
set -euo pipefail
if [[ $# == 2 && $1 == -r ]]; then
  report=$(cat "$2")
elif [[ $# == 1 ]]; then
  report=$("$1" --benchmark_min_time=0.01 --benchmark_format=json) ||
    { echo "lookup_benchmark failed" >&2; exit 1; }
else
  sed -n 's/^#   //p' "$0" >&2
  exit 2
fi

# Every case of lookup_cases.h must have run.
case_names=$(python3 -B "$(dirname "$0")/instructions.py" --cases | cut -f 1 | jq -R . | jq -s .)
faults=$(jq -r --argjson case_names "$case_names" '
  def seconds: .cpu_time * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[.time_unit];
  [.benchmarks[] | select(.error_occurred | not) | {key: .name, value: .}] | from_entries
  | . as $ran
  | def both($a; $b): $ran[$a] != null and $ran[$b] != null;
  ($case_names - ($input.benchmarks | map(.name)) | map("\(.): did not run") | .[]),
  ($input.benchmarks[]
   | if .error_occurred then "\(.name): \(.error_message)"
     elif (.real_time > 0 | not) then "\(.name): no time reported"
     elif (.name | endswith("/workload")) and ((.per_lookup // 0) > 0 | not) then
       "\(.name): no time per lookup reported"
     else empty end),
  (if both("linear_lookup/position:1"; "linear_lookup/position:544")
      and $ran["linear_lookup/position:544"].real_time
          < 20 * $ran["linear_lookup/position:1"].real_time
   then "linear_lookup/position:544: not 20 times the time at position 1" else empty end),
  (if both("map_lookup/position:272"; "map_lookup/position:544")
      and ($ran["map_lookup/position:544"].real_time / $ran["map_lookup/position:272"].real_time
           | . > 1.8 or . < 1 / 1.8)
   then "map_lookup/position:544: not within 1.8 times the time at position 272"
   else empty end),
  ($ran[("linear_lookup", "map_lookup") + "/workload"] // empty
   | select((.per_lookup // 0) > 0 and (.per_lookup * 800 / seconds | . > 1.1 or . < 0.9))
   | "\(.name): per_lookup \(.per_lookup) s times 800 is not the \(seconds) s of an iteration")
  ' --argjson input "$report" <<< "$report")
jq -r '.benchmarks[] | "\(.name): \(.real_time) \(.time_unit)"' <<< "$report"
if [[ -n $faults ]]; then
  echo "$faults" >&2
  exit 1
fi
