#include "rtl/PrintedPath.h"

#include <algorithm>

namespace tamrisk {

namespace {

bool NeedsEscape(unsigned char Byte) noexcept {
    return Byte < 32 || Byte == 127 || Byte == '\\';
}

} // namespace

bool PrintsAsIs(std::string_view Path) noexcept {
    return std::none_of(Path.begin(), Path.end(),
                        [](char Byte) { return NeedsEscape(static_cast<unsigned char>(Byte)); });
}

std::size_t PrintedPathSize(std::string_view Path) noexcept {
    std::size_t Size = Path.size();
    for (const char Byte : Path) {
        const auto Code = static_cast<unsigned char>(Byte);
        if (Code == '\\')
            Size += 1;
        else if (NeedsEscape(Code))
            Size += 3;
    }
    return Size;
}

void AppendPrintedPath(std::string& Out, std::string_view Path) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::size_t Clean = 0; // runs of plain bytes are copied whole
    for (std::size_t I = 0; I < Path.size(); ++I) {
        const auto Code = static_cast<unsigned char>(Path[I]);
        if (!NeedsEscape(Code))
            continue;
        Out.append(Path.substr(Clean, I - Clean));
        if (Code == '\\') {
            Out.append("\\\\");
        } else {
            const char Escape[] = {'\\', 'x', Hex[Code >> 4], Hex[Code & 15]};
            Out.append(Escape, sizeof Escape);
        }
        Clean = I + 1;
    }
    Out.append(Path.substr(Clean));
}

} // namespace tamrisk
