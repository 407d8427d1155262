#include "analysis/PageScan.h"

#include <algorithm>
#include <bit>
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

constexpr std::string_view FrameText = "<frame>";

// The scan decides at each "<" which text starts there, by the one or two bytes behind it, and
// reads eight bytes to compare. That holds only while every text starts with "<", holds no other
// "<" and no NUL (the padding), is at most eight bytes, and no two texts share a table slot.
constexpr bool TextsCanBeDecided() {
    std::array<std::string_view, 2 * TagRowCount + 1> Texts{};
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        Texts[I] = TagTexts[I].first;
        Texts[TagRowCount + I] = TagTexts[I].second;
    }
    Texts[2 * TagRowCount] = FrameText;
    for (const std::string_view Text : Texts) {
        if (Text.size() < 2 || Text.size() > 8 || Text[0] != '<')
            return false;
        if (Text.find('<', 1) != std::string_view::npos ||
            Text.find('\0') != std::string_view::npos)
            return false;
        if (Text[1] == '/' && Text.size() < 3)
            return false;
    }
    // The bytes that pick a slot: after "<" (or "</") the next one and, where the text has it, the
    // one after; a text without the second takes every slot of the first.
    for (std::size_t A = 0; A < Texts.size(); ++A) {
        for (std::size_t B = A + 1; B < Texts.size(); ++B) {
            const std::size_t SkipA = Texts[A][1] == '/' ? 2 : 1;
            const std::size_t SkipB = Texts[B][1] == '/' ? 2 : 1;
            if (SkipA != SkipB || Texts[A][SkipA] != Texts[B][SkipB])
                continue;
            const bool FarA = Texts[A].size() > SkipA + 1, FarB = Texts[B].size() > SkipB + 1;
            if (!FarA || !FarB || Texts[A][SkipA + 1] == Texts[B][SkipB + 1])
                return false;
        }
    }
    return true;
}
static_assert(TextsCanBeDecided());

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
    std::array<std::uint8_t, std::size_t{2} * 65536> Candidate{};
    // The candidate's bytes and which of the eight loaded bytes they are.
    std::array<std::uint64_t, NoId + 1> Mask{};
    std::array<std::uint64_t, NoId + 1> Value{};
    std::array<std::uint8_t, NoId + 1> OpenRow{};
    std::array<std::uint8_t, NoId + 1> CloseRow{};
    std::array<bool, NoId + 1> IsClosing{};
    std::array<bool, NoId + 1> IsFrame{};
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
    D.CloseRow.fill(static_cast<std::uint8_t>(SpareRow));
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
        D.CloseRow[TagRowCount + I] = static_cast<std::uint8_t>(I);
        D.IsClosing[TagRowCount + I] = true;
    }
    Add(FrameId, FrameText);
    D.IsFrame[FrameId] = true;
    return D;
}

const Dispatch Tables = MakeDispatch();

} // namespace

PageScan::PageScan(Kernel Use) : Portable(Use == Kernel::Portable) {
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        Rows[I].Opening = TagTexts[I].first;
        Rows[I].Closing = TagTexts[I].second;
    }
}

PageScan PageScan::Part(Kernel Use, std::size_t Levels) {
    PageScan Scan(Use);
    PartState& P = Scan.Parts;
    P.Levels = std::bit_ceil(std::max<std::size_t>(Levels, 1));
    P.Ring.resize(TagRowCount * P.Levels + 1);
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        P.RingAt[I] = I * P.Levels;
        P.MaskOf[I] = P.Levels - 1;
    }
    P.RingAt[SpareRow] = TagRowCount * P.Levels;
    return Scan;
}

// Inlined into the scan loop: it runs once per "<" of the page.
template <bool Keep, bool Parted>
[[gnu::always_inline]] inline void PageScan::Decide(const char* At, std::int64_t Pos) {
    // Every text begins with "<" and holds no other "<", so at most one text starts at each "<"
    // and occurrences never overlap: deciding at each "<" meets them all, left to right.
    const auto* Bytes = reinterpret_cast<const unsigned char*>(At);
    std::size_t Id = Tables.Candidate[KeyOf(Bytes[1], Bytes[2], Bytes[3])];
    Id = (Load8(At) & Tables.Mask[Id]) == Tables.Value[Id] ? Id : NoId;
    [[maybe_unused]] const std::int64_t Count = ++Hits[Id];
    // Every text updates a row; what is not an opening updates the spare one.
    const std::size_t Row = Tables.OpenRow[Id];
    TagRow& R = Rows[Row];
    if constexpr (Parted) {
        // Pushed on the row's stack of open openings, in the ring's slot of the balance it meets;
        // what meets 0 is taken from there (see FoldPart).
        const auto Slot = static_cast<std::size_t>(R.Balance) & Parts.MaskOf[Row];
        Parts.Ring[Parts.RingAt[Row] + Slot] = {CurrentLine, Pos};
    } else {
        const bool Rises = R.Balance == 0;
        R.ZeroOpenPos = Rises ? Pos : R.ZeroOpenPos;
        R.ZeroOpenLine = Rises ? CurrentLine : R.ZeroOpenLine;
    }
    R.LineMark = Pos;
    ++R.Balance;
    if constexpr (Keep) {
        // A line's openings all count before its closings, so a closing can be the one that takes
        // the balance below 0 only when it comes with the openings so far used up.
        const TagRow& Closed = Rows[Tables.CloseRow[Id]];
        // Bitwise on purpose: no branch until the rare case is known.
        const int Kept =
            int{Tables.IsFrame[Id]} |
            (int{Tables.IsClosing[Id]} & int{Closed.Balance < Count} & int{!Closed.ClosedUnopened});
        if (Kept != 0) [[unlikely]]
            Note(Id, Count, Pos);
    }
}

void PageScan::Note(std::size_t Id, std::int64_t Count, std::int64_t Pos) {
    if (Tables.IsFrame[Id]) {
        FramesAt.push_back({CurrentLine, Pos});
        ++FramesPlaced;
        return;
    }
    Candidates[Tables.CloseRow[Id]].emplace_back(Count, Pos);
    AnyCandidates = true;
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
        const auto Mask =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(Bytes, Byte)));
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

template <bool Keep, bool Parted>
void PageScan::DecideEach(const char* At, std::size_t Count, std::int64_t Pos) {
#if defined(__SSE2__)
    if (!Portable) {
        const __m128i Lt = _mm_set1_epi8('<');
        for (std::size_t Done = 0; Done < Count; Done += Step) {
            const char* const Block = At + Done;
            std::uint64_t Found = Marks(Block, Lt);
            if (Count - Done < Step)
                Found &= (std::uint64_t{1} << (Count - Done)) - 1;
            for (; Found != 0; Found &= Found - 1) {
                const int Bit = std::countr_zero(Found);
                Decide<Keep, Parted>(Block + Bit, Pos + static_cast<std::int64_t>(Done) + Bit);
            }
        }
        return;
    }
#endif
    for (std::size_t I = 0; I < Count; ++I)
        if (At[I] == '<')
            Decide<Keep, Parted>(At + I, Pos + static_cast<std::int64_t>(I));
}

template <bool Parted> void PageScan::BeginLine() {
    // Every row, without a branch: cheaper than finding the few the last line touched.
    for (TagRow& R : Rows)
        R.LineMark = 0;
    if constexpr (Parted)
        std::memcpy(Parts.OpenedBefore.data(), Hits.data(), sizeof Parts.OpenedBefore);
    InLine = true;
}

// The scan meets the same occurrences: a text holds one "<", so they never overlap.
std::int64_t PageScan::FindText(std::string_view Line, std::string_view Text, std::int64_t Number) {
    std::size_t From = 0;
    for (;;) {
        const std::size_t At = Line.find(Text, From);
        if (At == std::string_view::npos)
            return 0;
        if (--Number == 0)
            return static_cast<std::int64_t>(At) + 1;
        From = At + 1;
    }
}

template <bool Parted> [[gnu::always_inline]] inline void PageScan::EndLine(std::string_view Line) {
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
        if constexpr (Parted) {
            // The mark is FoldPart's to decide; a part keeps its last opening's position.
            Parts.ClosingLine[I] = CurrentLine;
            Parts.Closings[I] = Closings;
            // The line's openings may have pushed the stack past the ring's size.
            Parts.Valid[I] = std::max(Parts.Valid[I], R.Balance - Parts.Min[I] -
                                                          static_cast<std::int64_t>(Parts.Levels));
        } else {
            const bool Passes =
                (R.ZeroOpenLine == CurrentLine) & (R.Balance >= 1) & (Closings >= R.Balance);
            R.LineMark = Passes ? 1 : R.LineMark;
        }
        if (!R.ClosedUnopened && R.Balance < Closings) [[unlikely]]
            PlaceUnopened(R, I, Line);
        R.Balance -= Closings;
        R.ClosedUnopened = R.ClosedUnopened | (R.Balance < 0);
        if constexpr (Parted) {
            Parts.Min[I] = std::min(Parts.Min[I], R.Balance);
            // Heights from the top on are written anew before they are read.
            Parts.Valid[I] = std::min(Parts.Valid[I], R.Balance - Parts.Min[I]);
        }
    }
    if (AnyCandidates | (Hits[FrameId] != FramesPlaced)) [[unlikely]]
        PlaceFrames(Line);
    LinesEnded = CurrentLine++;
    InLine = false;
    LineSize = 0;
}

void PageScan::PlaceUnopened(TagRow& R, std::size_t Row, std::string_view Line) {
    // The first time below 0: the closing that came with all the line's openings used up.
    R.UnopenedLine = CurrentLine;
    if (!Line.empty()) {
        R.UnopenedColumn = FindText(Line, R.Closing, R.Balance + 1);
        return;
    }
    for (const auto& [Number, Pos] : Candidates[Row])
        if (Number == R.Balance + 1)
            R.UnopenedColumn = Pos;
}

void PageScan::PlaceFrames(std::string_view Line) {
    if (AnyCandidates) {
        for (auto& Kept : Candidates)
            Kept.clear();
        AnyCandidates = false;
    }
    // The frames of a whole line are looked up now; those of a line in pieces were kept.
    for (std::size_t From = 0; FramesPlaced != Hits[FrameId];) {
        const std::size_t At = Line.find(FrameText, From);
        if (At == std::string_view::npos)
            break;
        FramesAt.push_back({CurrentLine, static_cast<std::int64_t>(At) + 1});
        From = At + 1;
        ++FramesPlaced;
    }
}

template <bool Keep, bool Parted> void PageScan::ScanPiece(std::string_view Piece, bool EndsLine) {
    if (!InLine)
        BeginLine<Parted>();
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
            DecideEach<Keep, Parted>(Joined, Ready, JoinedPos);
            WaitingSize = Known - Ready;
            CopyBytes(Waiting, Joined + Ready, WaitingSize);
            return;
        }
        // More than seven bytes follow every waiting one.
        DecideEach<Keep, Parted>(Joined, WaitingSize, JoinedPos);
        WaitingSize = 0;
        LineSize -= static_cast<std::int64_t>(Taken);
    }
    const std::int64_t Pos = LineSize + 1;
    LineSize += static_cast<std::int64_t>(Size);
    const std::size_t Ready = EndsLine ? Size : Size - std::min(Size, Behind);
    DecideEach<Keep, Parted>(Data, Ready, Pos);
    WaitingSize = Size - Ready;
    CopyBytes(Waiting, Data + Ready, WaitingSize);
}

void PageScan::ScanPaddedPiece(std::string_view Piece, bool EndsLine) {
    if (Parts.Levels != 0)
        ScanPieceAs<true>(Piece, EndsLine);
    else
        ScanPieceAs<false>(Piece, EndsLine);
}

PageScan::PieceStart PageScan::StartPiece() const {
    PieceStart Before{Rows, Hits, InLine, LineSize, WaitingSize, {}};
    std::memcpy(Before.Waiting, Waiting, sizeof Waiting);
    return Before;
}

void PageScan::Restart(const PieceStart& Before) {
    Rows = Before.Rows;
    Hits = Before.Hits;
    InLine = Before.InLine;
    LineSize = Before.LineSize;
    WaitingSize = Before.WaitingSize;
    std::memcpy(Waiting, Before.Waiting, sizeof Waiting);
}

template <bool Parted> void PageScan::ScanPieceAs(std::string_view Piece, bool EndsLine) {
    // A line in pieces is gone by its end, so the places its findings may need must be kept as
    // they come, which costs on every "<". The piece is scanned without keeping them and, when it
    // turns out it could hold one, scanned again from where it began. It can hold a frame; or
    // the closing that will take its row below 0 at the line's end, the one numbered one past
    // the row's balance then. The balance only grows along the line, so that closing's piece
    // ends with more closings on the line than the balance: a piece that ends otherwise for every
    // row holds none of them.
    const PieceStart Before = StartPiece();

    ScanPiece<false, Parted>(Piece, EndsLine);
    bool MayHold = Hits[FrameId] != Before.Hits[FrameId];
    for (std::size_t I = 0; I < TagRowCount; ++I)
        MayHold = MayHold || (!Rows[I].ClosedUnopened && Hits[TagRowCount + I] > Rows[I].Balance &&
                              Hits[TagRowCount + I] > Before.Hits[TagRowCount + I]);
    if (MayHold) [[unlikely]] {
        Restart(Before);
        ScanPiece<true, Parted>(Piece, EndsLine);
    }
    if (EndsLine)
        EndLine<Parted>({});
}

void PageScan::ScanStretchPiece(std::string_view Piece, bool EndsStretch) {
    // Only frames are kept as they come, and a piece is scanned again only when it holds one.
    const PieceStart Before = StartPiece();
    ScanPiece<false, false>(Piece, EndsStretch);
    if (Hits[FrameId] != Before.Hits[FrameId]) [[unlikely]] {
        Restart(Before);
        ScanPiece<true, false>(Piece, EndsStretch);
        for (auto& Kept : Candidates)
            Kept.clear();
        AnyCandidates = false;
    }
}

PageScan::Stretch PageScan::StretchFound() const {
    // The balance only rises along a line until its end, so from 0 the opening met at balance 0 is
    // the first, and the line's mark is its last opening.
    Stretch Found;
    Found.Length = LineSize;
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        Found.Openings[I] = Hits[I];
        Found.Closings[I] = Hits[TagRowCount + I];
        Found.FirstOpen[I] = Rows[I].ZeroOpenPos;
        Found.LastOpen[I] = Rows[I].LineMark;
    }
    for (const TextPlace& At : FramesAt)
        Found.Frames.push_back(At.Column);
    return Found;
}

void PageScan::Stretch::Append(const Stretch& Next) {
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        if (Next.Openings[I] > 0) {
            if (Openings[I] == 0)
                FirstOpen[I] = Length + Next.FirstOpen[I];
            LastOpen[I] = Length + Next.LastOpen[I];
        }
        Openings[I] += Next.Openings[I];
        Closings[I] += Next.Closings[I];
    }
    for (const std::int64_t At : Next.Frames)
        Frames.push_back(Length + At);
    Length += Next.Length;
}

void PageScan::FoldLine(const Stretch& Line, const TextAt& Place) {
    // As the scan of the line's bytes: its openings, then at its end its closings (see EndLine).
    for (TagRow& R : Rows)
        R.LineMark = 0;
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        TagRow& R = Rows[I];
        const std::int64_t Opened = Line.Openings[I];
        if (Opened > 0) {
            // The opening that raises the balance from 0 to 1, when the line has it.
            if (R.Balance <= 0 && R.Balance + Opened >= 1) {
                R.ZeroOpenLine = CurrentLine;
                R.ZeroOpenPos = R.Balance == 0 ? Line.FirstOpen[I] : Place(I, false, 1 - R.Balance);
            }
            R.LineMark = Line.LastOpen[I];
            R.Balance += Opened;
            Hits[I] += Opened;
        }
        const std::int64_t Closings = Line.Closings[I];
        if (Closings == 0)
            continue;
        if ((R.ZeroOpenLine == CurrentLine) & (R.Balance >= 1) & (Closings >= R.Balance))
            R.LineMark = 1;
        if (!R.ClosedUnopened && R.Balance < Closings) {
            R.UnopenedLine = CurrentLine;
            R.UnopenedColumn = Place(I, true, R.Balance + 1);
        }
        R.Balance -= Closings;
        R.ClosedUnopened = R.ClosedUnopened | (R.Balance < 0);
    }
    for (const std::int64_t At : Line.Frames)
        FramesAt.push_back({CurrentLine, At});
    const auto Frames = static_cast<std::int64_t>(Line.Frames.size());
    Hits[FrameId] += Frames;
    FramesPlaced += Frames;
    LinesEnded = CurrentLine++;
    InLine = false;
    LineSize = 0;
}

void PageScan::ScanPaddedLines(std::string_view Lines) {
    if (Parts.Levels != 0)
        ScanLinesAs<true>(Lines);
    else
        ScanLinesAs<false>(Lines);
}

template <bool Parted> void PageScan::ScanLinesAs(std::string_view Lines) {
    if (!InLine)
        BeginLine<Parted>();
#if defined(__SSE2__)
    if (!Portable) {
        ScanLinesFast<Parted>(Lines);
        return;
    }
#endif
    ScanLinesPortable<Parted>(Lines);
}

template <bool Parted> void PageScan::ScanLinesFast(std::string_view Lines) {
#if defined(__SSE2__)
    const char* const Data = Lines.data();
    const std::size_t Size = Lines.size();
    std::size_t LineStart = 0; // where the current line begins in Data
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
            const auto Origin =
                static_cast<std::int64_t>(Done) - static_cast<std::int64_t>(LineStart) + 1;
            for (std::uint64_t Rest = Before; Rest != 0; Rest &= Rest - 1) {
                const int Bit = std::countr_zero(Rest);
                Decide<false, Parted>(Block + Bit, Origin + Bit);
            }
            EndLine<Parted>({Data + LineStart, Done + static_cast<std::size_t>(At) - LineStart});
            LineStart = Done + static_cast<std::size_t>(At) + 1;
            if (LineStart < Size)
                BeginLine<Parted>();
        }
        const auto Origin =
            static_cast<std::int64_t>(Done) - static_cast<std::int64_t>(LineStart) + 1;
        for (; Opens != 0; Opens &= Opens - 1) {
            const int Bit = std::countr_zero(Opens);
            Decide<false, Parted>(Block + Bit, Origin + Bit);
        }
    }
#else
    ScanLinesPortable<Parted>(Lines);
#endif
}

template <bool Parted> void PageScan::ScanLinesPortable(std::string_view Lines) {
    const char* const Data = Lines.data();
    const std::size_t Size = Lines.size();
    std::size_t LineStart = 0;
    for (std::size_t I = 0; I < Size; ++I) {
        if (Data[I] == '<') {
            Decide<false, Parted>(Data + I, static_cast<std::int64_t>(I - LineStart) + 1);
        } else if (Data[I] == '\n') {
            EndLine<Parted>({Data + LineStart, I - LineStart});
            LineStart = I + 1;
            if (LineStart < Size)
                BeginLine<Parted>();
        }
    }
}

void PageScan::EndPart() {
    PartState& P = Parts;
    P.Kept.clear();
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        const std::int64_t Height = Rows[I].Balance - P.Min[I];
        const std::int64_t From =
            std::max({P.Valid[I], Height - static_cast<std::int64_t>(P.Levels), std::int64_t{0}});
        P.KeptFrom[I] = From;
        P.KeptAt[I] = P.Kept.size();
        for (std::int64_t H = From; H < Height; ++H) {
            const auto Slot = static_cast<std::size_t>(P.Min[I] + H) & P.MaskOf[I];
            P.Kept.push_back(P.Ring[P.RingAt[I] + Slot]);
        }
        // The last line: its openings are all counted by now, its closings when it had any.
        const bool Closed = P.ClosingLine[I] == LinesEnded && LinesEnded > 0;
        P.LastClosings[I] = Closed ? P.Closings[I] : 0;
        P.LastOpenPos[I] = Rows[I].LineMark;
        P.LastStart[I] = Rows[I].Balance + P.LastClosings[I] - (Hits[I] - P.OpenedBefore[I]);
    }
    P.KeptAt[TagRowCount] = P.Kept.size();
    std::vector<TextPlace>().swap(P.Ring);
}

PageScan::Gaps PageScan::FoldPart(const PageScan& Part, RowSet& Touched) {
    const PartState& P = Part.Parts;
    Gaps Left;
    Touched = {};
    if (Part.LinesEnded == 0)
        return Left;
    const std::int64_t Before = LinesEnded;
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        TagRow& R = Rows[I];
        const TagRow& Q = Part.Rows[I];
        // With B the balance carried in, m the part's lowest and d its last: the part takes the
        // row below 0 when B + m < 0 (at its own place only when B is 0), and meets balance 0 at
        // an opening when B + m <= 0; when it ends above 0, the last such opening is still open,
        // at height -B - m of its stack.
        const std::int64_t B = R.Balance;
        const std::int64_t Low = P.Min[I];
        if (!R.ClosedUnopened && B + Low < 0) {
            R.ClosedUnopened = true;
            R.UnopenedLine = Q.UnopenedLine + Before;
            R.UnopenedColumn = Q.UnopenedColumn;
            if (B != 0)
                Left.Unopened.Add(I);
        }
        if (B + Low <= 0) {
            Touched.Add(I);
            if (B + Q.Balance >= 1) {
                const std::int64_t Height = -B - Low - P.KeptFrom[I];
                const auto Kept = static_cast<std::int64_t>(P.KeptAt[I + 1] - P.KeptAt[I]);
                if (Height >= 0 && Height < Kept) {
                    const TextPlace& At = P.Kept[P.KeptAt[I] + static_cast<std::size_t>(Height)];
                    R.ZeroOpenLine = At.Line + Before;
                    R.ZeroOpenPos = At.Column;
                } else {
                    Left.ZeroOpen.Add(I);
                }
            }
        }
        // The last line's mark, as EndLine decides it with the balance the line begins with here.
        const std::int64_t Closings = P.LastClosings[I];
        const std::int64_t Start = B + P.LastStart[I];
        const std::int64_t Opened = B + Q.Balance + Closings; // after the line's openings
        const bool MetZero = Start <= 0 && Opened >= 1;
        R.LineMark = MetZero && Closings >= Opened ? 1 : P.LastOpenPos[I];
        R.Balance = B + Q.Balance;
    }
    for (const TextPlace& At : Part.FramesAt)
        FramesAt.push_back({At.Line + Before, At.Column});
    const auto Frames = static_cast<std::int64_t>(Part.FramesAt.size());
    Hits[FrameId] += Frames;
    FramesPlaced += Frames;
    LinesEnded += Part.LinesEnded;
    CurrentLine += Part.LinesEnded;
    return Left;
}

PageScan PageScan::After(const std::array<std::int64_t, TagRowCount>& Balances, std::int64_t Lines,
                         Kernel Use) {
    PageScan Scan(Use);
    for (std::size_t I = 0; I < TagRowCount; ++I)
        Scan.Rows[I].Balance = Balances[I];
    Scan.LinesEnded = Lines;
    Scan.CurrentLine = Lines + 1;
    return Scan;
}

void PageScan::FillGaps(const PageScan& Again, const Gaps& Which) {
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        const TagRow& Found = Again.Rows[I];
        TagRow& R = Rows[I];
        // A page changed since may no longer hold them: then the places stay as they are.
        if (Which.Unopened.Has(I) && Found.ClosedUnopened) {
            R.UnopenedLine = Found.UnopenedLine;
            R.UnopenedColumn = Found.UnopenedColumn;
        }
        if (Which.ZeroOpen.Has(I) && Found.ZeroOpenLine > 0) {
            R.ZeroOpenLine = Found.ZeroOpenLine;
            R.ZeroOpenPos = Found.ZeroOpenPos;
        }
    }
}

} // namespace tamrisk
