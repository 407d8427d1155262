/*
 * Scans a name bytewise, stopping at the first Latin capital.
 */
#include "listing/HasCapitalLetter.h"

#include <algorithm>

namespace tamrisk {

bool HasCapitalLetter(std::string_view Name) noexcept {
    // Bytes above 127 fail whether char is signed or not.
    return std::any_of(Name.begin(), Name.end(), [](char C) { return C >= 'A' && C <= 'Z'; });
}

} // namespace tamrisk
