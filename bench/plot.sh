#!/usr/bin/env bash
# Draws the pictures of the measurements as SVG with gnuplot and bench/plot.gp: reach.svg, every
# run of guard_reach.py (reach.tsv: the ratio against the extra cost of a hash), and positions.svg,
# each lookup's instructions by the name's position (bench/baselines/default.json).
#
# Usage:
#   bench/plot.sh [-d DIR] [-o OUT_DIR]          draw from the files saved in DIR (default:
#                                                bench/plots, where they are committed) into
#                                                OUT_DIR (default: DIR)
#   bench/plot.sh -m [-b BUILD_DIR] [-d DIR]     measure the reach anew with guard_reach.py into
#                                                DIR first (about a minute, on a quiet core:
#                                                taskset -c 3), from BUILD_DIR (build-default)
#   bench/plot.sh -k [-d DIR]                    check: draw into a scratch folder, fail unless
#                                                each picture in DIR is what its data draws
#   bench/plot.sh -H TSV [-o OUT_DIR]            draw history.svg from TSV (bench/instructions.py
#                                                --history writes it), into TSV's folder
#   bench/plot.sh -h | --help                    print this help
#
# Exit status: 0 drawn (with -k: every picture what its data draws), 1 a stale picture, 2 an error.
set -euo pipefail

usage() { sed -n '/^# Usage:/,/^#$/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
help() { sed -n '2,/^set /s/^# \{0,1\}//p' "$0"; exit 0; }
fail() { echo "plot: $*" >&2; exit 2; }

bench=$(cd "$(dirname "$0")" && pwd)
data=$bench/plots
out="" build=build-default measure="" check="" history=""
# "-:" takes --help as the option "-" with the argument "help".
while getopts hd:o:b:mkH:-: option; do
  case $option in
    h) help ;;
    -) [[ $OPTARG == help ]] || { echo "$0: illegal option -- -$OPTARG" >&2; usage; }; help ;;
    H) history=$OPTARG ;;
    d) data=$OPTARG ;;
    o) out=$OPTARG ;;
    b) build=$OPTARG ;;
    m) measure=1 ;;
    k) check=1 ;;
    *) usage ;;
  esac
done
(($# == OPTIND - 1)) || usage
[[ -z $check || (-z $measure && -z $out) ]] || usage
command -v gnuplot > /dev/null || fail "gnuplot is not installed (apt-get install gnuplot-nox)"
if [[ -n $history ]]; then
  [[ -z $check && -z $measure ]] || usage
  out=${out:-$(dirname "$history")}
  [[ -f $history ]] || fail "no $history: bench/instructions.py --history writes it"
  gnuplot -e "data='$history'; out='$out'" "$bench/history.gp"
  grep -q '</svg>' "$out/history.svg" || fail "gnuplot did not finish $out/history.svg"
  echo "drew $out/history.svg"
  exit 0
fi
out=${out:-$data}
command -v python3 > /dev/null || fail "python3 is not installed (apt-get install python3)"
instructions=$bench/baselines/default.json

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[[ -z $check ]] || out=$scratch/drawn
if [[ -n $measure ]]; then
  mkdir -p "$data"
  python3 -B "$bench/guard_reach.py" -b "$build" -o "$data/reach.tsv"
fi
[[ -f $data/reach.tsv ]] || fail "no $data/reach.tsv: measure it with -m"
mkdir -p "$out"
# The machine that the reach was measured on, which its picture names: wall times are its own.
host=$(sed -n 's/^# host: //p' "$data/reach.tsv")
grep -v '^#' "$data/reach.tsv" > "$scratch/reach.tsv"

# Each lookup's cost at each position of the shared cases: a name found, a name the table lacks
# (looked for past its last entry), and the workload at its mean position.
python3 -B "$bench/instructions.py" --cases "$instructions" > "$scratch/costs.tsv"
for lookup in linear_lookup map_lookup; do
  for kind in found absent workload; do
    awk -F '\t' -v l="$lookup" -v k="$kind" '$2 == l && $4 == k { print $3 "\t" $5 }' \
      "$scratch/costs.tsv" > "$scratch/$lookup.$kind.tsv"
    [[ -s $scratch/$lookup.$kind.tsv ]] || fail "$instructions lacks the $kind cases of $lookup"
  done
done
positions=$(cut -f 1 "$scratch/linear_lookup.found.tsv" | paste -sd ,)
mean=$(cut -f 1 "$scratch/linear_lookup.workload.tsv")

gnuplot -e "out='$out'; data='$scratch'; host='$host'; positions='$positions'; mean=$mean" \
  "$bench/plot.gp"

for picture in reach positions; do
  grep -q '</svg>' "$out/$picture.svg" || fail "gnuplot did not finish $out/$picture.svg"
  if [[ -n $check ]]; then
    cmp -s "$out/$picture.svg" "$data/$picture.svg" || {
      echo "plot: $data/$picture.svg is not what its data draws: draw it again with bench/plot.sh" \
        "(bench/instructions.py -U does, after recording the baselines)" >&2
      exit 1
    }
    echo "$data/$picture.svg is what its data draws"
  else
    echo "drew $out/$picture.svg"
  fi
done
