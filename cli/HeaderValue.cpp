/*
 * Fills the variables into a request header by copying it byte by byte, and prepares a header for
 * display with a secret's literal value replaced. The two are separate: the display works on the
 * header as it was given, before any variable is filled in.
 */
#include "cli/HeaderValue.h"

#include "audit/AsciiCase.h"

#include <algorithm>
#include <array>

namespace tamrisk {

namespace {

bool IsNameByte(char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_';
}

} // namespace

std::optional<std::string> ExpandVariables(std::string_view Header, const VariableLookup& Lookup,
                                           std::string& Missing) {
    std::string Out;
    for (std::size_t I = 0; I < Header.size(); ++I) {
        // At the last byte substr gives one byte, so a closing "$" is copied as it is.
        if (Header.substr(I, 2) == "${") {
            const std::size_t Close = Header.find('}', I + 2);
            // An unclosed "${" gives an empty name and stays as text, as does a name with another
            // byte, such as "${A-B}".
            const std::string_view Name =
                Header.substr(I + 2, Close == std::string_view::npos ? 0 : Close - I - 2);
            if (!Name.empty() && std::all_of(Name.begin(), Name.end(), IsNameByte)) {
                const char* Value = Lookup(std::string(Name));
                if (Value == nullptr) {
                    Missing = Name;
                    return std::nullopt;
                }
                Out += Value;
                I = Close;
                continue;
            }
        }
        Out += Header[I];
    }
    return Out;
}

std::string ShownHeader(std::string_view Header) {
    static constexpr std::array<std::string_view, 3> Secret = {"Authorization", "Cookie",
                                                               "Proxy-Authorization"};
    const std::size_t Colon = Header.find(':');
    if (Colon == std::string_view::npos || Header.find("${", Colon) != std::string_view::npos)
        return std::string(Header);
    std::string_view Name = Header.substr(0, Colon);
    // So "Cookie : x" is matched too.
    while (!Name.empty() && (Name.back() == ' ' || Name.back() == '\t'))
        Name.remove_suffix(1);
    for (const std::string_view Hidden : Secret)
        if (EqualsNoCase(Name, Hidden))
            return std::string(Header.substr(0, Colon)) + ": " + std::string(HiddenValue);
    return std::string(Header);
}

} // namespace tamrisk
