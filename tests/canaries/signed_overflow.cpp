// Adds one to the largest int: undefined, and with no recovery the program must stop there.
#include <climits>

int main(int argc, char ** /*argv*/)
{
    volatile int largest = INT_MAX;
    return largest + argc;
}
