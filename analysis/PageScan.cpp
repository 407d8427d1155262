#include "analysis/PageScan.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamrisk {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, TagRowCount> TagTexts{{
    {"<html>", "</html>"},
    {"<title>", "</title>"},
    {"<head>", "</head>"},
    {"<tr>", "</tr>"},
    {"<td", "</td>"},
    {"<table", "</table>"},
    {"<a", "</a>"},
    {"<p>", "</p>"},
}};

enum Row : std::size_t { Html, Title, Head, Tr, Td, Table, Anchor, Para };

constexpr std::string_view FrameText = "<frame>";

// Text numbers: the openings are 0 to 7 and the closings 8 to 15, in row order; then these.
constexpr std::size_t FrameId = 16;
constexpr std::size_t NoId = 17;
constexpr std::size_t SpareRow = TagRowCount;

std::uint64_t Load8(const char* At) {
    std::uint64_t Word;
    std::memcpy(&Word, At, sizeof Word);
    return Word;
}

// Which text can start at a "<": the bytes after it decide, at most two of them.
struct Dispatch {
    // Indexed by the key of KeyOf; NoId where no text starts so.
    std::array<std::uint8_t, 2 * 65536> Candidate{};
    // The candidate's bytes and which of the eight loaded bytes they are.
    std::array<std::uint64_t, NoId + 1> Mask{};
    std::array<std::uint64_t, NoId + 1> Value{};
    std::array<std::uint8_t, NoId + 1> OpenRow{};
};

std::size_t KeyOf(unsigned char Second, unsigned char Third, unsigned char Fourth) {
    // After "</" the next two bytes decide, otherwise the byte after "<" and the one after it.
    return Second == '/' ? (std::size_t{1} << 16) | Third | (std::size_t{Fourth} << 8)
                         : Second | (std::size_t{Third} << 8);
}

Dispatch MakeDispatch() {
    Dispatch D;
    D.Candidate.fill(static_cast<std::uint8_t>(NoId));
    D.OpenRow.fill(static_cast<std::uint8_t>(SpareRow));
    D.Value[NoId] = ~std::uint64_t{0}; // masked to nothing, so it never matches
    auto Add = [&D](std::size_t Id, std::string_view Text) {
        char Bytes[8] = {};
        char Ones[8] = {};
        std::memcpy(Bytes, Text.data(), Text.size());
        std::memset(Ones, 0xff, Text.size());
        D.Value[Id] = Load8(Bytes);
        D.Mask[Id] = Load8(Ones);
        // Keyed by the bytes that follow "<" (or "</"); a text too short to have the second of
        // them takes every value of it.
        const auto Second = static_cast<unsigned char>(Text[1]);
        const std::size_t Skip = Second == '/' ? 2 : 1;
        const auto Near = static_cast<unsigned char>(Text[Skip]);
        for (unsigned Far = 0; Far < 256; ++Far) {
            if (Text.size() > Skip + 1 && Far != static_cast<unsigned char>(Text[Skip + 1]))
                continue;
            const std::size_t Key = Second == '/'
                                        ? KeyOf('/', Near, static_cast<unsigned char>(Far))
                                        : KeyOf(Near, static_cast<unsigned char>(Far), 0);
            D.Candidate[Key] = static_cast<std::uint8_t>(Id);
        }
    };
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        Add(I, TagTexts[I].first);
        Add(TagRowCount + I, TagTexts[I].second);
        D.OpenRow[I] = static_cast<std::uint8_t>(I);
    }
    Add(FrameId, FrameText);
    return D;
}

const Dispatch Tables = MakeDispatch();

} // namespace

PageScan::PageScan() {
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        Rows[I].Opening = TagTexts[I].first;
        Rows[I].Closing = TagTexts[I].second;
    }
}

// Inlined into the scan loop: it runs once per "<" of the page.
[[gnu::always_inline]] inline void PageScan::Decide(const char* At, std::int64_t Pos) {
    // Every text begins with "<" and holds no other "<", so at most one text starts at each "<"
    // and occurrences never overlap: deciding at each "<" meets them all, left to right.
    const auto* Bytes = reinterpret_cast<const unsigned char*>(At);
    std::size_t Id = Tables.Candidate[KeyOf(Bytes[1], Bytes[2], Bytes[3])];
    Id = (Load8(At) & Tables.Mask[Id]) == Tables.Value[Id] ? Id : NoId;
    ++Hits[Id];
    // Every text updates a row; what is not an opening updates the spare one.
    TagRow& R = Rows[Tables.OpenRow[Id]];
    R.ZeroOpenPos = R.Balance == 0 ? Pos : R.ZeroOpenPos;
    R.LineMark = Pos;
    ++R.Balance;
}

namespace {

// The longest text, "</table>", is eight bytes: a "<" is decided once the seven bytes behind it are
// known, or the line has ended.
constexpr std::size_t Behind = 7;
// Sixty-four bytes a step, about a short line: a page has a "<" every few bytes, and a library
// call per "<" would cost more than the decision made there.
constexpr std::size_t Step = 64;

#if defined(__SSE2__)
// A bit for each of the Step bytes from From that equals the byte in every lane of Byte.
std::uint64_t Marks(const char* From, __m128i Byte) {
    std::uint64_t Found = 0;
    for (std::size_t Part = 0; Part < Step / 16; ++Part) {
        const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + 16 * Part));
        const auto Mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, Byte)));
        Found |= std::uint64_t{Mask} << (16 * Part);
    }
    return Found;
}
#endif

// memcpy that takes the empty view of no data too.
void CopyBytes(char* To, const char* From, std::size_t Count) {
    if (Count > 0)
        std::memcpy(To, From, Count);
}

} // namespace

void PageScan::DecideEach(const char* At, std::size_t Count, std::int64_t Pos) {
#if defined(__SSE2__)
    const __m128i Lt = _mm_set1_epi8('<');
    for (std::size_t Done = 0; Done < Count; Done += Step) {
        const char* const Block = At + Done;
        std::uint64_t Found = Marks(Block, Lt);
        if (Count - Done < Step)
            Found &= (std::uint64_t{1} << (Count - Done)) - 1;
        for (; Found != 0; Found &= Found - 1) {
            const int Bit = std::countr_zero(Found);
            Decide(Block + Bit, Pos + static_cast<std::int64_t>(Done) + Bit);
        }
    }
#else
    for (std::size_t I = 0; I < Count; ++I)
        if (At[I] == '<')
            Decide(At + I, Pos + static_cast<std::int64_t>(I));
#endif
}

void PageScan::BeginLine() {
    // Every row, without a branch: cheaper than finding the few the last line touched.
    for (TagRow& R : Rows) {
        R.LineMark = 0;
        R.ZeroOpenPos = 0;
    }
    InLine = true;
}

void PageScan::EndLine() {
    // A line's closings come after all its openings. Each closing lowers the balance by one; the
    // balance passes 0 on one of them when it starts at 1 or more and there are enough of them.
    // A fixed turn per row: each row gets a branch of its own, which learns how often its closing
    // comes; a row without closings is left as it is.
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        const std::int64_t Closings = Hits[TagRowCount + I];
        if (Closings == 0)
            continue;
        Hits[TagRowCount + I] = 0;
        TagRow& R = Rows[I];
        const bool Passes = (R.ZeroOpenPos > 0) & (R.Balance >= 1) & (Closings >= R.Balance);
        R.LineMark = Passes ? 1 : R.LineMark;
        R.Balance -= Closings;
        R.ClosedUnopened = R.ClosedUnopened | (R.Balance < 0);
    }
    InLine = false;
    LineSize = 0;
}

template <bool Padded> void PageScan::Scan(std::string_view Piece, bool EndsLine) {
    if (!InLine)
        BeginLine();
    const char* Data = Piece.data();
    const std::size_t Size = Piece.size();
    // Copies are padded with zeros, so every decision may read eight bytes: no text holds a zero
    // byte, so the padding never completes one.
    if (WaitingSize > 0) {
        // The waiting bytes and the start of this piece, joined.
        alignas(16) char Joined[Step + 16] = {};
        const std::size_t Taken = std::min(Size, Behind + 1);
        std::memcpy(Joined, Waiting, WaitingSize);
        CopyBytes(Joined + WaitingSize, Data, Taken);
        const std::int64_t JoinedPos = LineSize - static_cast<std::int64_t>(WaitingSize) + 1;
        LineSize += static_cast<std::int64_t>(Taken);
        if (Taken == Size) {
            // The whole piece is in the copy; what may still go on waits again.
            const std::size_t Known = WaitingSize + Taken;
            const std::size_t Ready = EndsLine ? Known : Known - std::min(Known, Behind);
            DecideEach(Joined, Ready, JoinedPos);
            WaitingSize = Known - Ready;
            CopyBytes(Waiting, Joined + Ready, WaitingSize);
            if (EndsLine)
                EndLine();
            return;
        }
        // More than seven bytes follow every waiting one.
        DecideEach(Joined, WaitingSize, JoinedPos);
        WaitingSize = 0;
        LineSize -= static_cast<std::int64_t>(Taken);
    }
    const std::int64_t Pos = LineSize + 1;
    LineSize += static_cast<std::int64_t>(Size);
    const std::size_t Ready = EndsLine ? Size : Size - std::min(Size, Behind);
    if constexpr (Padded) {
        DecideEach(Data, Ready, Pos);
    } else {
        // Whole steps whose reads stay inside the piece, then the rest through a padded copy.
        const std::size_t Inside = Size >= Step + Behind + 1 ? (Size - Behind - 1) / Step * Step : 0;
        DecideEach(Data, Inside, Pos);
        alignas(16) char Tail[3 * Step] = {};
        CopyBytes(Tail, Data + Inside, Size - Inside);
        DecideEach(Tail, Ready - Inside, Pos + static_cast<std::int64_t>(Inside));
    }
    WaitingSize = Size - Ready;
    CopyBytes(Waiting, Data + Ready, WaitingSize);
    if (EndsLine)
        EndLine();
}

void PageScan::ScanPaddedLines(std::string_view Lines) {
    const char* const Data = Lines.data();
    const std::size_t Size = Lines.size();
    if (!InLine)
        BeginLine();
    std::size_t LineStart = 0; // where the current line begins in Data
#if defined(__SSE2__)
    const __m128i Lt = _mm_set1_epi8('<');
    const __m128i Lf = _mm_set1_epi8('\n');
    for (std::size_t Done = 0; Done < Size; Done += Step) {
        const char* const Block = Data + Done;
        std::uint64_t Opens = Marks(Block, Lt);
        std::uint64_t Ends = Marks(Block, Lf);
        if (Size - Done < Step) {
            const std::uint64_t Inside = (std::uint64_t{1} << (Size - Done)) - 1;
            Opens &= Inside;
            Ends &= Inside;
        }
        // Each line end closes the line of the "<" before it.
        for (; Ends != 0; Ends &= Ends - 1) {
            const int At = std::countr_zero(Ends);
            const std::uint64_t Before = Opens & ((std::uint64_t{1} << At) - 1);
            Opens ^= Before;
            const auto Origin = static_cast<std::int64_t>(Done) - static_cast<std::int64_t>(LineStart) + 1;
            for (std::uint64_t Rest = Before; Rest != 0; Rest &= Rest - 1) {
                const int Bit = std::countr_zero(Rest);
                Decide(Block + Bit, Origin + Bit);
            }
            EndLine();
            LineStart = Done + static_cast<std::size_t>(At) + 1;
            if (LineStart < Size)
                BeginLine();
        }
        const auto Origin = static_cast<std::int64_t>(Done) - static_cast<std::int64_t>(LineStart) + 1;
        for (; Opens != 0; Opens &= Opens - 1) {
            const int Bit = std::countr_zero(Opens);
            Decide(Block + Bit, Origin + Bit);
        }
    }
#else
    for (std::size_t I = 0; I < Size; ++I) {
        if (Data[I] == '<') {
            Decide(Data + I, static_cast<std::int64_t>(I - LineStart) + 1);
        } else if (Data[I] == '\n') {
            EndLine();
            LineStart = I + 1;
            if (LineStart < Size)
                BeginLine();
        }
    }
#endif
}

void PageScan::ScanLine(std::string_view Line) { Scan<false>(Line, true); }

void PageScan::ScanPiece(std::string_view Piece, bool EndsLine) { Scan<false>(Piece, EndsLine); }

void PageScan::ScanPaddedPiece(std::string_view Piece, bool EndsLine) { Scan<true>(Piece, EndsLine); }

void PageScan::ReportBalance(ReportView& Report) const {
    std::string Line;
    for (const TagRow& R : TagTable()) {
        if (R.LineMark == 1) {
            Line.assign(R.Closing).append(" - Ошибка, неправильно использован тэг");
            Report.Append(Line, LineKind::Finding);
        }
        if (R.ClosedUnopened) {
            Line.assign(R.Closing).append(" - Ошибка, не открытый тэг закрыт");
            Report.Append(Line, LineKind::Finding);
        }
        if (R.Balance > 0) {
            char Digits[24];
            const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), R.Balance);
            Line.assign(R.Closing).append(" - Ошибка, тэг открыт ");
            Line.append(Digits, Done.ptr).append(" раза и не закрыт");
            Report.Append(Line, LineKind::Finding);
        }
    }
}

void PageScan::ReportFrames(ReportView& Report) const {
    for (std::int64_t I = 0; I < Hits[FrameId]; ++I)
        Report.Append("Используется тэг <frame>", LineKind::Finding);
}

} // namespace tamrisk
