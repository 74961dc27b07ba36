// Preloaded in front of the C++ runtime's byte-string hash (std::_Hash_bytes, which every
// std::hash<std::string> call goes through) to make each hash cost more: an index that has lost
// its speed, which the program's verdict must catch. SLOW_HASH_EXTRA_NS sets the extra cost in
// nanoseconds, 1000 by default; 0 adds nothing but the call through this library.
//
// libc++ hashes inside the program, where a preloaded library can't reach, and compares short
// keys inline. Built for it (BUILT_FOR_LIBCXX), this stands in front of the C library's strlen
// instead: the length of the name that each lookup takes to copy it into its key, and that the
// scan never takes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define DEFAULT_EXTRA_NS 1000

#if defined(BUILT_FOR_LIBCXX)
#define SLOWED_SYMBOL "strlen"
typedef size_t (*slowed_fn)(const char *);
#else
#define SLOWED_SYMBOL "_ZSt11_Hash_bytesPKvmm"
typedef size_t (*slowed_fn)(const void *, size_t, size_t);
#endif

static slowed_fn real_function;
static unsigned long long extra_ticks;

static inline long long monotonic_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

// The waiting counts the ticks of a counter that runs at a constant rate, however fast the core
// runs, and costs a fraction of a clock reading to read, so short waits stay short.
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>

// The time-stamp counter; its rate is measured against the clock.
static unsigned long long counter(void)
{
    return __rdtsc();
}

static double ticks_per_ns(void)
{
    const long long ns_before = monotonic_ns();
    const unsigned long long ticks_before = counter();
    const struct timespec pause = {0, 20000000};
    nanosleep(&pause, NULL);
    const long long ns_after = monotonic_ns();
    const unsigned long long ticks_after = counter();
    return (double)(ticks_after - ticks_before) / (double)(ns_after - ns_before);
}
#elif defined(__aarch64__)
// The generic timer's virtual count, whose rate the system states in its frequency register.
static unsigned long long counter(void)
{
    unsigned long long ticks;
    __asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(ticks));
    return ticks;
}

static double ticks_per_ns(void)
{
    unsigned long long hertz;
    __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(hertz));
    return (double)hertz / 1e9;
}
#else
// Elsewhere the clock itself, in nanoseconds.
static unsigned long long counter(void)
{
    return (unsigned long long)monotonic_ns();
}

static double ticks_per_ns(void)
{
    return 1.0;
}
#endif

__attribute__((constructor)) static void set_up(void)
{
    // dlsym returns an object pointer; copying it is how POSIX has it become a function.
    void *symbol = dlsym(RTLD_NEXT, SLOWED_SYMBOL);
    memcpy(&real_function, &symbol, sizeof real_function);

    long long extra_ns = DEFAULT_EXTRA_NS;
    const char *setting = getenv("SLOW_HASH_EXTRA_NS");
    if (setting != NULL) {
        char *end = NULL;
        extra_ns = strtoll(setting, &end, 10);
        if (*setting == '\0' || *end != '\0' || extra_ns < 0) {
            fprintf(stderr, "slow_hash: SLOW_HASH_EXTRA_NS must be a count of nanoseconds\n");
            exit(2);
        }
    }
    if (extra_ns > 0) {
        extra_ticks = (unsigned long long)((double)extra_ns * ticks_per_ns() + 0.5);
    }
}

static void wait_extra(void)
{
    if (extra_ticks > 0) {
        const unsigned long long start = counter();
        while (counter() - start < extra_ticks) {
        }
    }
}

#if defined(BUILT_FOR_LIBCXX)
size_t strlen(const char *text)
{
    wait_extra();
    return real_function(text);
}
#else
size_t _ZSt11_Hash_bytesPKvmm(const void *bytes, size_t length, size_t seed)
{
    wait_extra();
    return real_function(bytes, length, seed);
}
#endif
