// Preloaded in place of the C++ runtime's std::chrono::steady_clock::now(), the program's
// monotonic clock, under libstdc++'s name and libc++'s. Answers the readings in turn from
// FAKE_CLOCK_NS, a comma-separated list of nanosecond values; once the list is used up, the
// last value repeats. Nothing else reads this clock, while clock_gettime is read by sanitizer
// runtimes too, so this is the one to replace.
#include <stdlib.h>

static const char *next_reading;
static long long last_reading;

__attribute__((constructor)) static void read_readings(void)
{
    next_reading = getenv("FAKE_CLOCK_NS");
    if (next_reading == NULL) {
        next_reading = "";
    }
}

// A steady_clock::time_point is one 64-bit count of nanoseconds, returned in a register.
static long long next(void)
{
    if (*next_reading != '\0') {
        char *end = NULL;
        last_reading = strtoll(next_reading, &end, 10);
        next_reading = *end == ',' ? end + 1 : end;
    }
    return last_reading;
}

long long _ZNSt6chrono3_V212steady_clock3nowEv(void)
{
    return next();
}

long long _ZNSt3__16chrono12steady_clock3nowEv(void)
{
    return next();
}
