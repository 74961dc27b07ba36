// Gives memcheck one fault to report: "leak" drops the only pointer to a block, "reachable"
// keeps a block that is never freed (a leak that only the gate's options make an error), and
// "uninitialised" branches on memory that was never written. The pointers are volatile, so
// that the compiler can neither drop the block nor see the read.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {
void *volatile g_block = nullptr;
}

int main(int argc, char **argv)
{
    const std::string_view fault = argc == 2 ? argv[1] : "";
    if (fault == "leak") {
        g_block = std::malloc(64);  // NOLINT: the fault
        g_block = nullptr;
        return 0;
    }
    if (fault == "reachable") {
        g_block = std::malloc(64);  // NOLINT: the fault
        return 0;
    }
    if (fault == "uninitialised") {
        int *volatile value = static_cast<int *>(std::malloc(sizeof(int)));  // NOLINT: the fault
        if (*value == 42) {
            std::puts("42");
        }
        std::free(value);  // NOLINT: pairs with the malloc
        return 0;
    }
    std::fputs("usage: memcheck_faults leak|reachable|uninitialised\n", stderr);
    return 2;
}
