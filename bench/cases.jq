# The names of the companion's cases, which every report of both lookups must hold: each lookup
# at each position of lookup_cases.h, and over the workload.
def case_names:
  [("linear_lookup", "map_lookup") as $lookup
   | ("position:" + ("1", "136", "272", "407", "544", "545"), "workload")
   | "\($lookup)/\(.)"];
