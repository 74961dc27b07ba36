// Preloaded in place of the C library's strcmp. Compares as usual, except that the text in
// FAKE_STRCMP_NAME equals only the text in FAKE_STRCMP_EQUALS, or nothing when that is unset:
// a scan then misses that name, or finds it at the wrong entry.
#include <stdlib.h>

static const char *faulty_name;
static const char *pretend_equal;

__attribute__((constructor)) static void read_fault(void)
{
    faulty_name = getenv("FAKE_STRCMP_NAME");
    pretend_equal = getenv("FAKE_STRCMP_EQUALS");
}

static int compare(const char *left, const char *right)
{
    const unsigned char *a = (const unsigned char *)left;
    const unsigned char *b = (const unsigned char *)right;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a - *b;
}

int strcmp(const char *left, const char *right)
{
    if (faulty_name != NULL) {
        const char *other = compare(left, faulty_name) == 0    ? right
                            : compare(right, faulty_name) == 0 ? left
                                                               : NULL;
        if (other != NULL) {
            return pretend_equal != NULL && compare(other, pretend_equal) == 0 ? 0 : 1;
        }
    }
    return compare(left, right);
}
