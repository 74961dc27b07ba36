// The cases that the companion, the instruction counts, their checks and the pictures share,
// so that their names agree: each lookup by name, and the positions it is timed or counted at
// one name at a time. bench/instructions.py reads this file for the scripts. Include it after
// the program's own source.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

using lookup_function = std::int32_t (*)(const char *);

inline constexpr std::array<std::pair<const char *, lookup_function>, 2> kLookups = {{
    {"linear_lookup", linear_lookup},
    {"map_lookup", map_lookup},
}};

// The first entry, a quarter, half and three quarters in (407 is the workload's mean position),
// the last entry, and a name the table lacks.
inline constexpr std::array<std::int32_t, 6> kPositions = {1, 136, 272, 407, 544, 545};

// The mean position of the workload's names: the string comparisons that a scan makes a lookup
// over the workload, which the structure check of the instruction counts holds it to.
inline constexpr std::int32_t kWorkloadMeanPosition = 407;
