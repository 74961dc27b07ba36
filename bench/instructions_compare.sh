#!/usr/bin/env bash
# The verdicts of instructions.sh -c against baselines made from one fresh measurement: each
# case below expects an exit status and a line of output, and the refusals must name the fault.
#   bench/instructions_compare.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
script=$(dirname "$0")/instructions.sh
build=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
bash "$script" -b "$build" -o "$scratch/measured.json" > /dev/null

dearer() { echo "(.cases[] | select(.name == \"map_lookup/workload\") | .instructions_per_lookup) /= $1"; }

failed=0
# A case: its name, the exit status expected, a regular expression that a line of the output
# must match, options, and how the baseline is made: a jq filter over the measurement, "text:"
# and the file's whole text, or - for no file at all.
check() {
  local name=$1 status=$2 pattern=$3 options=$4 baseline_from=$5
  local baseline=$scratch/$name/baseline.json output actual=0
  mkdir -p "$scratch/$name"
  case $baseline_from in
    -) ;;
    text:*) printf '%s' "${baseline_from#text:}" > "$baseline" ;;
    *) jq "$baseline_from" "$scratch/measured.json" > "$baseline" ;;
  esac
  # shellcheck disable=SC2086 # the options are words
  output=$(bash "$script" -b "$build" -c "$baseline" -o "$scratch/$name/measured.json" \
    $options 2>&1) || actual=$?
  if [[ $actual != "$status" ]] || ! grep -Eq -- "$pattern" <<< "$output"; then
    printf 'case %s: exit status %s, expected %s and a line matching %s:\n%s\n' \
      "$name" "$actual" "$status" "$pattern" "$output" >&2
    failed=1
  else
    echo "case $name: exit status $actual"
  fi
}

check unchanged 0 '^No case grew by more than 1%\.$' '' .
check one_case_grew_2_percent 1 '^Grew by more than 1%: map_lookup/workload\. ' '' "$(dearer 1.02)"
check the_profile_to_look_at 1 \
  "^  callgrind_annotate --inclusive=yes '.*/callgrind\.out\.map_lookup\.workload'$" '' "$(dearer 1.02)"
check half_a_percent_is_within_the_limit 0 '^map_lookup/workload .* \+0\.50%$' '' "$(dearer 1.005)"
check half_a_percent_over_a_lower_limit 1 '^Grew by more than 0\.25%: map_lookup/workload\. ' \
  '-l 0.25' "$(dearer 1.005)"
check every_case_cheaper 0 '^No case grew' '' '.cases[].instructions_per_lookup *= 2'
check no_such_file 2 '^instructions: no baseline .*/baseline\.json$' '' -
check not_json 2 'is not a file of instruction counts' '' 'text:{'
check a_benchmark_report 2 'is not a file of instruction counts' '' 'text:{"benchmarks": []}'
check no_cases 2 'is not a file of instruction counts' '' '.cases = []'
check a_figure_as_text 2 'is not a file of instruction counts' '' \
  '.cases[0].instructions_per_lookup |= tostring'
check a_case_missing 2 'holds other cases: not in it: linear_lookup/position:1$' '' 'del(.cases[0])'
check a_case_renamed 2 \
  'not in it: linear_lookup/position:1; only in it: linear_lookup/position:0$' '' \
  '.cases[0].name = "linear_lookup/position:0"'
check a_bad_limit 2 '-l takes a percentage' '-l 1%' .
exit $failed
