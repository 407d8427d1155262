#pragma once

#include <cstddef>
#include <string_view>

namespace tamrisk {

// Case in the ASCII letters alone, whatever the locale: the names HTML and URLs give in any case
// ("charset", "%2E", ".HTM") are ASCII, and other bytes never match them in another case.
constexpr char AsciiLower(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C + ('a' - 'A')) : C;
}

constexpr bool EqualsNoCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (AsciiLower(A[I]) != AsciiLower(B[I]))
            return false;
    return true;
}

constexpr bool StartsWithNoCase(std::string_view Text, std::string_view Start) {
    return Text.size() >= Start.size() && EqualsNoCase(Text.substr(0, Start.size()), Start);
}

constexpr bool EndsWithNoCase(std::string_view Text, std::string_view Tail) {
    return Text.size() >= Tail.size() && EqualsNoCase(Text.substr(Text.size() - Tail.size()), Tail);
}

} // namespace tamrisk
