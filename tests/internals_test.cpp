// Unit tests of the program's internals: its own source, compiled in with main renamed.
#define main program_main
#include "test_ro_vek_0001.cpp"  // NOLINT(bugprone-suspicious-include): on purpose
#undef main

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "allocation_log.h"
#include "when_red_unit.h"

namespace {

// At each failure, what it means and what to do: the unit tests' row of tests/when_red.txt.
class WhenRed : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &info) override
    {
        if (info.result() != nullptr && info.result()->Failed()) {
            std::fputs(kWhenRedWords, stdout);
        }
    }
};
[[maybe_unused]] const bool when_red_listens = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new WhenRed);  // owned by GoogleTest
    return true;
}();

// The table and the index are the program's globals, built once per test process.
class Built : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        if (g_events.empty()) {
            build_table();
            build_index();
        }
    }
};
using Table = Built;
using Lookup = Built;
using Index = Built;

std::string event_name(std::int32_t k)
{
    return "EVENT_" + std::to_string(k);
}

TEST_F(Table, HoldsTheEventsBetweenTwoSentinels)
{
    ASSERT_EQ(g_events.size(), 546U);
    ASSERT_EQ(g_confnames.size(), 546U);
    for (const std::size_t sentinel : {std::size_t{0}, std::size_t{545}}) {
        SCOPED_TRACE(sentinel);
        EXPECT_EQ(g_events[sentinel].name, nullptr);
        EXPECT_EQ(g_events[sentinel].confname, nullptr);
        EXPECT_EQ(g_events[sentinel].id, 0);
        EXPECT_EQ(g_confnames[sentinel], "");
    }
    for (std::int32_t k = 1; k <= 544; ++k) {
        SCOPED_TRACE(k);
        const inputevent &entry = g_events[static_cast<std::size_t>(k)];
        const std::string &text = g_confnames[static_cast<std::size_t>(k)];
        EXPECT_EQ(text, event_name(k));
        EXPECT_EQ(entry.id, k);
        // Each record points at its text where the text is now: none was moved by a regrowth.
        EXPECT_EQ(entry.name, text.c_str());
        EXPECT_EQ(entry.confname, text.c_str());
    }
    EXPECT_EQ(g_confnames.capacity(), 546U);
    EXPECT_EQ(g_events.capacity(), 546U);
}

// Names just off the table's must match nothing, in either lookup.
TEST_F(Lookup, BothFindPresentNamesAndNoOthers)
{
    struct Case {
        const char *name;
        std::int32_t position;
    };
    const std::vector<Case> cases = {
        {"EVENT_1", 1},     {"EVENT_9", 9},     {"EVENT_10", 10},   {"EVENT_99", 99},
        {"EVENT_100", 100}, {"EVENT_272", 272}, {"EVENT_544", 544}, {"EVENT_0", 0},
        {"EVENT_545", 0},   {"EVENT_01", 0},    {"event_1", 0},     {"EVENT_1 ", 0},
        {" EVENT_1", 0},    {"EVENT_", 0},      {"EVENT_5440", 0},  {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linear_lookup(c.name), c.position);
        EXPECT_EQ(map_lookup(c.name), c.position);
    }
}

TEST_F(Lookup, BothFindEveryEventAtItsPosition)
{
    for (std::int32_t k = 1; k <= 544; ++k) {
        SCOPED_TRACE(k);
        const std::string name = event_name(k);
        EXPECT_EQ(linear_lookup(name.c_str()), k);
        EXPECT_EQ(map_lookup(name.c_str()), k);
    }
}

TEST_F(Index, HoldsEachNameWithItsPosition)
{
    EXPECT_EQ(s_map.size(), 544U);
    for (const auto &[name, position] : s_map) {
        EXPECT_EQ(name, event_name(position));
    }
}

TEST_F(Index, LookupsAddNoKey)
{
    for (const char *absent : {"EVENT_0", "EVENT_545", "EVENT_01", ""}) {
        EXPECT_EQ(map_lookup(absent), 0);
    }
    EXPECT_EQ(s_map.size(), 544U);
}

// One bucket array, made by the reserve before the first insertion, and one node per name: a
// build that rehashes allocates a bucket array each time it grows.
TEST_F(Index, BuildAllocatesOneBucketArrayForTwiceTheEvents)
{
    s_map = decltype(s_map)();  // back to one bucket, allocated by nothing
    const std::vector<std::size_t> sizes = allocations_made_by(build_index);
    ASSERT_EQ(s_map.size(), 544U);
    const std::size_t bucket_array = s_map.bucket_count() * sizeof(void *);
    EXPECT_EQ(sizes.size(), 1U + 544U);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), bucket_array), 1);
    EXPECT_GE(s_map.bucket_count(), 1088U);
    EXPECT_EQ(s_map.max_load_factor(), 1.0F);
}

TEST(Workload, IsTheFixedUpperHalfMix)
{
    const std::vector<std::string> queries = build_queries();
    ASSERT_EQ(queries.size(), 800U);
    EXPECT_EQ(queries.capacity(), 800U);
    const std::vector<std::string> first(queries.begin(), queries.begin() + 6);
    const std::vector<std::string> last(queries.end() - 4, queries.end());
    EXPECT_EQ(first, (std::vector<std::string>{"EVENT_272", "EVENT_542", "EVENT_274", "EVENT_540",
                                               "EVENT_276", "EVENT_538"}));
    EXPECT_EQ(last, (std::vector<std::string>{"EVENT_524", "EVENT_290", "EVENT_526", "EVENT_288"}));

    std::map<std::string, int> occurrences;
    long position_sum = 0;
    for (const std::string &query : queries) {
        EXPECT_EQ(query.size(), 9U) << query;
        const int event = std::stoi(query.substr(6));
        EXPECT_TRUE(event % 2 == 0 && event >= 272 && event <= 542) << query;
        ++occurrences[query];
        position_sum += event;
    }
    std::map<int, int> names_by_count;
    for (const auto &[name, count] : occurrences) {
        ++names_by_count[count];
    }
    EXPECT_EQ(occurrences.size(), 136U);
    EXPECT_EQ(names_by_count, (std::map<int, int>{{5, 16}, {6, 120}}));
    EXPECT_EQ(position_sum, 407L * 800);
}

}  // namespace
