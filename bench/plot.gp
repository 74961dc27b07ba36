# The pictures of the measurements, drawn by bench/plot.sh, which sets:
#   out        the folder the pictures go to
#   data       the folder of the prepared data: reach.tsv, and LOOKUP.KIND.tsv for each lookup
#              (linear_lookup, map_lookup) and kind of case (found, absent, workload)
#   host       the machine that the reach was measured on ("" if unknown)
#   positions  the positions of the cases of names found, as "1,136,..."
#   mean       the workload's mean position
# Light and dark page themes alike: the pictures carry their own white ground.
set terminal svg size 900,570 dynamic enhanced font 'Helvetica,15' background rgb 'white'
set datafile separator '\t'
pass = '#1a7f37'; failing = '#cf222e'; index = '#0550ae'; scan = '#953800'

set output out.'/reach.svg'
set title "How much dearer a hash may get before the guard fails".(host eq "" ? "" : "\n{/*0.8 on ".host."}")
set xlabel 'extra cost of every string hash (ns)'
set ylabel 'ratio: the scan''s span over the index''s (log scale)'
set y2label 'one index lookup (ns)' textcolor rgb index
set logscale y
set yrange [1:100]
set ytics (1, 2, 5, 10, 20, 50, 100) nomirror
set y2range [0:250]
set y2tics 50 textcolor rgb index
set xrange [-10:210]
set grid xtics ytics lc rgb '#d0d7de'
# The key below the axes, clear of the runs, wherever a host's runs fall.
set key below center horizontal box
set bmargin 6
set object 1 rect from graph 0, first 1 to graph 1, first 10 fc rgb '#ffebe9' fs solid noborder behind
set label 1 'the guard fails' at graph 0.02, first 8.4 textcolor rgb failing
plot data.'/reach.tsv' skip 1 using 1:(strcol(6) eq 'PASS' ? $5 : NaN) \
       with points pt 7 ps 1.3 lc rgb pass title 'a run passes', \
     '' skip 1 using 1:(strcol(6) eq 'FAIL' ? $5 : NaN) \
       with points pt 5 ps 1.3 lc rgb failing title 'a run fails', \
     10 with lines dt 2 lw 2 lc rgb failing title '10x threshold', \
     '' skip 1 using 1:($4 / 800.0) smooth unique axes x1y2 \
       with linespoints pt 6 lw 2 lc rgb index title 'index lookup (ns, right)'

reset
set terminal svg size 900,580 dynamic enhanced font 'Helvetica,15' background rgb 'white'
set datafile separator '\t'
set output out.'/positions.svg'
set title "Instructions of one lookup, by where the name is in the table"
set xlabel 'position of the name in the table (past the last: a name the table lacks)'
set ylabel 'instructions per lookup (log scale)'
set logscale y
set yrange [20:50000]
# Room left of position 1, so that its figures stand clear of the axis.
set xrange [-40:640]
set xtics (@positions)
set grid xtics ytics lc rgb '#d0d7de'
# The key below the axes, clear of the lines and of their figures' labels.
set key below center horizontal box maxrows 2 samplen 3 width -4
set bmargin 7
set arrow 1 from mean, graph 0 to mean, graph 1 nohead dt 3 lw 2 lc rgb '#57606a'
set label 1 "the workload's\nmean position" at mean, graph 0.12 right offset -1, 0 textcolor rgb '#57606a'
plot data.'/linear_lookup.found.tsv' using 1:2 with linespoints pt 7 lw 2 lc rgb scan \
       title 'linear\_lookup: 30 instructions an entry', \
     '' using 1:2:(sprintf('%g', $2)) with labels offset 0, 1.5 textcolor rgb scan notitle, \
     data.'/map_lookup.found.tsv' using 1:2 with linespoints pt 5 lw 2 lc rgb index \
       title 'map\_lookup', \
     '' using 1:2:(sprintf('%g', $2)) with labels offset 0, 1.5 textcolor rgb index notitle, \
     data.'/linear_lookup.absent.tsv' using 1:2 with points pt 9 ps 1.6 lc rgb scan \
       title 'a name the table lacks', \
     '' using 1:2:(sprintf('%g', $2)) with labels left offset 1.5, 0 textcolor rgb scan notitle, \
     data.'/map_lookup.absent.tsv' using 1:2 with points pt 9 ps 1.6 lc rgb index notitle, \
     '' using 1:2:(sprintf('%g', $2)) with labels left offset 1.5, 0 textcolor rgb index notitle, \
     data.'/linear_lookup.workload.tsv' using 1:2 with points pt 6 ps 2.2 lw 2 lc rgb 'black' \
       title 'the mean over the workload', \
     data.'/map_lookup.workload.tsv' using 1:2 with points pt 6 ps 2.2 lw 2 lc rgb 'black' notitle
