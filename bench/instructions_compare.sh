#!/usr/bin/env bash
# The verdicts of instructions.sh on saved figures, which no build changes: comparisons in both
# directions, with and without a limit, the refusals, and the committed baselines' recording
# and lookup by toolchain, in a scratch copy of the script. Each case expects an exit status and
# a line of output; nothing is measured.
#   bench/instructions_compare.sh SCRATCH_DIR [SCRIPT]
# SCRIPT stands in for instructions.sh, for the canary that proves these cases can fail.
set -euo pipefail
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch/bench/baselines" "$scratch/measured.profiles"
scratch=$(cd "$scratch" && pwd)
cp "${2:-$(dirname "$0")/instructions.sh}" "$scratch/bench/instructions.sh"
script=$scratch/bench/instructions.sh

# Made-up figures as instructions.sh -o saves them; the profile of a case kept beside them.
measured=$scratch/measured.json
jq -n '{
  toolchain: {compiler: "GCC 12.2.0", c_library: "glibc 2.36", cxx_library: "libstdc++ 20220819",
              valgrind: "valgrind-3.19.0", cpu: "Intel(R) Core(TM) i7-4910MQ CPU @ 2.90GHz",
              flags: "-O3 -DNDEBUG"},
  cases: [{name: "linear_lookup/workload", instructions_per_lookup: 12877.305, lookups: 8000},
          {name: "map_lookup/workload", instructions_per_lookup: 176.4175, lookups: 8000}]}' \
  > "$measured"
touch "$scratch/measured.profiles/callgrind.out.map_lookup.workload"

# made FILTER: a new file of the measured figures put through the jq FILTER; "text:..." for a
# file of that text instead.
made() {
  local file
  file=$(mktemp "$scratch/made.XXXXXX.json")
  if [[ $1 == text:* ]]; then printf '%s' "${1#text:}" > "$file"; else jq "$1" "$measured" > "$file"; fi
  echo "$file"
}
map_times() { echo "(.cases[] | select(.name == \"map_lookup/workload\") | .instructions_per_lookup) *= $1"; }

failed=0
# check NAME STATUS PATTERN ARGS...: instructions.sh ARGS... ends with STATUS, and a line of its
# output matches the extended regular expression PATTERN.
check() {
  local name=$1 status=$2 pattern=$3 output actual=0
  shift 3
  output=$(cd "$scratch" && bash "$script" "$@" 2>&1) || actual=$?
  if [[ $actual != "$status" ]] || ! grep -Eq -- "$pattern" <<< "$output"; then
    printf 'case %s: exit status %s, expected %s and a line matching %s:\n%s\n' \
      "$name" "$actual" "$status" "$pattern" "$output" >&2
    failed=1
  else
    echo "case $name: exit status $actual"
  fi
}

# The baseline is -c's file; the figures judged are always the measured ones.
check unchanged 0 '^Every case as in the baseline\.$' -c "$(made .)" "$measured"
check dearer_by_2_percent 1 '^Dearer, a regression unless the change meant it: map_lookup/workload\.$' \
  -c "$(made "$(map_times 0.98)")" "$measured"
check dearer_by_one_instruction_in_8000_lookups 1 \
  '^map_lookup/workload +176\.417375 +176\.4175 +\+0\.000125 ' \
  -c "$(made '(.cases[1].instructions_per_lookup) = 176.417375')" "$measured"
check where_the_instructions_went 1 \
  "^  callgrind_annotate --inclusive=yes '.*/measured\.profiles/callgrind\.out\.map_lookup\.workload'$" \
  -c "$(made "$(map_times 0.98)")" "$measured"
check cheaper_by_2_percent 1 '^Cheaper: map_lookup/workload\. Keep the gain: record the new figures\.$' \
  -c "$(made "$(map_times 1.02)")" "$measured"
check the_command_that_records 1 '^  bench/instructions\.sh -b build-default -o .*/made\.[^/]*\.json$' \
  -c "$(made "$(map_times 1.02)")" "$measured"
check within_a_limit_either_way 0 '^No case differs by more than 1%\.$' \
  -c "$(made "$(map_times 0.995) | $(map_times 1.01)")" -l 1 "$measured"
check over_a_lower_limit 1 '^Dearer by more than 0\.25%, a regression' \
  -c "$(made "$(map_times 0.995)")" -l 0.25 "$measured"
check another_toolchain_is_named 0 '^  compiler: "GCC 12\.2\.0" there, "GCC 13\.1\.0" here$' \
  -c "$measured" "$(made '.toolchain.compiler = "GCC 13.1.0"')"
check saved_before_toolchains_were_kept 0 '^Every case as in the baseline\.$' \
  -c "$(made 'del(.toolchain)')" "$measured"

check no_such_file 2 '^instructions: no baseline .*/nothing\.json$' -c "$scratch/nothing.json" "$measured"
check not_json 2 'is not a file of instruction counts' -c "$(made 'text:{')" "$measured"
check a_benchmark_report 2 'is not a file of instruction counts' \
  -c "$(made 'text:{"benchmarks": []}')" "$measured"
check no_cases 2 'is not a file of instruction counts' -c "$(made '.cases = []')" "$measured"
check a_figure_as_text 2 'is not a file of instruction counts' \
  -c "$(made '.cases[0].instructions_per_lookup |= tostring')" "$measured"
check a_case_missing 2 'holds other cases: not in it: linear_lookup/workload$' \
  -c "$(made 'del(.cases[0])')" "$measured"
check a_case_renamed 2 \
  'not in it: linear_lookup/workload; only in it: linear_lookup/position:0$' \
  -c "$(made '.cases[0].name = "linear_lookup/position:0"')" "$measured"
check a_bad_limit 2 '-l takes a percentage' -c "$(made .)" -l 1% "$measured"
check judged_figures_not_such_a_file 2 'is not a file of instruction counts' \
  -c "$measured" "$(made 'text:[]')"

# The committed baselines, one a toolchain, in the copy's own baselines folder.
baselines=$scratch/bench/baselines
check no_baseline_for_this_toolchain 77 '^  bench/instructions\.sh -b build-default -u$' -C "$measured"
check record_a_baseline 0 '^Created bench/baselines/gcc-12\.2\.0-libstdc\+\+-[0-9a-f]{8}\.json: review' \
  -u "$measured"
recorded=$(compgen -G "$baselines/*.json" || echo "$baselines/none.json")
check record_it_again 0 '^Unchanged: bench/baselines/gcc-12\.2\.0-libstdc\+\+-' -u "$measured"
cmp -s "$measured" "$recorded" || { echo "the baseline is not the figures it records" >&2; failed=1; }
check the_baseline_of_this_toolchain 0 '^Every case as in the baseline\.$' -C "$measured"
check dearer_than_the_baseline 1 '^  bench/instructions\.sh -b build-default -u$' \
  -C "$(made "$(map_times 1.02)")"
check another_cpu_has_none 77 '^    cpu: "Intel\(R\) Core\(TM\) i7-4910MQ CPU @ 2\.90GHz" there, "Intel\(R\) Core\(TM\)2 Duo" here$' \
  -C "$(made '.toolchain.cpu = "Intel(R) Core(TM)2 Duo"')"
mv "$recorded" "$baselines/renamed.json" 2> /dev/null || true
check record_over_a_renamed_baseline 0 '^Replaced bench/baselines/renamed\.json: review' \
  -u "$(made "$(map_times 1.02)")"
cp "$baselines/renamed.json" "$baselines/copy.json" 2> /dev/null || true
check two_baselines_of_one_toolchain 2 'are baselines of one toolchain: keep one' -C "$measured"
check figures_without_a_toolchain 2 'does not say what toolchain it was measured on' \
  -C "$(made 'del(.toolchain)')"
exit $failed
