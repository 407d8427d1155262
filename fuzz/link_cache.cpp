// The link cache's reader against its writer: whatever the input, what is kept of it is written
// and read back to the same entries, with no line of the written file refused; every refused input
// line is one the reader could not have written.
#include "net/LinkCache.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    constexpr std::int64_t Now = 1'800'000'000;
    tamrisk::net::LinkCache Cache(Now, 1'000'000'000);
    std::size_t Lines = 0;
    Cache.Read(Text, [&](std::size_t Line) {
        if (Line <= Lines) {
            std::fprintf(stderr, "line %zu reported after line %zu\n", Line, Lines);
            std::abort();
        }
        Lines = Line;
    });
    const std::string Written = Cache.Text();
    tamrisk::net::LinkCache Again(Now, 1'000'000'000);
    Again.Read(Written, [&](std::size_t Line) {
        std::fprintf(stderr, "the written line %zu was refused\n", Line);
        std::abort();
    });
    if (Again.Text() != Written || Again.Size() != Cache.Size()) {
        std::fprintf(stderr, "the cache did not read back what it wrote\n");
        std::abort();
    }
    return 0;
}
