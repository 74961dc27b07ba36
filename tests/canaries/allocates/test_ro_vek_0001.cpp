// The program with an index whose key no longer fits a string's own storage, for the structure
// check's canary: compiled into the instruction driver in place of the program's own source, it
// must be seen to allocate once a lookup.
#define map_lookup map_lookup_as_shipped
#include "../../../test_ro_vek_0001.cpp"  // NOLINT(bugprone-suspicious-include): on purpose
#undef map_lookup

static std::int32_t map_lookup(const char *name)
{
    std::string key(name);
    key.reserve(64);
    const auto found = s_map.find(key);
    return found != s_map.end() ? found->second : 0;
}
