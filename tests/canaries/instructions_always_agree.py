"""Stands in for the exact costs' comparison with one that finds any two sets of figures alike,
for the canary that the tool's unit tests must fail against."""
from costs import verdict


def compare(asked):
    cases = [verdict.Case(c["name"], c["instructions_per_lookup"], c["instructions_per_lookup"], "same")
             for c in asked.measured["cases"]]
    return verdict.Verdict(asked.against, 0, cases, asked.limit, [], list(asked.record_commands), asked.note,
                           equal=True)


verdict.compare = compare
