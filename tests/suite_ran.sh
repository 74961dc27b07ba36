#!/usr/bin/env bash
# Whether a configuration's test run was whole, for CI: from its JUnit report, every test it
# registered ran (none disabled or skipped) and some test of each gate ran; from CTest's list of
# its tests (ctest --show-only=json-v1), each label names some test and every timed test runs
# alone, as the README promises.
#   tests/suite_ran.sh -j JUNIT -t TESTS_JSON [-g GATE_PREFIX]... [-l LABEL]...
# Exit status: 0 whole, 1 naming each fault, 2 for a missing or unreadable file.
set -euo pipefail
junit="" tests="" gates=() labels=()
while getopts j:t:g:l: option; do
  case $option in
    j) junit=$OPTARG ;;
    t) tests=$OPTARG ;;
    g) gates+=("$OPTARG") ;;
    l) labels+=("$OPTARG") ;;
    *) sed -n 's/^#   //p' "$0" >&2; exit 2 ;;
  esac
done
for file in "$junit" "$tests"; do
  [[ -f $file ]] || { echo "suite_ran: no file '$file'" >&2; exit 2; }
done

faults=()
if ! grep -q 'disabled="0"' "$junit" || ! grep -q 'skipped="0"' "$junit"; then
  faults+=("tests that did not run: $(grep -o 'name="[^"]*"[^>]*status="\(disabled\|notrun\)"' \
    "$junit" | sed 's/^name="\([^"]*\)".*/\1/' | tr '\n' ' ')(the test log says why)")
fi
for prefix in "${gates[@]}"; do
  grep -q "<testcase name=\"${prefix}[^\"]*\" [^>]*status=\"run\"" "$junit" ||
    faults+=("no test $prefix* ran: that gate is off")
done

listed=$(jq -r '.tests[] | [.name, ([.properties[]? | select(.name == "LABELS") | .value[]] | join(",")),
                            ([.properties[]? | select(.name == "RUN_SERIAL") | .value][0] // false)]
                | @tsv' "$tests" 2> /dev/null) || { echo "suite_ran: $tests is not CTest's list" >&2; exit 2; }
for label in "${labels[@]}"; do
  awk -F '\t' -v label="$label" '("," $2 ",") ~ ("," label ",") { found = 1 } END { exit !found }' \
    <<< "$listed" || faults+=("no test is labelled $label: ctest -L $label runs nothing")
done
while IFS=$'\t' read -r name test_labels serial; do
  [[ ,$test_labels, != *,timing,* || $serial == true ]] ||
    faults+=("$name is timed but not RUN_SERIAL: a parallel test can disturb its clock")
done <<< "$listed"

if ((${#faults[@]} > 0)); then
  printf 'suite_ran: %s\n' "${faults[@]}" >&2
  exit 1
fi
echo "suite_ran: every test ran, each gate and each label among them"
