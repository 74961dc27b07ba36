"""Exact costs: the instructions that each lookup executes, counted by valgrind's callgrind.

The package behind bench/instructions.py, one concern a module:

  figures     the saved figures: exact numbers, the file's shape, its checks and its bytes
  cases       the cases, read from the header that the companion and the driver share
  tree        a build tree: its cache, its compile commands, its driver, built or checked
  dumps       callgrind's dumps read: each function's own instructions, lines and calls
  disassembly the machine code of the driver's functions, without addresses
  callgrind   the driver run under callgrind, each case's dump turned into its figures
  verdict     figures held against a baseline, and the structure of each lookup, as data
  report      a verdict printed: as text, as Markdown for a pull request and as JSON
  revision    another revision's program measured by this tree's harness, in a scratch worktree
  baselines   the committed baselines, one a configuration, and their recording
  cli         the command line
"""
