# The history's picture, drawn by bench/plot.sh -H from what bench/instructions.py --history
# writes, which sets:
#   data  the history's data: a row a commit measured (its place, short name and subject, then
#         for each lookup its instructions a lookup on the workload and 1 where they moved)
#   out   the folder the picture goes to
# Each lookup in a panel of its own, its instructions a lookup against the commits, with the
# subjects of the commits that moved them, in a band above the line, where none lies over it.
# Both panels' axes stand at the same place on the page, whatever their figures' widths, so that
# a commit is at one x in both.
set terminal svg size 1000,760 dynamic noenhanced font 'Helvetica,13' background rgb 'white'
set datafile separator '\t'
set output out.'/history.svg'
index = '#0550ae'; scan = '#953800'; moved = '#cf222e'
# Counted before any range is set, which stats would obey: the commits' span, each lookup's
# lowest and highest figure, and its moves, so that a panel without any has neither their marks
# nor their key.
stats data using 1 nooutput name 'step'
array low[2]; array high[2]; array moves[2]
do for [lookup = 1:2] {
  stats data using (column(2 + 2 * lookup)) nooutput
  low[lookup] = STATS_min; high[lookup] = STATS_max
  stats data using (column(3 + 2 * lookup)) nooutput
  moves[lookup] = STATS_sum
}
# Half a step beyond each end, so that a history of one commit still has a range.
set xrange [step_min - 0.5 : step_max + 0.5]
middle = (step_min + step_max) / 2.0
set multiplot layout 2,1 title "Instructions of one lookup on the workload, commit by commit (ringed: a commit that moved them)"
set lmargin at screen 0.1
set rmargin at screen 0.97
set grid xtics ytics lc rgb '#d0d7de'
set xtics rotate by 45 right font ',10' nomirror
set offsets 0, 0, graph 0.35, graph 0.1
set bmargin 5
do for [lookup = 1:2] {
  value = 2 + 2 * lookup
  colour = lookup == 1 ? scan : index
  set ylabel (lookup == 1 ? 'linear_lookup' : 'map_lookup')
  # A figure that never moved lies in the middle of a range of its own, 1% either way.
  # The subjects' band: above the highest figure, inside the room that the offsets leave there.
  if (low[lookup] == high[lookup]) {
    pad = low[lookup] == 0 ? 1 : abs(low[lookup]) / 100.0
    set yrange [low[lookup] - pad : high[lookup] + pad]
    band = high[lookup] + pad * 0.6
  } else {
    set autoscale y
    band = high[lookup] + (high[lookup] - low[lookup]) * 0.2
  }
  unset key
  if (moves[lookup] > 0) {
    # A subject runs away from the nearer edge, so that it stays inside the picture.
    plot data using 1:value:xtic(2) with linespoints pt 7 ps 0.8 lw 2 lc rgb colour notitle, \
         '' using 1:(column(value + 1) == 1 ? column(value) : NaN) with points pt 6 ps 2.2 lw 2 lc rgb moved \
           notitle, \
         '' using 1:(band):(column(value + 1) == 1 && $1 <= middle ? strcol(3) : '') with labels left \
           offset -0.5, 0 font ',10' textcolor rgb moved notitle, \
         '' using 1:(band):(column(value + 1) == 1 && $1 > middle ? strcol(3) : '') with labels right \
           offset 0.5, 0 font ',10' textcolor rgb moved notitle
  } else {
    plot data using 1:value:xtic(2) with linespoints pt 7 ps 0.8 lw 2 lc rgb colour notitle
  }
}
unset multiplot
