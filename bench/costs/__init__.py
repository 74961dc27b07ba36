"""Exact costs: the instructions that each lookup executes, counted by valgrind's callgrind.

The package behind bench/instructions.py, one concern a module:

  figures   the saved figures: exact numbers, the file's shape, its checks and its bytes
  cases     the cases, read from the header that the companion and the driver share
  callgrind the driver run under callgrind, its dumps read, and the flags it was built with
  verdict   figures held against a baseline, and the structure of each lookup, as data
  report    a verdict printed: as text, as a Markdown table and as JSON
  revision  another revision's driver, built and measured in a scratch worktree
  baselines the committed baselines, one a configuration, and their recording
  cli       the command line
"""
