/*
 * Decodes in one pass from left to right, so a decoded byte is never decoded again: "%2541" gives
 * "%41".
 */
#include "rtl/PercentDecode.h"

namespace tamrisk {

namespace {

int HexValue(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

} // namespace

std::string PercentDecode(std::string_view Text) {
    std::string Decoded;
    Decoded.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I) {
        // Both digits must lie inside Text, so a "%" among the last two bytes stays. "%2F" gives 2
        // * 16 + 15 = 47, a slash.
        if (Text[I] == '%' && I + 2 < Text.size() && HexValue(Text[I + 1]) >= 0 &&
            HexValue(Text[I + 2]) >= 0) {
            Decoded.push_back(
                static_cast<char>(HexValue(Text[I + 1]) * 16 + HexValue(Text[I + 2])));
            I += 2;
        } else {
            Decoded.push_back(Text[I]);
        }
    }
    return Decoded;
}

} // namespace tamrisk
