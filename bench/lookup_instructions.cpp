// lookup_instructions: the guard's two lookups case by case, for callgrind to count.
//
// The program's own source is compiled in with its main renamed. Each case of the companion
// benchmark (linear_lookup/position:P, map_lookup/position:P, {linear,map}_lookup/workload)
// makes a fixed number of lookups between two callgrind dumps: the first, "before NAME", takes
// what came before the case and is thrown away, the second holds the case under its name.
// (A dump rather than zeroing the counts: after a zero, callgrind still counts each return into
// the lookup once more for every call made just before it, a fraction of an instruction on a
// line.) bench/instructions.py runs this under valgrind and turns each dump into instructions
// per lookup. On its own, outside valgrind, the requests do nothing and it only makes the
// lookups.
//
// An instruction count is exact only if the measured code sees the same memory on every run:
// the C library's string functions take another path near the end of a page. So the names
// looked up lie in page-aligned static storage, and the cases run on a page-aligned stack of
// their own (a context switched to, on the one thread), not on the process stack, whose
// addresses move with the size of the environment and of the program's path.
//
// Before the cases it prints what the figures depend on besides the code (lines "toolchain KEY
// VALUE"): the compiler, the C and C++ libraries that run, and the CPU that the program is shown,
// which under valgrind is the model valgrind presents, not the host's. Each case then prints
// "case NAME LOOKUPS", and after the last one the index's size, "index keys N": a lookup must
// never add the name it lacks.
#define main program_main
#include "test_ro_vek_0001.cpp"  // NOLINT(bugprone-suspicious-include): on purpose
#undef main

#include <gnu/libc-version.h>
#include <link.h>
#include <ucontext.h>
#include <valgrind/callgrind.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lookup_cases.h"

namespace {

// Every repetition costs the same instructions, so a few are enough for an exact figure.
constexpr int kRepeatsAtPosition = 100;  // lookups of the one name in a position case
constexpr int kWorkloadPasses = 1;       // passes over the 800 names in a workload case
constexpr std::size_t kNameSlot = 16;    // bytes given to each name: "EVENT_544" and its NUL
constexpr std::size_t kPage = 4096;

alignas(kPage) std::array<std::array<char, kNameSlot>, kQueries> g_names;
alignas(kPage) std::array<unsigned char, std::size_t{1} << 20> g_stack;

struct lookup_case {
    std::string name;
    std::string before;  // the dump that takes what came before the case, thrown away
    lookup_function lookup;
    std::vector<std::int32_t> positions;  // what each name looked up is; 0 for a missing one
    int repeats;
};

// Called through a volatile pointer, a lookup is never inlined into the loop: each one stays a
// call of the program's own function, which callgrind counts with everything it does.
lookup_function volatile g_lookup = nullptr;
volatile std::int32_t g_sink = 0;

#define LOOKUP_INSTRUCTIONS_TEXT(x) #x
#define LOOKUP_INSTRUCTIONS_STRING(x) LOOKUP_INSTRUCTIONS_TEXT(x)
#if defined(__clang__)
constexpr const char *kCompiler = __VERSION__;  // the vendor's name and the version
#else
constexpr const char *kCompiler = "GCC " __VERSION__;
#endif
#if defined(_LIBCPP_VERSION)
constexpr const char *kCxxLibrary = "libc++ " LOOKUP_INSTRUCTIONS_STRING(_LIBCPP_VERSION);
constexpr const char *kCxxLibraryFile = "libc++.so.";
#else
constexpr const char *kCxxLibrary = "libstdc++ " LOOKUP_INSTRUCTIONS_STRING(__GLIBCXX__);
constexpr const char *kCxxLibraryFile = "libstdc++.so.";
#endif

// The GNU build ID of a loaded object, in hex. It names the very binary: a distribution's
// rebuild of a library, with other string functions perhaps, keeps the version.
std::string build_id(const dl_phdr_info &object)
{
    for (std::size_t i = 0; i < object.dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = object.dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) {
            continue;
        }
        const ElfW(Addr) mapped_at = object.dlpi_addr + segment.p_vaddr;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address that the loader gives
        const auto *note = reinterpret_cast<const unsigned char *>(mapped_at);
        const unsigned char *end = note + segment.p_memsz;
        while (note + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) header{};
            std::memcpy(&header, note, sizeof header);
            const unsigned char *name = note + sizeof header;
            const unsigned char *description = name + ((header.n_namesz + 3U) & ~3U);
            if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
                std::string hex;
                for (std::size_t k = 0; k < header.n_descsz; ++k) {
                    static constexpr std::array<char, 17> kDigits{"0123456789abcdef"};
                    hex += kDigits[description[k] >> 4U];
                    hex += kDigits[description[k] & 15U];
                }
                return hex;
            }
            note = description + ((header.n_descsz + 3U) & ~3U);
        }
    }
    return "none";
}

// The loaded shared object whose file name starts with `stem`, by that name (links followed)
// and its build ID: the library that runs may be newer than the headers compiled against.
std::string loaded_library(const char *stem)
{
    struct search {
        const char *stem;
        std::string found;
    } wanted{stem, {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t /*size*/, void *data) {
            auto &query = *static_cast<search *>(data);
            std::array<char, PATH_MAX> resolved{};
            const char *path = realpath(info->dlpi_name, resolved.data());
            std::string file = path != nullptr ? path : info->dlpi_name;
            file.erase(0, file.rfind('/') + 1);
            if (file.rfind(query.stem, 0) != 0) {
                return 0;
            }
            query.found = file + ", build-id " + build_id(*info);
            return 1;
        },
        &wanted);
    return wanted.found.empty() ? "linked in" : wanted.found;
}

// The processor's brand string, as the CPUID instruction answers it.
std::string cpu_model()
{
    std::string brand;
#if defined(__x86_64__) || defined(__i386__)
    std::array<unsigned int, 12> words{};
    for (std::size_t leaf = 0; leaf < 3; ++leaf) {
        unsigned int *answer = &words[4 * leaf];
        if (__get_cpuid(0x80000002U + static_cast<unsigned int>(leaf), &answer[0], &answer[1],
                        &answer[2], &answer[3]) == 0) {
            return "unknown";
        }
    }
    brand.assign(reinterpret_cast<const char *>(words.data()), sizeof words);
    brand.erase(std::min(brand.find('\0'), brand.size()));
    brand.erase(0, brand.find_first_not_of(' '));
    brand.erase(brand.find_last_not_of(' ') + 1);
#endif
    return brand.empty() ? "unknown" : brand;
}

void print_toolchain()
{
    std::printf("toolchain compiler %s\n", kCompiler);
    std::printf("toolchain c_library glibc %s, %s\n", gnu_get_libc_version(),
                loaded_library("libc.so.").c_str());
    std::printf("toolchain cxx_library %s, %s\n", kCxxLibrary,
                loaded_library(kCxxLibraryFile).c_str());
    std::printf("toolchain cpu %s\n", cpu_model().c_str());
}

std::vector<lookup_case> make_cases()
{
    std::vector<std::int32_t> workload;
    for (const std::string &query : build_queries()) {
        workload.push_back(std::stoi(query.substr(6)));
    }
    std::vector<lookup_case> cases;
    for (const auto &[name, lookup] : kLookups) {
        for (const std::int32_t position : kPositions) {
            const std::string case_name =
                std::string(name) + "/position:" + std::to_string(position);
            cases.push_back(
                {case_name, "before " + case_name, lookup, {position}, kRepeatsAtPosition});
        }
        const std::string case_name = std::string(name) + "/workload";
        cases.push_back({case_name, "before " + case_name, lookup, workload, kWorkloadPasses});
    }
    return cases;
}

// Puts the case's names in their slots and fails unless the lookup finds each where it is.
bool prepare(const lookup_case &c)
{
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
        const std::string text = "EVENT_" + std::to_string(c.positions[i]);
        text.copy(g_names[i].data(), kNameSlot - 1);
        g_names[i][text.size()] = '\0';
        const std::int32_t expected = c.positions[i] <= kEvents ? c.positions[i] : 0;
        if (c.lookup(g_names[i].data()) != expected) {
            std::fprintf(stderr, "lookup_instructions: %s: %s is not found at %d\n", c.name.c_str(),
                         g_names[i].data(), static_cast<int>(expected));
            return false;
        }
    }
    return true;
}

void measure_all()
{
    for (const lookup_case &c : make_cases()) {
        // The check also made every first call: lazy binding is done before counting starts.
        if (!prepare(c)) {
            std::exit(1);
        }
        g_lookup = c.lookup;
        const std::size_t count = c.positions.size();
        CALLGRIND_DUMP_STATS_AT(c.before.c_str());
        for (int repeat = 0; repeat < c.repeats; ++repeat) {
            for (std::size_t i = 0; i < count; ++i) {
                g_sink = g_sink + g_lookup(g_names[i].data());
            }
        }
        CALLGRIND_DUMP_STATS_AT(c.name.c_str());
        std::printf("case %s %zu\n", c.name.c_str(), count * static_cast<std::size_t>(c.repeats));
    }
    std::printf("index keys %zu\n", s_map.size());
}

}  // namespace

int main()
{
    build_table();
    build_index();
    // After the builds, and leaving nothing allocated: the table and the index lie where they
    // always have.
    print_toolchain();
    ucontext_t caller;
    ucontext_t measuring;
    getcontext(&measuring);
    measuring.uc_stack.ss_sp = g_stack.data();
    measuring.uc_stack.ss_size = g_stack.size();
    measuring.uc_link = &caller;
    makecontext(&measuring, measure_all, 0);
    swapcontext(&caller, &measuring);
    return 0;
}
