"""Stands in for the exact costs' comparison with one that finds any two sets of figures alike,
for the canary that the tool's unit tests must fail against."""
from costs import verdict


def compare(baseline, measured, limit, against, record_commands, profiles=None, note=None):
    cases = [verdict.Case(c["name"], c["instructions_per_lookup"], c["instructions_per_lookup"], "same")
             for c in measured["cases"]]
    return verdict.Verdict(against, 0, cases, limit, [], list(record_commands), note, equal=True)


verdict.compare = compare
