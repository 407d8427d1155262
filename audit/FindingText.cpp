/*
 * Writes the part of a finding that follows the page's path, replacing whatever Text held.
 */
#include "audit/FindingText.h"

#include "rtl/PrintedPath.h"

#include <charconv>
#include <iterator>

namespace tamrisk {

void SetLineFindingText(std::string& Text, std::int64_t Line, std::string_view Lead,
                        std::string_view Quoted) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars always has room.
    char Digits[24];
    const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Line);
    Text.clear();
    Text.push_back(':');
    Text.append(Digits, static_cast<std::size_t>(Done.ptr - Digits));
    Text.append(" - ").append(Lead);
    AppendPrintedPath(Text, Quoted);
}

} // namespace tamrisk
