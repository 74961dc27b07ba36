// Preloaded to count the work inside each timed span: the string comparisons that the scan
// makes and the string hashes that the index makes, between the first and second readings of
// the program's monotonic clock (the scan's span) and between the third and fourth (the
// index's). It stands in for that clock too, answering fixed readings (spans of 600 and 48 us),
// so that the verdict does not hang on the real clock. At exit it writes one line to standard
// error:
//   work: scan span S strcmp H hashes, index span S strcmp H hashes
// libc++ hashes inside the program, out of a preloaded library's reach; built for it
// (BUILT_FOR_LIBCXX), this counts the strlen of each key's copy in the hash's place.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

typedef int (*compare_fn)(const char *, const char *);

static const long long readings_ns[] = {1000000000, 1000600000, 1000700000, 1000748000};
static compare_fn real_strcmp;
static int readings;  // clock readings so far: span 0 is the scan's, span 1 the index's
static unsigned long long compares[2];
static unsigned long long hashes[2];

// dlsym returns an object pointer; copying it is how POSIX has it become a function.
static void *next_symbol(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

__attribute__((constructor)) static void set_up(void)
{
    void *symbol = next_symbol("strcmp");
    memcpy(&real_strcmp, &symbol, sizeof real_strcmp);
}

// The span that a call now falls in: 0 or 1, or -1 outside both.
static int span(void)
{
    return readings == 1 ? 0 : readings == 3 ? 1 : -1;
}

// libstdc++'s steady_clock::now() and libc++'s: a reading, and the next span begins or ends.
static long long next_reading(void)
{
    const long long reading = readings_ns[readings < 3 ? readings : 3];
    ++readings;
    return reading;
}

long long _ZNSt6chrono3_V212steady_clock3nowEv(void)
{
    return next_reading();
}

long long _ZNSt3__16chrono12steady_clock3nowEv(void)
{
    return next_reading();
}

static void count(unsigned long long *calls)
{
    const int current = span();
    if (current >= 0) {
        ++calls[current];
    }
}

int strcmp(const char *left, const char *right)
{
    count(compares);
    return real_strcmp(left, right);
}

// The hash's stand-in is looked up on its first call, which may come before set_up has run.

#if defined(BUILT_FOR_LIBCXX)
typedef size_t (*length_fn)(const char *);
size_t strlen(const char *text)
{
    static length_fn real_strlen;
    if (real_strlen == NULL) {
        void *symbol = next_symbol("strlen");
        memcpy(&real_strlen, &symbol, sizeof real_strlen);
    }
    count(hashes);
    return real_strlen(text);
}
#else
typedef size_t (*hash_fn)(const void *, size_t, size_t);
size_t _ZSt11_Hash_bytesPKvmm(const void *bytes, size_t length, size_t seed)
{
    static hash_fn real_hash;
    if (real_hash == NULL) {
        void *symbol = next_symbol("_ZSt11_Hash_bytesPKvmm");
        memcpy(&real_hash, &symbol, sizeof real_hash);
    }
    count(hashes);
    return real_hash(bytes, length, seed);
}
#endif

__attribute__((destructor)) static void report(void)
{
    fprintf(stderr, "work: scan span %llu strcmp %llu hashes, index span %llu strcmp %llu hashes\n",
            compares[0], hashes[0], compares[1], hashes[1]);
}
