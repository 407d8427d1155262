#pragma once

#include <string_view>

namespace tamrisk {

// True when a byte 65..90 ("A" to "Z") occurs in Name. No locale, no folding: Cyrillic capitals and
// the bytes of other encodings do not count.
bool HasCapitalLetter(std::string_view Name) noexcept;

} // namespace tamrisk
