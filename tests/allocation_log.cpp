// Replaces the global operator new and delete to record allocation sizes. Kept in a file of its
// own so that no caller can inline them.
#include "allocation_log.h"

#include <array>
#include <cstdlib>
#include <new>

namespace {

// Recording writes into fixed storage: it must not allocate itself.
bool g_recording = false;
std::array<std::size_t, 4096> g_sizes;
std::size_t g_count = 0;

}  // namespace

std::vector<std::size_t> allocations_made_by(void (*action)())
{
    g_count = 0;
    g_recording = true;
    action();
    g_recording = false;
    return {g_sizes.begin(), g_sizes.begin() + static_cast<std::ptrdiff_t>(g_count)};
}

void *operator new(std::size_t size)
{
    if (g_recording && g_count < g_sizes.size()) {
        g_sizes[g_count++] = size;
    }
    if (void *memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t /*size*/) noexcept
{
    std::free(memory);
}
