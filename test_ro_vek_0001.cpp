// test_ro_vek_0001.cpp: regression benchmark for looking up input events by name.
//
// It builds a table of 544 input events, EVENT_1 to EVENT_544, and a hash index over it. On a
// fixed workload of 800 names (ro-vek-0001) it checks that the scan, linear_lookup, finds every
// name (line 125) and the index, map_lookup, returns the same position (line 126), then times
// 1000 passes with each: the index, the fix under guard, must be ten times faster (line 152).
//
// Build and run:  cmake -S . -B build && cmake --build build && build/test_ro_vek_0001
// or directly:    g++ -std=c++17 -O2 -o test_ro_vek_0001 test_ro_vek_0001.cpp
// A pass prints one line and exits with status 0; a failed check writes the standard assertion
// report to stderr and aborts. A pass looks like this (the times are a host's: see README.md):
//   PASS  ro-vek-0001  N=544 B=800  linear=576780 us  map=16805 us  ratio=34.3x

// The checks are the verdict: they stay compiled in, whatever the build defines.
#undef NDEBUG
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

constexpr std::int32_t kEvents = 544;   // N, the events in the table
constexpr std::int32_t kQueries = 800;  // B, the names in the workload
constexpr int kPasses = 1000;           // timed passes over the workload, per method

struct inputevent {
    const char *name;      // null ends the table
    const char *confname;  // the text lookups compare with
    std::int32_t id;
};

static std::vector<std::string> g_confnames;  // owns the name texts; element k is position k's
static std::vector<inputevent> g_events;      // points into g_confnames; position = event index

// EVENT_1 to EVENT_544 at positions 1 to 544, between two empty sentinels. Names this short live
// inside the string objects, so a regrowth would move them under the records: reserve first.
static void build_table()
{
    g_confnames.reserve(kEvents + 2);
    g_events.reserve(kEvents + 2);
    g_confnames.emplace_back();
    g_events.push_back({nullptr, nullptr, 0});
    for (std::int32_t k = 1; k <= kEvents; ++k) {
        g_confnames.push_back("EVENT_" + std::to_string(k));
        const char *text = g_confnames.back().c_str();
        g_events.push_back({text, text, k});
    }
    g_confnames.emplace_back();
    g_events.push_back({nullptr, nullptr, 0});
}

// The baseline: one comparison per entry from position 1 to the end sentinel; 0 if none matches.
static std::int32_t linear_lookup(const char *name)
{
    for (std::size_t position = 1; g_events[position].name != nullptr; ++position) {
        if (std::strcmp(g_events[position].confname, name) == 0) {
            return static_cast<std::int32_t>(position);
        }
    }
    return 0;
}

// Name to position, over copies of the names; room for 2N is made first, so it never rehashes.
static std::unordered_map<std::string, std::int32_t> s_map;
static void build_index()
{
    s_map.reserve(2 * std::size_t{kEvents});
    for (std::size_t position = 1; g_events[position].name != nullptr; ++position) {
        s_map[g_events[position].confname] = static_cast<std::int32_t>(position);
    }
}

// The fast path under test. Every call copies the name into a fresh key: the copy is part of
// what the index costs, and at 9 bytes or fewer it allocates nothing.
static std::int32_t map_lookup(const char *name)
{
    const auto found = s_map.find(std::string(name));
    return found == s_map.end() ? 0 : found->second;
}

// 800 names far from where the scan starts: EVENT_272, EVENT_542, EVENT_274, EVENT_540, ...
static std::vector<std::string> build_queries()
{
    std::vector<std::string> queries;
    queries.reserve(kQueries);
    for (std::int32_t i = 0; i < kQueries; ++i) {
        const std::int32_t m = i % (kEvents / 2);
        const std::int32_t v = i % 2 == 0 ? kEvents / 2 + m : kEvents - 1 - m;
        queries.push_back("EVENT_" + std::to_string(v));
    }
    return queries;
}

// Whole microseconds on the monotonic clock, each reading truncated before any subtraction.
static std::int64_t monotonic_us()
{
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since_start).count() / 1000;
}

// One timed run: every query, kPasses times over, each result added to `sink`.
template <std::int32_t (*lookup)(const char *)>
static void run_passes(const std::vector<std::string> &queries, volatile std::int32_t &sink)
{
    for (int pass = 0; pass < kPasses; ++pass) {
        for (const std::string &query : queries) {
            sink = sink + lookup(query.c_str());
        }
    }
}

int main()
{
    build_table();
    build_index();
    const std::vector<std::string> queries = build_queries();

    // Correctness: the scan finds every query and the index agrees with it.
    for (const std::string &query : queries) {
        const std::int32_t r_linear = linear_lookup(query.c_str());
        const std::int32_t r_map = map_lookup(query.c_str());
        assert(r_linear > 0 && "linear_lookup failed");
        assert(r_linear == r_map && "map result differs from linear result");
    }

    // Timing: the same 800 000 lookups with each method, the scan first. Every result goes into
    // a volatile sum, so that none of them can be optimised away.
    volatile std::int32_t sink = 0;
    const std::int64_t t0 = monotonic_us();
    run_passes<linear_lookup>(queries, sink);
    const std::int64_t t1 = monotonic_us();
    const std::int64_t t2 = monotonic_us();
    run_passes<map_lookup>(queries, sink);
    const std::int64_t t3 = monotonic_us();
    const std::int64_t linear_us = t1 - t0;
    const std::int64_t map_us = t3 - t2;
    // An index run within one microsecond step (map_us of 0) counts as fast enough.
    const double ratio =
        map_us > 0 ? static_cast<double>(linear_us) / static_cast<double>(map_us) : 9999.0;

    // The line says FAIL when the check below is about to fail, and it is flushed so that a file
    // or a pipe keeps it through the abort.
    std::printf("%s  ro-vek-0001  N=%d B=%d  linear=%lld us  map=%lld us  ratio=%.1fx\n",
                ratio >= 10.0 ? "PASS" : "FAIL", kEvents, kQueries,
                static_cast<long long>(linear_us), static_cast<long long>(map_us), ratio);
    std::fflush(stdout);

    // The verdict: the index must stay at least ten times faster than the scan.
    assert(ratio >= 10.0 && "speedup < 10x — fix may not be applied");

    return 0;
}
