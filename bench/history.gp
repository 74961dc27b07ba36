# The history's picture, drawn by bench/plot.sh -H from what bench/instructions.py --history
# writes, which sets:
#   data  the history's data: a row a commit measured (its place, short name and subject, then
#         for each lookup its instructions a lookup on the workload and 1 where they moved)
#   out   the folder the picture goes to
# Each lookup in a panel of its own, its instructions a lookup against the commits, with the
# subjects of the commits that moved them.
set terminal svg size 1000,760 dynamic noenhanced font 'Helvetica,13' background rgb 'white'
set datafile separator '\t'
set output out.'/history.svg'
index = '#0550ae'; scan = '#953800'; moved = '#cf222e'
set multiplot layout 2,1 title "Instructions of one lookup on the workload, commit by commit"
set grid xtics ytics lc rgb '#d0d7de'
set xtics rotate by 45 right font ',10' nomirror
set offsets 0.5, 0.5, graph 0.35, graph 0.1
set key top left box opaque
set bmargin 5
do for [lookup = 1:2] {
  value = 2 + 2 * lookup
  colour = lookup == 1 ? scan : index
  set ylabel (lookup == 1 ? 'linear_lookup' : 'map_lookup')
  plot data using 1:value:xtic(2) with linespoints pt 7 ps 0.8 lw 2 lc rgb colour notitle, \
       '' using 1:(column(value + 1) == 1 ? column(value) : NaN) with points pt 6 ps 2.2 lw 2 lc rgb moved \
         title 'a commit that moved the figures', \
       '' using 1:(column(value + 1) == 1 ? column(value) : NaN):3 with labels left offset 1.5, 1.2 \
         font ',10' textcolor rgb moved notitle
}
unset multiplot
