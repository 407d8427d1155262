#include "rtl/PrintedPath.h"

#include <cstdint>
#include <cstring>

namespace tamrisk {

namespace {

bool NeedsEscape(unsigned char Byte) noexcept {
    return Byte < 32 || Byte == 127 || Byte == '\\';
}

// Whether any of the eight bytes of Word needs an escape. Paths are checked for every line of a
// listing, and nearly all of them need none, so they are tested a word at a time.
bool AnyNeedsEscape(std::uint64_t Word) noexcept {
    constexpr std::uint64_t Ones = 0x0101010101010101u;
    constexpr std::uint64_t Highs = 0x8080808080808080u;
    const auto HasZero = [](std::uint64_t V) { return (V - Ones) & ~V & Highs; };
    const std::uint64_t Below32 = (Word - Ones * 32) & ~Word & Highs;
    return (Below32 | HasZero(Word ^ (Ones * 127)) | HasZero(Word ^ (Ones * '\\'))) != 0;
}

} // namespace

std::size_t NextToEscape(std::string_view Path, std::size_t From) noexcept {
    std::size_t At = From;
    for (; At + 8 <= Path.size(); At += 8) {
        std::uint64_t Word;
        std::memcpy(&Word, Path.data() + At, sizeof Word);
        if (AnyNeedsEscape(Word))
            break;
    }
    for (; At < Path.size(); ++At) {
        if (NeedsEscape(static_cast<unsigned char>(Path[At])))
            return At;
    }
    return Path.size();
}

bool PrintsAsIs(std::string_view Path) noexcept {
    return NextToEscape(Path, 0) == Path.size();
}

std::size_t PrintedPathSize(std::string_view Path) noexcept {
    std::size_t Size = Path.size();
    for (std::size_t At = NextToEscape(Path, 0); At < Path.size(); At = NextToEscape(Path, At + 1))
        Size += Path[At] == '\\' ? 1u : 3u;
    return Size;
}

void AppendPrintedPath(std::string& Out, std::string_view Path) {
    PutPrintedPath(Path, [&Out](std::string_view Piece) { Out.append(Piece); });
}

} // namespace tamrisk
