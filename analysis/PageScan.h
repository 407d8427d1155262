#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrisk {

// One row of the tag table: what it searches for, and its state during one pass over a page.
struct TagRow {
    std::string_view Opening;
    std::string_view Closing;
    std::int64_t Balance = 0;    // openings minus closings so far
    bool ClosedUnopened = false; // the balance has dropped below zero
    std::int64_t LineMark = 0;   // decided anew on every line; the last line's value counts
    // The last opening met at balance 0, the one that raised it from 0 to 1: its line and its
    // position there (0 while none). A scan in parts keeps it only while Balance is above 0, the
    // only time it is reported.
    std::int64_t ZeroOpenLine = 0;
    std::int64_t ZeroOpenPos = 0;
    // The closing that first took the balance below 0 (0 while none).
    std::int64_t UnopenedLine = 0;
    std::int64_t UnopenedColumn = 0;
};

// Where a text stands in the page: line and byte of the line, from 1, CRs not counted.
struct TextPlace {
    std::int64_t Line = 0;
    std::int64_t Column = 0;
};

inline constexpr std::size_t TagRowCount = 8;

// The tag balance check and the frame check over the lines of one page, in one pass. Each
// occurrence is found once, left to right, so the cost is linear in the page's size; the lines that
// PageReport.h makes of it are those of the literal search-and-replace algorithm run once per row.
class PageScan {
public:
    // Fast finds each "<" many bytes a step where the processor allows; Portable looks at one byte
    // at a time and is built everywhere, so the tests can hold the two against each other.
    enum class Kernel { Fast, Portable };

    explicit PageScan(Kernel Use = Kernel::Fast);

    // Bytes behind a piece or a run of lines that the scans may read.
    static constexpr std::size_t PaddedSlack = 72;

    // Feeds the next piece of the current line; EndsLine tells that the line ends behind it. The
    // pieces of a line are scanned as the line they make up: a text cut between two pieces is
    // found once, at its position in the line. The last bytes of a piece wait for the next one.
    // PaddedSlack bytes behind the piece can be read and, when it ends the line, the first of them
    // is no byte of any text (a LF or a NUL, as the text reader leaves there).
    void ScanPaddedPiece(std::string_view Piece, bool EndsLine);

    // Feeds whole lines, each ended by one LF, at a line's start; PaddedSlack bytes behind them
    // can be read. One pass finds the "<" and the line ends alike.
    void ScanPaddedLines(std::string_view Lines);

    // What the lines fed so far hold; after the page, what the page holds (PageReport.h words it).
    std::span<const TagRow, TagRowCount> TagTable() const {
        return std::span<const TagRow, TagRowCount>(Rows.data(), TagRowCount);
    }
    // The lines ended so far: after the page, its number of lines.
    std::int64_t LineCount() const { return LinesEnded; }
    // Each "<frame>" met, in page order. Memory grows with their number, 16 bytes each.
    const std::vector<TextPlace>& Frames() const { return FramesAt; }

    // Parts and stretches: a page too large for one thread is scanned in parts at once, and a
    // line too long for one in stretches; their scans are then folded into the scan of the whole.

    // A scan of a part of a page: lines from a line's start on, scanned as if the page began there,
    // that keeps what a scan of the lines before needs to go on from its result (see FoldPart). Its
    // own rows' LineMark and ZeroOpen are not kept: FoldPart decides them.
    // Levels (rounded up to a power of two): of each row's openings still open at the part's end,
    // how many it keeps the places of, the last ones. With a balance carried in from the lines
    // before, one of them is the opening met at balance 0.
    static PageScan Part(Kernel Use, std::size_t Levels);
    // A part's lines are all fed: drops what FoldPart does not read.
    void EndPart();
    // Rows, one bit each (bit I for row I).
    struct RowSet {
        std::uint8_t Bits = 0;
        bool Has(std::size_t Row) const { return ((Bits >> Row) & 1U) != 0; }
        void Add(std::size_t Row) { Bits = static_cast<std::uint8_t>(Bits | (1U << Row)); }
    };
    // Places a part did not keep, left as they were by FoldPart.
    struct Gaps {
        RowSet Unopened; // the closing that took the row below 0: the part's own is not it when a
                         // balance above 0 came in
        RowSet ZeroOpen; // the opening that met balance 0: deeper than the part's Levels
        bool Any() const { return (Unopened.Bits | ZeroOpen.Bits) != 0; }
    };
    // This scan, at a line's start, goes on with Part, the ended part scan of the lines that follow
    // those it has seen: it becomes what feeding it those lines would make it, but for the places
    // it returns, which stay as they were until FillGaps. Touched gets the rows the part took to
    // 0 or below: their opening met at 0 is in this part or later, so an earlier gap of theirs no
    // longer counts.
    Gaps FoldPart(const PageScan& Part, RowSet& Touched);
    // A scan of the lines of a part to fill a fold's gaps: it begins after Lines lines, with each
    // row's balance as given and below 0 not yet met.
    static PageScan After(const std::array<std::int64_t, TagRowCount>& Balances, std::int64_t Lines,
                          Kernel Use = Kernel::Fast);
    // Takes the places Which names from Again, a scan After of the part whose fold left them.
    void FillGaps(const PageScan& Again, const Gaps& Which);

    // What a stretch of one line holds: a line too long for one thread is cut where no text can
    // cross the cut (before a "<"), and its stretches are scanned at once, each on its own. Places
    // are bytes of the stretch from 1, CRs not counted; 0 while there is none.
    struct Stretch {
        std::int64_t Length = 0; // the line's bytes in it
        std::array<std::int64_t, TagRowCount> Openings{};
        std::array<std::int64_t, TagRowCount> Closings{};
        std::array<std::int64_t, TagRowCount> FirstOpen{};
        std::array<std::int64_t, TagRowCount> LastOpen{};
        std::vector<std::int64_t> Frames;
        // Next goes on behind this stretch in the line: this becomes the two as one stretch.
        void Append(const Stretch& Next);
    };
    // Feeds the next piece of a stretch scanned on its own, in a scan that has seen nothing else;
    // EndsStretch tells that the stretch ends behind it. As ScanPaddedPiece, but the closings'
    // places are not kept: FoldLine asks for the few it needs.
    void ScanStretchPiece(std::string_view Piece, bool EndsStretch);
    // What the stretch fed so far holds.
    Stretch StretchFound() const;
    // Where the Number-th opening (from 1) of Row stands in a line, or its Number-th closing; 0
    // when the line no longer holds it.
    using TextAt = std::function<std::int64_t(std::size_t Row, bool Closing, std::int64_t Number)>;
    // This scan, at a line's start, takes Line, all its stretches appended, as its next line, as if
    // it were fed the line's bytes; Place looks up the places it must report and no stretch kept.
    void FoldLine(const Stretch& Line, const TextAt& Place);
    // Where the Number-th occurrence (from 1) of Text stands in Line, from 1; 0 when there is none.
    static std::int64_t FindText(std::string_view Line, std::string_view Text, std::int64_t Number);

private:
    // Counts the text that starts at At, a "<" at position Pos of the line; eight bytes from At
    // on can be read. One table look-up and one masked compare, no branch on the tag. Keep: the
    // line is fed in pieces and will not be at hand at its end, so the places that may be needed
    // are kept as the texts come (see Note).
    // Parted: a part's scan, which also notes what FoldPart reads (see PartState).
    template <bool Keep, bool Parted> void Decide(const char* At, std::int64_t Pos);
    // The rare texts whose place must be kept: a frame, or a closing met while the openings of
    // its row so far are used up. Count is the closing's number on its line.
    void Note(std::size_t Id, std::int64_t Count, std::int64_t Pos);
    // Decides every "<" among the first Count bytes from At, which stands at position Pos of the
    // line; reads up to 63 bytes behind them. Used for pieces.
    template <bool Keep, bool Parted>
    void DecideEach(const char* At, std::size_t Count, std::int64_t Pos);
    // A piece up to the end of its line, which the caller ends.
    template <bool Keep, bool Parted> void ScanPiece(std::string_view Piece, bool EndsLine);
    template <bool Parted> void ScanPieceAs(std::string_view Piece, bool EndsLine);
    // What the scan of a piece changes, so that the piece can be scanned again from its start.
    struct PieceStart;
    PieceStart StartPiece() const;
    void Restart(const PieceStart& Before);
    template <bool Parted> void ScanLinesAs(std::string_view Lines);
    template <bool Parted> void ScanLinesFast(std::string_view Lines);
    template <bool Parted> void ScanLinesPortable(std::string_view Lines);
    template <bool Parted> void BeginLine();
    // Line is the whole line when it is at hand: the places of its findings are looked up there,
    // and only on the rare line that has one. Empty for a line fed in pieces.
    template <bool Parted> void EndLine(std::string_view Line);
    // What few lines need at their end: the place of a closing that went below 0, frames.
    void PlaceUnopened(TagRow& R, std::size_t Row, std::string_view Line);
    void PlaceFrames(std::string_view Line);

    bool Portable;
    // The eight rows and, behind them, one that takes the updates of what is not an opening.
    std::array<TagRow, TagRowCount + 1> Rows;
    // Occurrences by text: openings, closings (counted per line), "<frame>" (per page), nothing.
    std::array<std::int64_t, 18> Hits{};
    // The current line: whether a piece of it has come, how many bytes, and its last bytes whose
    // "<" could not be decided yet because the text there may go on in the next piece.
    bool InLine = false;
    std::int64_t LineSize = 0;
    std::size_t WaitingSize = 0;
    char Waiting[8] = {};
    std::int64_t LinesEnded = 0;
    std::int64_t CurrentLine = 1;
    std::int64_t FramesPlaced = 0;
    // Per row, the closings of a line fed in pieces that may turn out to be the first to take the
    // balance below 0: their number on the line and their position.
    std::array<std::vector<std::pair<std::int64_t, std::int64_t>>, TagRowCount> Candidates;
    struct PieceStart {
        decltype(PageScan::Rows) Rows;
        decltype(PageScan::Hits) Hits;
        bool InLine;
        std::int64_t LineSize;
        std::size_t WaitingSize;
        char Waiting[sizeof PageScan::Waiting];
    };
    bool AnyCandidates = false;
    std::vector<TextPlace> FramesAt;

    // What a part's scan notes besides, per row, in the part's own balances (which start at 0).
    // The openings left open by a part are those a balance carried in can have met at 0: the one
    // that meets it stands at the level below which that balance would have gone, counted from the
    // part's lowest balance. They are a stack, the closings of a line's end taking its top.
    struct PartState {
        std::size_t Levels = 0; // 0 for a scan of a whole page
        // The lowest balance at a line's end, and 0 (the spare row's stays 0).
        std::array<std::int64_t, TagRowCount + 1> Min{};
        // The open openings, in a ring of Levels per row where RingAt and MaskOf say, by the
        // balance each met (the stack's height above Min); the spare row's ring is one slot.
        // Heights from Valid on, below the top, are the ring's still: a height above Valid +
        // Levels wrote over it.
        std::vector<TextPlace> Ring;
        std::array<std::size_t, TagRowCount + 1> RingAt{};
        std::array<std::size_t, TagRowCount + 1> MaskOf{};
        std::array<std::int64_t, TagRowCount> Valid{};
        // The openings met before the last line; each row's last line with closings, and how many.
        std::array<std::int64_t, TagRowCount> OpenedBefore{};
        std::array<std::int64_t, TagRowCount> ClosingLine{};
        std::array<std::int64_t, TagRowCount> Closings{};
        // After EndPart: each row's kept openings, from height KeptFrom on, at Kept[KeptAt[row]];
        // and the last line's balance at its start, its closings and its last opening's position.
        std::vector<TextPlace> Kept;
        std::array<std::int64_t, TagRowCount> KeptFrom{};
        std::array<std::size_t, TagRowCount + 1> KeptAt{};
        std::array<std::int64_t, TagRowCount> LastStart{};
        std::array<std::int64_t, TagRowCount> LastClosings{};
        std::array<std::int64_t, TagRowCount> LastOpenPos{};
    };
    PartState Parts;
};

} // namespace tamrisk
