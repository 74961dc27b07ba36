// Reads one element past the end of a heap allocation.
#include <cstddef>
#include <memory>

int main(int argc, char ** /*argv*/)
{
    const auto numbers = std::make_unique<int[]>(1);
    numbers[0] = argc;
    volatile std::size_t past_the_end = 1;
    return numbers[past_the_end];
}
