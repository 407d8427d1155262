/*
 * Sets up line readers over a range of a shared descriptor and moves one on to the next line's
 * start.
 */
#include "rtl/TextRange.h"

#include <algorithm>
#include <cstring>

namespace tamrisk {

TextRange::TextRange(int Shared, std::int64_t From, std::int64_t To, std::size_t BlockSize)
    : LineReader(Shared, From, To, BlockSize, nullptr) {}

TextRange::TextRange(int Shared, std::int64_t From, std::int64_t To, std::size_t BlockSize,
                     AlignedBuffer& Lent)
    : LineReader(Shared, From, To, BlockSize, &Lent) {}

void TextRange::SkipLine() {
    // A line begins at Limit - 1 at the latest; the search stops there.
    for (;;) {
        if (Begin == End && !Fill())
            return;
        // With Limit 200 the last LF that counts is at 198, as its line begins at 199. The max
        // keeps Size from going negative when Offset is already past Limit - 1.
        const std::int64_t Stop = std::min(Offset() + static_cast<std::int64_t>(End - Begin),
                                           std::max(Limit - 1, Offset()));
        const auto Size = static_cast<std::size_t>(Stop - Offset());
        if (const void* Lf = std::memchr(Buffer + Begin, '\n', Size); Lf != nullptr) {
            Begin = static_cast<std::size_t>(static_cast<const char*>(Lf) - Buffer) + 1;
            return;
        }
        // No LF here: a buffer used up by this is refilled on the next turn.
        Begin += Size;
        if (Offset() >= Limit - 1) {
            Limit = Offset(); // nothing begins in the range
            return;
        }
    }
}

} // namespace tamrisk
