#!/usr/bin/env bash
# Draws the pictures of the measurements, as SVG, from the saved files they show, with gnuplot:
#   reach.svg      every run of guard_reach.py: the ratio against the extra cost of a hash, the
#                  10x threshold, and what an index lookup then cost (from reach.tsv)
#   positions.svg  the instructions of a lookup of each kind by the name's position in the
#                  table, from the default configuration's committed exact costs
#                  (bench/baselines/default.json, recorded with instructions.py -u or -U)
#
#   bench/plot.sh [-d DIR] [-o OUT_DIR]          draw from the files saved in DIR
#   bench/plot.sh -m [-b BUILD_DIR] [-d DIR]     measure the reach anew into DIR first, then draw
#
# DIR defaults to bench/plots, where the pictures and the reach's data are committed, and
# OUT_DIR to DIR. Measuring takes a build of the default preset (BUILD_DIR, default
# build-default) and about a minute; run it on a quiet core (taskset -c 3 bench/plot.sh -m).
set -euo pipefail

usage() { sed -n 's/^#   //p' "$0" >&2; exit 2; }
fail() { echo "plot: $*" >&2; exit 2; }

bench=$(cd "$(dirname "$0")" && pwd)
data=$bench/plots
out="" build=build-default measure=""
while getopts d:o:b:m option; do
  case $option in
    d) data=$OPTARG ;;
    o) out=$OPTARG ;;
    b) build=$OPTARG ;;
    m) measure=1 ;;
    *) usage ;;
  esac
done
(($# == OPTIND - 1)) || usage
out=${out:-$data}
command -v gnuplot > /dev/null || fail "gnuplot is not installed (apt-get install gnuplot-nox)"
command -v python3 > /dev/null || fail "python3 is not installed (apt-get install python3)"
instructions=$bench/baselines/default.json

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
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

# Light and dark page themes alike: the pictures carry their own white ground.
terminal="set terminal svg size 900,520 dynamic enhanced font 'Helvetica,15' background rgb 'white'"
pass='#1a7f37' failing='#cf222e' index='#0550ae' scan='#953800'

gnuplot <<EOF
$terminal
set output '$out/reach.svg'
set datafile separator '\t'
set title "How much dearer a hash may get before the guard fails${host:+\\n{/*0.8 on $host}}"
set xlabel 'extra cost of every string hash (ns)'
set ylabel 'ratio: the scan''s span over the index''s (log scale)'
set y2label 'one index lookup (ns)' textcolor rgb '$index'
set logscale y
set yrange [1:100]
set ytics (1, 2, 5, 10, 20, 50, 100) nomirror
set y2range [0:250]
set y2tics 50 textcolor rgb '$index'
set xrange [-10:210]
set grid xtics ytics lc rgb '#d0d7de'
set key at graph 0.98, graph 0.04 right bottom box opaque
set object 1 rect from graph 0, first 1 to graph 1, first 10 fc rgb '#ffebe9' fs solid noborder behind
set label 1 'the guard fails' at graph 0.02, first 8.4 textcolor rgb '$failing'
plot '$scratch/reach.tsv' skip 1 using 1:(strcol(6) eq 'PASS' ? \$5 : NaN) \
       with points pt 7 ps 1.3 lc rgb '$pass' title 'a run passes', \
     '' skip 1 using 1:(strcol(6) eq 'FAIL' ? \$5 : NaN) \
       with points pt 5 ps 1.3 lc rgb '$failing' title 'a run fails', \
     10 with lines dt 2 lw 2 lc rgb '$failing' title '10x threshold', \
     '' skip 1 using 1:(\$4 / 800.0) smooth unique axes x1y2 \
       with linespoints pt 6 lw 2 lc rgb '$index' title 'index lookup (ns, right)'
EOF

gnuplot <<EOF
$terminal
set output '$out/positions.svg'
set datafile separator '\t'
set title "Instructions of one lookup, by where the name is in the table"
set xlabel 'position of the name in the table (past the last: a name the table lacks)'
set ylabel 'instructions per lookup (log scale)'
set logscale y
set yrange [20:50000]
set xrange [-10:640]
set xtics ($positions)
set grid xtics ytics lc rgb '#d0d7de'
set key at graph 0.98, graph 0.55 right center box opaque
set arrow 1 from $mean, graph 0 to $mean, graph 1 nohead dt 3 lw 2 lc rgb '#57606a'
set label 1 "the workload's\nmean position" at $mean, graph 0.12 right offset -1, 0 textcolor rgb '#57606a'
plot '$scratch/linear_lookup.found.tsv' using 1:2 with linespoints pt 7 lw 2 lc rgb '$scan' \
       title 'linear\_lookup: 30 instructions an entry', \
     '' using 1:2:(sprintf('%g', \$2)) with labels offset 0, 1 textcolor rgb '$scan' notitle, \
     '$scratch/map_lookup.found.tsv' using 1:2 with linespoints pt 5 lw 2 lc rgb '$index' \
       title 'map\_lookup', \
     '' using 1:2:(sprintf('%g', \$2)) with labels offset 0, 1 textcolor rgb '$index' notitle, \
     '$scratch/linear_lookup.absent.tsv' using 1:2 with points pt 9 ps 1.6 lc rgb '$scan' \
       title 'a name the table lacks', \
     '' using 1:2:(sprintf('%g', \$2)) with labels left offset 1.5, 0 textcolor rgb '$scan' notitle, \
     '$scratch/map_lookup.absent.tsv' using 1:2 with points pt 9 ps 1.6 lc rgb '$index' notitle, \
     '' using 1:2:(sprintf('%g', \$2)) with labels left offset 1.5, 0 textcolor rgb '$index' notitle, \
     '$scratch/linear_lookup.workload.tsv' using 1:2 with points pt 6 ps 2.2 lw 2 lc rgb 'black' \
       title 'the mean over the workload', \
     '$scratch/map_lookup.workload.tsv' using 1:2 with points pt 6 ps 2.2 lw 2 lc rgb 'black' notitle
EOF

for picture in reach positions; do
  grep -q '</svg>' "$out/$picture.svg" || fail "gnuplot did not finish $out/$picture.svg"
  echo "drew $out/$picture.svg"
done
