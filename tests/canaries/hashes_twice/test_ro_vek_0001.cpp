// The program with an index that asks twice, first count and then find, for the structure
// check's canary: compiled into the instruction driver in place of the program's own source, it
// must be seen to hash twice a lookup.
#define map_lookup map_lookup_as_shipped
#include "../../../test_ro_vek_0001.cpp"  // NOLINT(bugprone-suspicious-include): on purpose
#undef map_lookup

static std::int32_t map_lookup(const char *name)
{
    const std::string key(name);
    if (s_map.count(key) == 0) {
        return 0;
    }
    return s_map.find(key)->second;
}
