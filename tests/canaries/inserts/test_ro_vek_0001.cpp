// The program with an index that looks names up through operator[], for the structure check's
// canary: compiled into the instruction driver in place of the program's own source, it must be
// seen to add the name it lacks to the index.
#define map_lookup map_lookup_as_shipped
#include "../../../test_ro_vek_0001.cpp"  // NOLINT(bugprone-suspicious-include): on purpose
#undef map_lookup

static std::int32_t map_lookup(const char *name)
{
    return s_map[name];
}
