"""Exact costs: the instructions that each lookup executes, counted by valgrind's callgrind.

The package behind bench/instructions.py, one concern a module:

  refusal     the exit statuses, by name, and the refusal that stands for no verdict
  figures     the saved figures: exact numbers, the file's shape, its checks and its bytes
  cases       the program's cases and facts, read from its source and the shared header
  steps       the other programs that the tool runs, and the signals that stop it
  driver      the one way every driver is made: the harness around a program, by its own commands
  tree        a build tree: its cache, its compile and link commands, its driver, built or checked
  dumps       callgrind's dumps read: each function's own instructions, lines and calls
  inlining    the lines an instruction stands for, through every call inlined into it
  disassembly the machine code of the driver's functions, without addresses
  callgrind   the driver run under callgrind, each case's dump turned into its figures
  verdict     figures held against a baseline, and the structure of each lookup, as data
  diagnosis   what moved each lookup, read from a verdict, as data
  wording     the words for what a function of the library does, by its name
  history     since when: the commits that moved a figure, and the figures commit by commit
  formatting  what every printed result shares: figures, changes, names folded, text to the width, JSON
  verdict_report a verdict printed: text, Markdown for a pull request, JSON
  search_report a search printed, each move with its verdict: text, Markdown, JSON
  history_report a history printed: text, Markdown, JSON and the data of its picture
  gitrepo     what git says of the history: revisions, first parents, a commit's files
  worktree    a commit checked out in a scratch worktree, removed on the way out; a measurement's bench
  configure   how another commit's tree is configured: as the build was, inside a parent if it was
  revision    another commit's program, or a baseline's, measured as the build's is
  claims      the benches of the threads that measure at once, and a program measured by one at a time
  store       each program's figures, measured once, kept in the build tree by their content
  presets     CMake's presets as CMake reads them, the project's and a user's
  baselines   the committed baselines, one a configuration, and their recording
  progress    what a search or a history is doing, on a terminal's standard error
  standin     what a verdict is held against in place of a baseline of another toolchain, built here
  search_steps the commits that a search or a history takes
  searching   the threads of a search: the commits measured side by side, a merge searched inside
  drawing     the history's picture, drawn where gnuplot is installed
  rewriting   the documents' figures and the pictures written again after a recording
  modes       the dispatch of each mode of the command line, from reading the files to printing
  cli         the command line: its options and the mode that they name

Each module's unit tests are beside it, MODULE_test.py, each file run alone, over the made-up inputs
of testing.py (and, for the searches, testing_searches.py).
"""
