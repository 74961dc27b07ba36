#!/usr/bin/env bash
# Fails unless every case was measured and each lookup did what the fix promises, from
# callgrind's call counts in figures saved by instructions.sh -o: a map_lookup makes one string
# hash, no allocation and no string comparison; a linear_lookup of the name at position P makes
# P string comparisons (all 544 for a name the table lacks, 407 on average over the workload),
# and neither hashes nor allocates. Prints the workload's figures as CTest measurements.
#   bench/instructions_figures.sh FIGURES
set -euo pipefail
figures=$1

faults=$(jq -r -L "$(dirname "$0")" 'include "cases";
  def expected_compares:
    if startswith("map_lookup/") then 0
    elif endswith("/workload") then 407
    else [(ltrimstr("linear_lookup/position:") | tonumber), 544] | min end;
  def count($field; $per_lookup):
    if .[$field] != $per_lookup * .lookups
    then "\(.name): \(.[$field]) \($field) in \(.lookups) lookups, expected \($per_lookup) a lookup"
    else empty end;
  (.cases | map(.name)) as $measured
  | (case_names - $measured | map("\(.): not measured") | .[]),
    (.cases[]
     | if .lookups > 0 and .instructions_per_lookup > 0 then
         count("string_compares"; .name | expected_compares),
         count("string_hashes"; if (.name | startswith("map_lookup/")) then 1 else 0 end),
         count("allocations"; 0)
       else "\(.name): no instructions measured" end)' "$figures")
if [[ -n $faults ]]; then
  echo "$faults" >&2
  exit 1
fi
echo "Every case measured; each lookup makes the calls that it must."

# CTest keeps these with the test's result in Test.xml, beside the guard's linear_us and map_us.
jq -r '
  (.cases[] | select(.name == "linear_lookup/workload") | .instructions_per_lookup) as $linear
  | (.cases[] | select(.name == "map_lookup/workload") | .instructions_per_lookup) as $map
  | ["linear_instructions", $linear], ["map_instructions", $map],
    ["instruction_ratio", ($linear / $map * 100 | round / 100)]
  | "<CTestMeasurement type=\"numeric/double\" name=\"\(.[0])\">\(.[1])</CTestMeasurement>"' \
  "$figures"
