// Preloaded in front of the C++ runtime's byte-string hash (std::_Hash_bytes, which every
// std::hash<std::string> call goes through) to make each hash cost about a microsecond more:
// an index that has lost its speed, which the program's verdict must catch.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>
#include <time.h>

#define HASH_SYMBOL "_ZSt11_Hash_bytesPKvmm"
#define EXTRA_NS 1000

typedef size_t (*hash_fn)(const void *, size_t, size_t);

static long long monotonic_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

size_t _ZSt11_Hash_bytesPKvmm(const void *bytes, size_t length, size_t seed)
{
    static hash_fn real;
    if (real == NULL) {
        // dlsym returns an object pointer; copying it is how POSIX has it become a function.
        void *symbol = dlsym(RTLD_NEXT, HASH_SYMBOL);
        memcpy(&real, &symbol, sizeof real);
    }
    const long long until = monotonic_ns() + EXTRA_NS;
    while (monotonic_ns() < until) {
    }
    return real(bytes, length, seed);
}
