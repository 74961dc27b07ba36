#!/usr/bin/env bash
# Whether a dashboard run's Test.xml holds the right figures: linear_us and map_us are the two
# spans of the report line that the benchmark case printed, and ratio their quotient within its
# one decimal; linear_instructions and map_instructions are the workload's figures in the saved
# exact costs, and instruction_ratio their quotient within its two decimals.
#   tests/dashboard_figures.sh TEST_XML INSTRUCTIONS_JSON
# Exit status: 0 right, 1 naming each wrong or missing figure, 2 for a missing file.
set -euo pipefail
test_xml=$1 instructions=$2
for file in "$test_xml" "$instructions"; do
  [[ -f $file ]] || { echo "dashboard_figures: no file '$file'" >&2; exit 2; }
done

# measurements TEST: each numeric measurement of the test as "name<TAB>value", then its output.
measurements() {
  awk -v test="$1" '
    $0 ~ "<Name>" test "</Name>" { inside = 1 }
    inside && /<\/Test>/ { exit }
    inside && /<NamedMeasurement type="numeric\/double"/ { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7) }
    inside && name != "" && /<Value>/ { sub(/.*<Value>/, ""); sub(/<\/Value>.*/, ""); print name "\t" $0; name = "" }
    inside && /<Measurement>/ { output = 1 }
    inside && output && /ro-vek-0001/ { sub(/^[ \t]*/, ""); print "line\t" $0 }' "$test_xml"
}

faults=$(
  {
    measurements process.benchmark
    echo "--"
    measurements instructions.figures
    echo "--"
    jq -r '.cases[] | select(.name | endswith("/workload")) | "\(.name)\t\(.instructions_per_lookup)"' \
      "$instructions"
  } | awk -F '\t' '
    $0 == "--" { part++; next }
    part == 0 { guard[$1] = $2 }
    part == 1 { counts[$1] = $2 }
    part == 2 { saved[$1] = $2 }
    function number(value) { return value ~ /^[0-9]+(\.[0-9]+)?$/ }
    function check(figures, name) {
      if (!number(figures[name])) print name ": not a number: \"" figures[name] "\""
    }
    END {
      check(guard, "linear_us"); check(guard, "map_us"); check(guard, "ratio")
      if (!match(guard["line"], /linear=[0-9]+ us  map=[0-9]+ us/)) print "the benchmark case printed no report line"
      split(substr(guard["line"], RSTART, RLENGTH), spans, /[= ]+/)
      if (guard["linear_us"] != spans[2]) print "linear_us is " guard["linear_us"] ", the line says linear=" spans[2] " us"
      if (guard["map_us"] != spans[5]) print "map_us is " guard["map_us"] ", the line says map=" spans[5] " us"
      if (guard["map_us"] > 0 && (guard["ratio"] - guard["linear_us"] / guard["map_us"])^2 > 0.05^2 + 1e-9)
        print "ratio is " guard["ratio"] ", not linear_us / map_us = " guard["linear_us"] / guard["map_us"]
      check(counts, "linear_instructions"); check(counts, "map_instructions"); check(counts, "instruction_ratio")
      if (counts["linear_instructions"] != saved["linear_lookup/workload"])
        print "linear_instructions is " counts["linear_instructions"] ", the saved figure " saved["linear_lookup/workload"]
      if (counts["map_instructions"] != saved["map_lookup/workload"])
        print "map_instructions is " counts["map_instructions"] ", the saved figure " saved["map_lookup/workload"]
      if (counts["map_instructions"] > 0 &&
          (counts["instruction_ratio"] - counts["linear_instructions"] / counts["map_instructions"])^2 > 0.005^2 + 1e-9)
        print "instruction_ratio is " counts["instruction_ratio"] ", not their quotient"
    }')
if [[ -n $faults ]]; then
  while IFS= read -r fault; do echo "dashboard_figures: $fault"; done <<< "$faults" >&2
  exit 1
fi
echo "dashboard_figures: every figure is a number, and the one its source says"
