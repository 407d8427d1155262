#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrisk {

// How a path stands in a printed line: each byte 0-31 and 127 as "\xhh" (lower-case hex) and a
// backslash as "\\"; every other byte as it is. Such bytes cannot occur in a name where the report
// format comes from, and raw they would split a line in two or act on a terminal or a CI log.
// Only paths are written this way, never the report's own texts or page contents.
void AppendPrintedPath(std::string& Out, std::string_view Path);

// The length of the path as printed.
std::size_t PrintedPathSize(std::string_view Path) noexcept;

// True when the path prints as its own bytes.
bool PrintsAsIs(std::string_view Path) noexcept;

// The position of the first byte from From on that needs an escape, or Path.size().
std::size_t NextToEscape(std::string_view Path, std::size_t From) noexcept;

// Hands Path as printed to Put, in pieces whose bytes one after another are the printed path: runs
// of its own bytes as they lie and each escape apart, so nothing is joined or copied on the way.
template <typename PutFn> void PutPrintedPath(std::string_view Path, PutFn&& Put) {
    std::size_t Clean = 0; // runs of plain bytes go out whole
    for (std::size_t At = NextToEscape(Path, 0); At < Path.size(); At = NextToEscape(Path, Clean)) {
        if (At > Clean)
            Put(Path.substr(Clean, At - Clean));
        static constexpr char Hex[] = "0123456789abcdef";
        const auto Code = static_cast<unsigned char>(Path[At]);
        const char Escape[] = {'\\', Code == '\\' ? '\\' : 'x', Hex[Code >> 4], Hex[Code & 15]};
        Put(std::string_view(Escape, Code == '\\' ? 2 : 4));
        Clean = At + 1;
    }
    Put(Path.substr(Clean));
}

} // namespace tamrisk
