// Preloaded in place of the C library's clock_gettime. Answers CLOCK_MONOTONIC readings in
// turn from FAKE_CLOCK_NS, a comma-separated list of nanosecond values; once the list is used
// up, the last value repeats. Every other clock is read as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec *);

static const char *next_reading;
static long long last_reading;

__attribute__((constructor)) static void read_readings(void)
{
    next_reading = getenv("FAKE_CLOCK_NS");
}

static clock_gettime_fn real_clock_gettime(void)
{
    // dlsym returns an object pointer; copying it is how POSIX has it become a function.
    void *symbol = dlsym(RTLD_NEXT, "clock_gettime");
    clock_gettime_fn function;
    memcpy(&function, &symbol, sizeof function);
    return function;
}

int clock_gettime(clockid_t clock, struct timespec *now)
{
    if (clock != CLOCK_MONOTONIC || next_reading == NULL) {
        return real_clock_gettime()(clock, now);
    }
    if (*next_reading != '\0') {
        char *end = NULL;
        last_reading = strtoll(next_reading, &end, 10);
        next_reading = *end == ',' ? end + 1 : end;
    }
    now->tv_sec = (time_t)(last_reading / 1000000000);
    now->tv_nsec = (long)(last_reading % 1000000000);
    return 0;
}
