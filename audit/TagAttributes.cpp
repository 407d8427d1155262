/*
 * Trims, searches and looks up without copying: the views returned point into the text or
 * attribute strings given.
 */
#include "audit/TagAttributes.h"

#include "audit/AsciiCase.h"

namespace tamrisk {

std::string_view TrimHtmlSpace(std::string_view Text) {
    while (!Text.empty() && IsHtmlSpace(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsHtmlSpace(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

bool HasToken(std::string_view List, std::string_view Word) {
    bool Found = false;
    // ForEachToken has no early stop; once Found is set, later tokens are visited but not
    // compared.
    ForEachToken(List, [&](std::string_view Token) { Found = Found || EqualsNoCase(Token, Word); });
    return Found;
}

// Compares exactly, so Name must be in lower case.
std::optional<std::string_view> TagAttributes::Find(std::string_view Name) const {
    if (Pairs != nullptr)
        for (const unsigned char* const* At = Pairs; At[0] != nullptr; At += 2)
            if (Text(At[0]) == Name)
                return Text(At[1]);
    return std::nullopt;
}

} // namespace tamrisk
