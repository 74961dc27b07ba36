#!/usr/bin/env bash
# Exact costs: the instructions that each lookup executes, counted by valgrind's callgrind.
# Runs the lookup_instructions driver under callgrind and prints, for each of the companion's
# cases, its instructions per lookup. The same build on the same toolchain gives the same
# figures on every run, busy machine or not, so any change is a change of the code.
#
#   bench/instructions.sh [-b BUILD_DIR] [-o FILE] [-u] [-c BASELINE | -C] [-l PERCENT] [SAVED]
#
#   -b  the build tree (default build-default, as made by `cmake --workflow --preset default`)
#   -o  also save the figures as JSON, with the toolchain they were measured on
#   -u  record them as their toolchain's baseline in bench/baselines/, creating or replacing it
#   -c  compare them with BASELINE, a file saved by -o, and exit 1 naming every case that got
#       dearer or cheaper
#   -C  the same, with their toolchain's baseline in bench/baselines/; exit 77 if it has none
#   -l  let a case differ by up to PERCENT either way (default 0: any difference counts)
#   SAVED  take the figures from this file, saved by -o, instead of measuring
#
# The driver runs with an empty environment from a scratch directory, so nothing of the
# caller's (GLIBC_TUNABLES, LD_PRELOAD, MALLOC_*, VALGRIND_OPTS, a .valgrindrc) reaches a figure.
# Each case's callgrind profile is kept, beside FILE (in FILE without .json, plus .profiles/)
# or in BUILD_DIR/bench/instructions.profiles/, for callgrind_annotate to show where a case's
# instructions went. Exit status: 0 measured (and nothing differs), 1 a case differs, 2 no
# verdict (no build, valgrind or jq, a failed run, or a baseline that is missing, is not such
# a file or holds other cases), 77 no baseline for this toolchain.
set -euo pipefail

usage() { sed -n 's/^#   //p' "$0" >&2; exit 2; }
fail() { echo "instructions: $*" >&2; exit 2; }

bench=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$bench")
baselines=$bench/baselines
build="build-default"
output="" baseline="" committed="" record="" limit=0
while getopts b:o:uc:Cl: option; do
  case $option in
    b) build=$OPTARG ;;
    o) output=$OPTARG ;;
    u) record=1 ;;
    c) baseline=$OPTARG ;;
    C) committed=1 ;;
    l) limit=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
(($# <= 1)) || usage
saved=${1:-}
[[ -z $baseline || -z $committed ]] || usage
[[ -z $record || (-z $baseline && -z $committed) ]] || usage
[[ -z $saved || -z $output ]] || usage
[[ $limit =~ ^[0-9]+([.][0-9]+)?$ ]] || fail "-l takes a percentage, such as 1 or 0.5: '$limit'"
command -v jq > /dev/null || fail "jq is not installed (apt-get install jq)"

# The command to record new figures, as a maintainer would type it in the source tree.
build_shown=$(cd "$build" 2> /dev/null && pwd || echo "$build")
build_shown=${build_shown#"$root"/}
if [[ -n $committed ]]; then
  record_command="bench/instructions.sh -b $build_shown -u"
else
  record_command="bench/instructions.sh -b $build_shown -o $baseline"
fi

# read_saved FILE: a file saved by -o as its toolchain, in compact JSON with sorted keys ({} for
# files saved before the toolchain was kept), then each case as "name<TAB>instructions per
# lookup"; or a refusal.
read_saved() {
  jq -r '
    if type == "object" and (.cases | type) == "array" and (.cases | length) > 0
       and all(.cases[]; (.name | type) == "string"
                          and (.instructions_per_lookup | type) == "number")
    then (.toolchain // {} | to_entries | sort_by(.key) | from_entries | tojson),
         (.cases[] | "\(.name)\t\(.instructions_per_lookup)")
    else error("no cases") end' "$1" 2> /dev/null ||
    fail "$1 is not a file of instruction counts, as saved by -o"
}

# Files are read before anything is measured, and kept, so -o may overwrite them.
if [[ -n $baseline ]]; then
  [[ -f $baseline ]] || fail "no baseline $baseline"
  baseline_figures=$(read_saved "$baseline")
fi
if [[ -n $saved ]]; then
  [[ -f $saved ]] || fail "no saved figures $saved"
  measured_figures=$(read_saved "$saved")
  toolchain=${measured_figures%%$'\n'*}
  measured_figures=${measured_figures#*$'\n'}
  [[ $toolchain != '{}' || (-z $record && -z $committed) ]] ||
    fail "$saved does not say what toolchain it was measured on: measure again"
  profiles=${saved%.json}.profiles
else
  driver=$build/bench/lookup_instructions
  [[ -x $driver ]] || fail "no $driver: build first, or name the build with -b"
  valgrind=$(command -v valgrind) || fail "valgrind is not installed (apt-get install valgrind)"
  driver=$(cd "$(dirname "$driver")" && pwd)/lookup_instructions

  # The flags the driver was compiled with, from the build's compile commands, less what can't
  # change the code it makes: the compiler's path, file names, include paths and warnings.
  command=$(jq -r '.[] | select(.file | endswith("/bench/lookup_instructions.cpp")) | .command' \
    "$build/compile_commands.json" 2> /dev/null || true)
  [[ -n $command ]] ||
    fail "$build/compile_commands.json does not hold the driver's compile command: configure again"
  read -ra words <<< "$command"
  flags=() skip=""
  for word in "${words[@]:1}"; do
    if [[ -n $skip ]]; then
      skip=""
      continue
    fi
    case $word in
      -o | -c | -I | -isystem | -iquote | -idirafter | -MF | -MT | -MQ) skip=1 ;;
      -Wl,* | -Wa,* | -Wp,*) flags+=("$word") ;;
      -I* | -W* | -MD | -MMD | -fdiagnostics-*) ;;
      *) flags+=("$word") ;;
    esac
  done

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
  if ! (cd "$scratch" && env -i "$valgrind" --tool=callgrind --quiet \
      --callgrind-out-file="$scratch/callgrind.out" --compress-strings=no --compress-pos=no \
      "$driver" > "$scratch/cases" 2> "$scratch/errors"); then
    cat "$scratch/errors" >&2
    fail "the driver failed under valgrind"
  fi

  # From each dump: the case, the calls of its lookup and the instructions that they executed,
  # and what the lookups called: string comparisons, string hashes (libstdc++'s or libc++'s)
  # and allocations. A call line is followed by the callee's inclusive cost, and calls through
  # the PLT are credited to the function they reach. An operator new calls malloc: only the
  # outer allocation counts.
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
        else if (cfn ~ /^std::(_Hash_bytes\(|__1::__murmur2_or_cityhash<)/) hashes += call[1]
        else if (cfn ~ /^operator new/ || (cfn ~ /^(malloc|calloc|realloc|aligned_alloc|posix_memalign|memalign)(@|$)/ && fn !~ /^operator new/)) allocations += call[1]
      }
      END { printf "%s\t%d\t%d\t%d\t%d\t%d\n", name, lookups, instructions, compares, hashes, allocations }
    ' "$1"
  }

  declare -A found
  cases=() measured_figures=""
  while read -r kind key value; do
    if [[ $kind == toolchain ]]; then
      found[$key]=$value
      continue
    fi
    [[ $kind == case ]] || fail "the driver printed '$kind $key $value'"
    dump=$scratch/callgrind.out.$((${#cases[@]} + 1))
    [[ -f $dump ]] || fail "no callgrind dump for $key"
    IFS=$'\t' read -r dumped lookups instructions compares hashes allocations < <(read_dump "$dump")
    [[ $dumped == "$key" ]] || fail "the dump for $key is named '$dumped'"
    ((lookups == value)) || fail "$key: callgrind saw $lookups lookups of $value"
    # Exact: the lookups are a divisor of a thousand million, and trailing zeros go.
    per_lookup=$(awk -v i="$instructions" -v n="$lookups" \
      'BEGIN { s = sprintf("%.9f", i / n); sub(/0+$/, "", s); sub(/[.]$/, "", s); print s }')
    mv "$dump" "$profiles/callgrind.out.${key//[\/:]/.}"
    cases+=("$(printf '{"name": "%s", "instructions_per_lookup": %s, "lookups": %d, "instructions": %d, "string_compares": %d, "string_hashes": %d, "allocations": %d}' \
      "$key" "$per_lookup" "$lookups" "$instructions" "$compares" "$hashes" "$allocations")")
    measured_figures+="$key"$'\t'"$per_lookup"$'\n'
  done < "$scratch/cases"
  ((${#cases[@]} > 0)) || fail "the driver measured no case"
  measured_figures=${measured_figures%$'\n'}

  # What the figures depend on besides the code. No paths and no dates: the same build on the
  # same toolchain always writes the same bytes.
  toolchain_shown=$(jq -cn --arg compiler "${found[compiler]:-}" --arg c_library "${found[c_library]:-}" \
    --arg cxx_library "${found[cxx_library]:-}" --arg valgrind "$("$valgrind" --version)" \
    --arg cpu "${found[cpu]:-}" --arg flags "${flags[*]}" \
    '{compiler: $compiler, c_library: $c_library, cxx_library: $cxx_library, valgrind: $valgrind,
      cpu: $cpu, flags: $flags}')
  toolchain=$(jq -cS . <<< "$toolchain_shown")
  json=$({
    printf '{\n  "toolchain": {\n'
    jq -r 'to_entries | map("    \(.key | tojson): \(.value | tojson)") | join(",\n")' <<< "$toolchain_shown"
    printf '  },\n  "cases": [\n'
    printf '    %s,\n' "${cases[@]}" | sed '$ s/,$//'
    printf '  ]\n}\n'
  })
  [[ -z $output ]] || printf '%s\n' "$json" > "$output"
fi

# differences TOOLCHAIN_A TOOLCHAIN_B: what differs between two toolchains, one per line.
differences() {
  jq -rn --argjson there "$1" --argjson here "$2" '
    ($there + $here | keys_unsorted[]) as $key
    | select($there[$key] != $here[$key])
    | "\($key): \($there[$key] // "not recorded" | tojson) there, \($here[$key] // "not recorded" | tojson) here"'
}

# This toolchain's committed baseline, if there is one.
matching=""
if [[ -n $committed || -n $record ]] && compgen -G "$baselines/*.json" > /dev/null; then
  matching=$(jq -r --argjson toolchain "$toolchain" \
    'select(.toolchain == $toolchain) | input_filename' "$baselines"/*.json) ||
    fail "$baselines holds a file that is not JSON"
  [[ $matching != *$'\n'* ]] || fail "${matching//$'\n'/ and } are baselines of one toolchain: keep one"
fi

if [[ -n $record ]]; then
  [[ -z $saved ]] || json=$(cat "$saved")
  if [[ -z $matching ]]; then
    name=$(jq -r '[.compiler, (.cxx_library | split(" ")[0])] | join("-") | ascii_downcase
                  | gsub("[^a-z0-9.+]+"; "-")' <<< "$toolchain")
    matching=$baselines/$name-$(jq -cS . <<< "$toolchain" | sha256sum | cut -c 1-8).json
  fi
  mkdir -p "$baselines"
  if [[ -f $matching ]] && [[ $(cat "$matching") == "$json" ]]; then
    echo "Unchanged: ${matching#"$root"/}"
  else
    [[ -f $matching ]] && verb=Replaced || verb=Created
    printf '%s\n' "$json" > "$matching"
    echo "$verb ${matching#"$root"/}: review the difference (git diff) and commit it."
  fi
  exit 0
fi

if [[ -n $committed ]]; then
  if [[ -z $matching ]]; then
    {
      echo "instructions: no baseline in bench/baselines/ was measured on this toolchain, so these"
      echo "figures have nothing to be compared with."
      # The nearest baselines: those that differ from this toolchain in the fewest ways.
      nearest=() fewest=""
      for file in "$baselines"/*.json; do
        [[ -f $file ]] || continue
        count=$(differences "$(jq -c '.toolchain // {}' "$file")" "$toolchain" | wc -l)
        if [[ -z $fewest ]] || ((count < fewest)); then
          nearest=("$file") fewest=$count
        elif ((count == fewest)); then
          nearest+=("$file")
        fi
      done
      ((${#nearest[@]} > 0)) || echo "It holds no baseline at all."
      for file in "${nearest[@]}"; do
        echo "  The nearest, ${file#"$root"/}, differs in"
        differences "$(jq -c '.toolchain // {}' "$file")" "$toolchain" | sed 's/^/    /'
      done
      echo "Record this toolchain's figures, review them and commit them:"
      echo "  $record_command"
    } >&2
    exit 77
  fi
  baseline=$matching
  baseline_figures=$(read_saved "$baseline")
fi

if [[ -z $baseline ]]; then
  printf '%-28s  %s\n' case "instructions/lookup"
  while IFS=$'\t' read -r name figure; do
    printf '%-28s  %19s\n' "$name" "$figure"
  done <<< "$measured_figures"
  exit 0
fi

baseline_toolchain=${baseline_figures%%$'\n'*}
baseline_figures=${baseline_figures#*$'\n'}
# Each case as "verdict<TAB>name<TAB>baseline<TAB>now<TAB>change", in the measured order: the
# verdict is 1 for dearer, -1 for cheaper and 0 for within the limit; or a refusal.
comparison=$(awk -F '\t' -v limit="$limit" '
  FNR == NR { before[$1] = $2; next }
  {
    names[++count] = $1; now[$1] = $2
    if (!($1 in before)) missing = missing " " $1
  }
  END {
    for (name in before) if (!(name in now)) extra = extra " " name
    if (missing != "" || extra != "") {
      printf "holds other cases: %s%s%s\n", missing == "" ? "" : "not in it:" missing,
        missing != "" && extra != "" ? "; " : "", extra == "" ? "" : "only in it:" extra
      exit 1
    }
    for (i = 1; i <= count; i++) {
      name = names[i]; was = before[name] + 0; is = now[name] + 0
      if (is == was) { verdict = 0; change = "0" }
      else {
        percent = was > 0 ? (is / was - 1) * 100 : 1e9
        verdict = (percent > limit) - (-percent > limit)
        change = sprintf("%+g (%+.3f%%)", is - was, percent)
      }
      printf "%d\t%s\t%s\t%s\t%s\n", verdict, name, before[name], now[name], change
    }
  }' <(printf '%s\n' "$baseline_figures") <(printf '%s\n' "$measured_figures")) ||
  fail "$baseline $comparison"

echo "Against ${baseline#"$root"/}:"
if [[ $baseline_toolchain != "$toolchain" ]]; then
  echo "Note: measured on another toolchain, so a difference need not be one of the code:"
  differences "$baseline_toolchain" "$toolchain" | sed 's/^/  /'
fi
dearer=() cheaper=()
printf '%-28s  %14s  %14s  %s\n' case baseline now change
while IFS=$'\t' read -r verdict name was is change; do
  printf '%-28s  %14s  %14s  %s\n' "$name" "$was" "$is" "$change"
  ((verdict <= 0)) || dearer+=("$name")
  ((verdict >= 0)) || cheaper+=("$name")
done <<< "$comparison"

limit_text=""
[[ $limit == 0 ]] || limit_text=" by more than $limit%"
if ((${#dearer[@]} + ${#cheaper[@]} == 0)); then
  if [[ $limit == 0 ]]; then echo "Every case as in the baseline."; else echo "No case differs$limit_text."; fi
  exit 0
fi
if ((${#dearer[@]} > 0)); then
  echo "Dearer$limit_text, a regression unless the change meant it: ${dearer[*]}."
  if [[ -d $profiles ]]; then
    echo "Where the instructions went:"
    for name in "${dearer[@]}"; do
      profile=$(cd "$profiles" && pwd)/callgrind.out.${name//[\/:]/.}
      [[ ! -f $profile ]] || echo "  callgrind_annotate --inclusive=yes '$profile'"
    done
  fi
  baseline_profiles=${baseline%.json}.profiles
  if [[ -d $baseline_profiles ]]; then
    echo "and the baseline's profiles, to set beside them, are in $baseline_profiles/"
  fi
fi
if ((${#cheaper[@]} > 0)); then
  echo "Cheaper$limit_text: ${cheaper[*]}. Keep the gain: record the new figures."
fi
echo "To take these figures as the baseline, record them, review the difference and commit it:"
echo "  $record_command"
exit 1
