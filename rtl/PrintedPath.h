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

} // namespace tamrisk
