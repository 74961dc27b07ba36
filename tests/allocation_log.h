// Sizes of the allocations that a piece of code makes through operator new, in order.
#pragma once

#include <cstddef>
#include <vector>

std::vector<std::size_t> allocations_made_by(void (*action)());
