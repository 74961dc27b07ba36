# The history's picture, drawn by bench/plot.sh -H from what bench/instructions.py --history
# writes, which sets:
#   data  the history's data: a row a commit measured (its place, short name, 1 where it moved a
#         figure, its subject, then each lookup's instructions a lookup on the workload)
#   out   the folder the picture goes to
# Each lookup in a panel of its own, its instructions a lookup against the commits, with the
# subjects of the commits that moved them.
set terminal svg size 1000,720 dynamic enhanced font 'Helvetica,13' background rgb 'white'
set datafile separator '\t'
set output out.'/history.svg'
index = '#0550ae'; scan = '#953800'; moved = '#cf222e'
set multiplot layout 2,1 title "Instructions of one lookup on the workload, commit by commit"
set grid xtics ytics lc rgb '#d0d7de'
set xtics rotate by -45 font ',10' nomirror
set offsets 0.5, 4, graph 0.25, graph 0.15
set key top left box opaque
do for [lookup = 1:2] {
  column = 4 + lookup
  colour = lookup == 1 ? scan : index
  set ylabel (lookup == 1 ? 'linear\_lookup' : 'map\_lookup')
  plot data using 1:column:xtic(2) with linespoints pt 7 lw 2 lc rgb colour notitle, \
       '' using 1:($3 == 1 ? column(column) : NaN) with points pt 6 ps 2.2 lw 2 lc rgb moved \
         title 'a commit that moved the figures', \
       '' using 1:($3 == 1 ? column(column) : NaN):4 with labels left rotate by 20 offset 1, 1 \
         font ',10' textcolor rgb moved notitle
}
unset multiplot
