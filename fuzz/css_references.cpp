// The style sheet scanner: it must end on any input, and without an escape in the sheet each URL
// it gives must stand in the sheet as it was written, blanks trimmed.
#include "audit/CssReferences.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Css(reinterpret_cast<const char*>(Data), Size);
    const std::vector<std::string> Urls = tamrisk::CssReferences(Css);
    if (Css.find('\\') != std::string_view::npos)
        return 0;
    for (const std::string& Url : Urls)
        if (Css.find(Url) == std::string_view::npos) {
            std::fprintf(stderr, "not in the sheet: %s\n", Url.c_str());
            std::abort();
        }
    return 0;
}
