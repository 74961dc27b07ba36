// lookup_benchmark: the guard's two lookups, one at a time, under Google Benchmark.
//
// The program's own source is compiled in with its main renamed, so these are the very
// functions that its verdict times. Where the guard gives one ratio, this gives each lookup's
// cost with repetitions, statistics and JSON output, for finding out why the ratio moved:
//
//   linear_lookup/position:P, map_lookup/position:P   one name, at position P of the table
//                                                     (545: a name the table lacks)
//   linear_lookup/workload, map_lookup/workload       one pass over the guard's 800 names;
//                                                     per_lookup is the time of one lookup
//
// Run:  build/bench/lookup_benchmark --benchmark_repetitions=9 --benchmark_report_aggregates_only
#define main program_main
#include "test_ro_vek_0001.cpp"  // NOLINT(bugprone-suspicious-include): on purpose
#undef main

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lookup_cases.h"

namespace {

// One name again and again: the scan's cost grows with its position, the index's should not.
void lookup_at_position(benchmark::State &state, lookup_function lookup)
{
    const auto position = static_cast<std::int32_t>(state.range(0));
    const std::string name = "EVENT_" + std::to_string(position);
    if (lookup(name.c_str()) != (position <= kEvents ? position : 0)) {
        state.SkipWithError("the lookup returns the wrong position");
        return;
    }
    // Each result is kept, and the memory barrier that comes with it leaves the compiler
    // knowing nothing of the name or the table on the next turn: every lookup is done afresh.
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(name.c_str()));
    }
}

// One pass over the guard's own workload per iteration, as in its timed runs.
void lookup_workload(benchmark::State &state, lookup_function lookup)
{
    const std::vector<std::string> queries = build_queries();
    for (const std::string &query : queries) {
        if (lookup(query.c_str()) <= 0) {
            state.SkipWithError("the lookup misses a name of the workload");
            return;
        }
    }
    for (auto _ : state) {
        for (const std::string &query : queries) {
            benchmark::DoNotOptimize(lookup(query.c_str()));
        }
    }
    // Seconds per lookup, to set beside the guard's spans divided by its 800 000 lookups.
    state.counters["per_lookup"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(kQueries),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void register_cases()
{
    for (const auto &[name, lookup] : kLookups) {
        auto *by_position =
            benchmark::RegisterBenchmark(name, lookup_at_position, lookup)->ArgName("position");
        for (const std::int32_t position : kPositions) {
            by_position->Arg(position);
        }
        benchmark::RegisterBenchmark((std::string(name) + "/workload").c_str(), lookup_workload,
                                     lookup);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    build_table();
    build_index();
    register_cases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
