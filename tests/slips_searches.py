"""The table of real slips' rows that search a history (tests/real_slips.py reads them into its own):
a merge whose resolution made a slip of its own, an octopus merge, a slip undone before a change that stays,
and a pull request whose branch merged the main line in, each through the real compiler, valgrind
and git. Built from the table's own Row, steps and edits,
handed in, as this module is read while the table is being made."""


def rows(table):
    """The rows, made of `table`'s (the module tests/real_slips.py) Row and edits."""
    row, commit, program = table.Row, table.commit, table.PROGRAM
    revert = ("edit", program, table.CONCATENATED, table.KEY)
    readme = ("edit", "README.md", "# test_ro_vek_0001", "# test_ro_vek_0001 ")
    # A slip and its revert, then a change that stays, searched from before the slip: the search
    # measures the first commit, the last, and the revert in the middle, whose figures agree with the
    # first: the slip is passed over, as --help says, on any number of processors.
    undone = (table.CONCATENATE, commit("The key built by concatenation"), revert, commit("Revert the concatenation"),
              table.RESERVE_EVENTS, commit("The index reserves kEvents"), readme, commit("README: a space"))
    # The usual pull request kept up to date: the branch merged the main line, which had moved the
    # figures itself, before its slip.
    kept_up = (("branch", "pr"), readme, commit("README: a space"),
               ("checkout", "main"), table.RESERVE_EVENTS, commit("The index reserves kEvents"),
               ("checkout", "pr"), ("merge", "main", "Merge main into pr"),
               table.CONCATENATE, commit("The key built by concatenation"),
               ("edit", "bench/README.md", "# Measurements", "# Measurements "), commit("bench/README: a space"),
               ("checkout", "main"), ("merge", "pr", "Merge pr into main"))
    # A merge whose resolution made a slip of its own: the branch's slip, then the index's reserve
    # halved in the merge's resolution, a change that neither line made.
    resolved = (("branch", "pr"), table.CONCATENATE, commit("The key built by concatenation"), ("checkout", "main"),
                readme, commit("README: a space"),
                ("merge-edit", "pr", "Merge pr into main, the reserve halved in its resolution", program,
                 "s_map.reserve(2 * std::size_t{kEvents});", "s_map.reserve(std::size_t{kEvents});"))
    # An octopus merge of three branches, the slip on the second.
    octopus = (("branch", "a"), readme, commit("README: a space"), ("checkout", "main"),
               ("branch", "b"), table.CONCATENATE, commit("The key built by concatenation"), ("checkout", "main"),
               ("branch", "c"), ("edit", "bench/README.md", "# Measurements", "# Measurements "),
               commit("bench/README: a space"), ("checkout", "main"), ("merge", "a b c", "Merge a, b and c"))
    return (
        row("--bisect: a merge that made a slip itself", resolved, ("-b", "{build}", "--bisect", "HEAD~1"), 1,
            holds=(r"^  {short:HEAD}  \S+  Merge pr into main, the reserve halved in its resolution$",
                   r"^ +{short:HEAD^2}  \S+  The key built by concatenation$", r"The merge itself moved"),
            needs="merge"),
        row("--bisect: an octopus merge, the slip on its third parent", octopus, ("-b", "{build}", "--bisect", "HEAD~1"),
            1, holds=(r"^ +{short:HEAD^3}  \S+  The key built by concatenation$",),
            lacks=(r"^ +{short:HEAD^2}  ", r"^ +{short:HEAD^4}  "), needs="merge"),
        row("--bisect: a slip undone, then a change that stays", undone, ("-b", "{build}", "--bisect", "HEAD~4"), 1,
            holds=(r"^1 step moved the figures, in order:$", r"^  {short:HEAD~1}  \S+  The index reserves kEvents$",
                   r"to {short:HEAD},\s+first\s+parents:\s+4\s+steps\s+after\s+the\s+first,\s+4\s+measured\."),
            lacks=(r"^  {short:HEAD~3}  ", r"^  {short:HEAD~2}  ", r"^  {short:HEAD}  ")),
        row("--bisect: what the commit did, as -C says it", undone, ("-b", "{build}", "--bisect", "HEAD~4"), 1,
            holds=(r"line\s+70\s+`s_map\.reserve\(std::size_t\{kEvents\}\);`[\s\S]*?\s+now\s+reserves\s+544",),
            needs="sentence"),
        row("--bisect: a branch that merged the main line in", kept_up, ("-b", "{build}", "--bisect"), 1,
            holds=(r"^2 steps moved the figures, in order:$", r"^  {short:HEAD~1}  \S+  The index reserves kEvents$",
                   r"^  {short:HEAD}  \S+  Merge pr into main$",
                   r"^ +{short:HEAD^2~1}  \S+  The key built by concatenation$",
                   r"The branch merged the main line in at {short:HEAD^2~2} \(Merge main into pr\), bringing in",
                   r"not the\s+branch's: {short:HEAD~1} \(The index reserves kEvents\)\."),
            lacks=(r"^ +{short:HEAD^2~3}  ", r"^ +{short:HEAD^2~2}  ", r"^ +{short:HEAD^2}  "),
            needs="merge"),
    )
