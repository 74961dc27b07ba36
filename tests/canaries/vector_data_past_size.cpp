// Reads one element past a vector's size, inside its capacity, through data(): only the
// vector's annotations tell AddressSanitizer that this memory is not in use.
#include <cstddef>
#include <vector>

int main(int argc, char ** /*argv*/)
{
    std::vector<int> numbers;
    numbers.reserve(4);
    numbers.push_back(argc);
    volatile std::size_t past_the_end = 1;
    return numbers.data()[past_the_end];
}
