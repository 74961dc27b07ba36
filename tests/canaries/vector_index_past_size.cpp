// Reads one element past a vector's size, inside its capacity, through operator[]: memory that
// the vector owns, so only the library's bounds assertions can stop the read.
#include <cstddef>
#include <vector>

int main(int argc, char ** /*argv*/)
{
    std::vector<int> numbers;
    numbers.reserve(4);
    numbers.push_back(argc);
    volatile std::size_t past_the_end = 1;
    return numbers[past_the_end];
}
