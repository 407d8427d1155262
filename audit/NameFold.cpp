/*
 * Gives names the two forms they are compared in: folded for case, and composed to NFC. FoldCase
 * rewrites a name character by character, using a sorted table for what is not ASCII, while
 * IsNfcOrNotUtf8 composes a copy and compares it with the original. Both accept bytes that are not
 * UTF-8 without failing.
 */
#include "audit/NameFold.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utf8proc.h>

namespace tamrisk {

namespace {

bool IsAscii(std::string_view Text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test without the
    // cast.
    return std::all_of(Text.begin(), Text.end(),
                       [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

struct Folding {
    char32_t From, To;
};

// Unicode's simple case folding (CaseFolding.txt, statuses C and S), generated at build time.
constexpr Folding Foldings[] = {
#include "CaseFoldingTable.inc"
};
static_assert(std::is_sorted(std::begin(Foldings), std::end(Foldings),
                             [](const Folding& A, const Folding& B) { return A.From < B.From; }),
              "the table is searched by halves");

// lower_bound gives the first entry not below Point, which may be a later character's, hence the
// equality test. A character without an entry folds to itself.
char32_t SimpleFold(char32_t Point) {
    const Folding* Found =
        std::lower_bound(std::begin(Foldings), std::end(Foldings), Point,
                         [](const Folding& Entry, char32_t Wanted) { return Entry.From < Wanted; });
    return Found != std::end(Foldings) && Found->From == Point ? Found->To : Point;
}

// The bytes have no ending NUL, so callers pass the length along.
const utf8proc_uint8_t* Bytes(std::string_view Text) {
    return reinterpret_cast<const utf8proc_uint8_t*>(Text.data());
}

} // namespace

std::string FoldCase(std::string_view Name) {
    std::string Folded;
    Folded.reserve(Name.size());
    std::size_t At = 0;
    while (At < Name.size()) {
        const unsigned char Byte = static_cast<unsigned char>(Name[At]);
        if (Byte < 0x80) {
            Folded.push_back(Byte >= 'A' && Byte <= 'Z' ? static_cast<char>(Byte + 32)
                                                        : static_cast<char>(Byte));
            ++At;
            continue;
        }
        utf8proc_int32_t Point = 0;
        const utf8proc_ssize_t Length = utf8proc_iterate(
            Bytes(Name) + At, static_cast<utf8proc_ssize_t>(Name.size() - At), &Point);
        // Only one byte is consumed, so decoding picks up again at the next one.
        if (Length <= 0) {
            Folded.push_back(static_cast<char>(Byte)); // not UTF-8: the byte stands for itself
            ++At;
            continue;
        }
        utf8proc_uint8_t Encoded[4];
        const utf8proc_ssize_t Written = utf8proc_encode_char(
            static_cast<utf8proc_int32_t>(SimpleFold(static_cast<char32_t>(Point))), Encoded);
        Folded.append(reinterpret_cast<const char*>(Encoded), static_cast<std::size_t>(Written));
        // Moves by the length read, not the length written: the Kelvin sign takes three bytes and
        // folds to a one-byte "k".
        At += static_cast<std::size_t>(Length);
    }
    return Folded;
}

bool IsNfcOrNotUtf8(std::string_view Name) {
    // ASCII text is unchanged by NFC, so common names skip the allocation.
    if (IsAscii(Name))
        return true;
    utf8proc_uint8_t* Composed = nullptr;
    const utf8proc_ssize_t Length =
        utf8proc_map(Bytes(Name), static_cast<utf8proc_ssize_t>(Name.size()), &Composed,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // Takes the buffer before the error test so that each return frees it; after a failure it may
    // be null, which free accepts.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> Owned(Composed, &std::free);
    if (Length < 0)
        return true; // not UTF-8 (or a code point utf8proc refuses): no normal form to be in
    // An "e" followed by U+0301 is three bytes and composes to the two of "é", so the texts differ
    // and the answer is false.
    return std::string_view(reinterpret_cast<const char*>(Composed),
                            static_cast<std::size_t>(Length)) == Name;
}

} // namespace tamrisk
