#!/usr/bin/env bash
# Exact costs: the instructions that each lookup executes, counted by valgrind's callgrind.
# Runs the lookup_instructions driver under callgrind and prints, for each of the companion's
# cases, its instructions per lookup. The same build gives the same figures on every run, busy
# machine or not, so a change of a fraction of a percent is a change of the code.
#
#   bench/instructions.sh [-b BUILD_DIR] [-o FILE] [-c BASELINE [-l PERCENT]]
#
#   -b  the build tree (default build-default, as made by `cmake --workflow --preset default`)
#   -o  also save the figures as JSON: {"cases": [{"name": ..., "instructions_per_lookup": ...}]}
#   -c  compare with a file saved by -o: print each case's change, and exit 1 naming the cases
#       whose instructions per lookup grew by more than PERCENT (default 1)
#
# Each case's callgrind profile is kept, beside FILE (in FILE without .json, plus .profiles/)
# or in BUILD_DIR/bench/instructions.profiles/, for callgrind_annotate to show where a case's
# instructions went. Exit status: 0 measured (and nothing grew too much), 1 a case grew,
# 2 no verdict: a missing build or valgrind, a failed run, or a baseline that is missing, is
# not such a file, or holds other cases.
set -euo pipefail

usage() { sed -n 's/^#   //p' "$0" >&2; exit 2; }
fail() { echo "instructions: $*" >&2; exit 2; }

build="build-default"
output=""
baseline=""
limit=1
while getopts b:o:c:l: option; do
  case $option in
    b) build=$OPTARG ;;
    o) output=$OPTARG ;;
    c) baseline=$OPTARG ;;
    l) limit=$OPTARG ;;
    *) usage ;;
  esac
done
(($# == OPTIND - 1)) || usage
[[ $limit =~ ^[0-9]+([.][0-9]+)?$ ]] || fail "-l takes a percentage, such as 1 or 0.5: '$limit'"

driver=$build/bench/lookup_instructions
[[ -x $driver ]] || fail "no $driver: build first, or name the build with -b"
command -v valgrind > /dev/null || fail "valgrind is not installed (apt-get install valgrind)"
command -v jq > /dev/null || fail "jq is not installed (apt-get install jq)"

# The baseline is read before anything is measured, and kept, so -o may overwrite it.
if [[ -n $baseline ]]; then
  [[ -f $baseline ]] || fail "no baseline $baseline"
  baseline_figures=$(jq -r '
      if type == "object" and (.cases | type) == "array" and (.cases | length) > 0
         and all(.cases[]; (.name | type) == "string"
                            and (.instructions_per_lookup | type) == "number")
      then .cases[] | "\(.name)\t\(.instructions_per_lookup)"
      else error("no cases") end' "$baseline" 2> /dev/null) ||
    fail "$baseline is not a file of instruction counts, as saved by -o"
fi

if [[ -n $output ]]; then
  profiles=${output%.json}.profiles
else
  profiles=$build/bench/instructions.profiles
fi
mkdir -p "$profiles"
rm -f "$profiles"/callgrind.out.*
profiles=$(cd "$profiles" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The driver zeroes the counts before each case and dumps them after it, named for the case;
# uncompressed names make the dumps readable without callgrind's own tools.
if ! valgrind --tool=callgrind --quiet --callgrind-out-file="$scratch/callgrind.out" \
    --compress-strings=no --compress-pos=no "$driver" > "$scratch/cases" 2> "$scratch/errors"; then
  cat "$scratch/errors" >&2
  fail "the driver failed under valgrind"
fi

# From each dump: the case, the calls of its lookup and the instructions that they executed,
# and what the lookups called: string comparisons, string hashes and allocations. A call line
# is followed by the callee's inclusive cost, and calls through the PLT are credited to the
# function they reach. An operator new calls malloc: only the outer allocation counts.
read_dump() {
  awk '
    /^desc: Trigger: Client Request: / { name = substr($0, 32); lookup = name; sub(/\/.*/, "", lookup) }
    /^fn=/ { fn = substr($0, 4) }
    /^cfn=/ { cfn = substr($0, 5) }
    /^calls=/ {
      split(substr($0, 7), call, " ")
      getline
      if (cfn == lookup "(char const*)") { lookups += call[1]; instructions += $2 }
      else if (cfn ~ /(^|_)strcmp(_|@|$)/) compares += call[1]
      else if (cfn ~ /^std::_Hash_bytes\(/) hashes += call[1]
      else if (cfn ~ /^operator new/ || (cfn ~ /^(malloc|calloc|realloc|aligned_alloc|posix_memalign|memalign)(@|$)/ && fn !~ /^operator new/)) allocations += call[1]
    }
    END { printf "%s\t%d\t%d\t%d\t%d\t%d\n", name, lookups, instructions, compares, hashes, allocations }
  ' "$1"
}

names=()
declare -A per_lookup lookups instructions compares hashes allocations profile
while read -r name made; do
  dump=$scratch/callgrind.out.$((${#names[@]} + 1))
  [[ -f $dump ]] || fail "no callgrind dump for $name"
  IFS=$'\t' read -r dumped "lookups[$name]" "instructions[$name]" "compares[$name]" \
    "hashes[$name]" "allocations[$name]" < <(read_dump "$dump")
  [[ $dumped == "$name" ]] || fail "the dump for $name is named '$dumped'"
  ((lookups[$name] == made)) || fail "$name: callgrind saw ${lookups[$name]} lookups of $made"
  per_lookup[$name]=$(awk -v i="${instructions[$name]}" -v n="$made" 'BEGIN { printf "%.3f", i / n }')
  profile[$name]=$profiles/callgrind.out.${name//[\/:]/.}
  mv "$dump" "${profile[$name]}"
  names+=("$name")
done < "$scratch/cases"
((${#names[@]} > 0)) || fail "the driver measured no case"

if [[ -n $output ]]; then
  {
    printf '{\n  "valgrind": "%s",\n  "cases": [' "$(valgrind --version)"
    separator=""
    for name in "${names[@]}"; do
      printf '%s\n    {"name": "%s", "instructions_per_lookup": %s, "lookups": %d, "instructions": %d, ' \
        "$separator" "$name" "${per_lookup[$name]}" "${lookups[$name]}" "${instructions[$name]}"
      printf '"string_compares": %d, "string_hashes": %d, "allocations": %d, "profile": "%s"}' \
        "${compares[$name]}" "${hashes[$name]}" "${allocations[$name]}" "${profile[$name]}"
      separator=,
    done
    printf '\n  ]\n}\n'
  } > "$output"
fi

if [[ -z $baseline ]]; then
  printf '%-28s  %s\n' case "instructions/lookup"
  for name in "${names[@]}"; do
    printf '%-28s  %19s\n' "$name" "${per_lookup[$name]}"
  done
  exit 0
fi

declare -A before
while IFS=$'\t' read -r name figure; do
  before[$name]=$figure
done <<< "$baseline_figures"
missing=() extra=()
for name in "${names[@]}"; do
  [[ -v before[$name] ]] || missing+=("$name")
done
for name in "${!before[@]}"; do
  [[ -v per_lookup[$name] ]] || extra+=("$name")
done
if ((${#missing[@]} + ${#extra[@]} > 0)); then
  fail "$baseline holds other cases: ${missing[*]:+not in it: ${missing[*]}}${extra[*]:+${missing[*]:+; }only in it: ${extra[*]}}"
fi

grew=()
printf '%-28s  %19s  %19s  %s\n' case "instructions/lookup" baseline change
for name in "${names[@]}"; do
  change=$(awk -v now="${per_lookup[$name]}" -v was="${before[$name]}" \
    'BEGIN { change = was > 0 ? (now / was - 1) * 100 : (now > 0 ? 1e9 : 0); printf "%+.2f", change }')
  printf '%-28s  %19s  %19s  %s%%\n' "$name" "${per_lookup[$name]}" "${before[$name]}" "$change"
  if awk -v change="$change" -v limit="$limit" 'BEGIN { exit !(change > limit) }'; then
    grew+=("$name")
  fi
done
if ((${#grew[@]} > 0)); then
  echo "Grew by more than $limit%: ${grew[*]}. Where the instructions went:"
  for name in "${grew[@]}"; do
    echo "  callgrind_annotate --inclusive=yes '${profile[$name]}'"
  done
  baseline_profiles=${baseline%.json}.profiles
  if [[ -d $baseline_profiles ]]; then
    echo "and the baseline's profiles, to set beside them, are in $baseline_profiles/"
  fi
  exit 1
fi
echo "No case grew by more than $limit%."
