#pragma once

#include "rtl/ReportView.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tamrisk {

// One row of the tag table: what it searches for, and its state during one pass over a page.
struct TagRow {
    std::string_view Opening;
    std::string_view Closing;
    std::int64_t Balance = 0;      // openings minus closings so far
    bool ClosedUnopened = false;   // the balance has dropped below zero
    std::int64_t LineMark = 0;     // decided anew on every line; the last line's value counts
    std::int64_t ZeroOpenPos = 0;  // position of the opening met at balance 0 on this line
};

inline constexpr std::size_t TagRowCount = 8;

// The tag balance check and the frame check over the lines of one page, in one pass. Each
// occurrence is found once, left to right, so the cost is linear in the page's size; the lines it
// reports are those of the literal search-and-replace algorithm run once per row.
class PageScan {
public:
    PageScan();

    // Feeds the page's next line, as the text reader gives it.
    void ScanLine(std::string_view Line);

    // Feeds the next piece of the current line; EndsLine tells that the line ends behind it. The
    // pieces of a line are scanned as the line they make up: a text cut between two pieces is
    // found once, at its position in the line. The last bytes of a piece wait for the next one.
    void ScanPiece(std::string_view Piece, bool EndsLine);

    // Bytes behind a piece or a run of lines that the padded scans may read.
    static constexpr std::size_t PaddedSlack = 72;

    // ScanPiece for a piece behind which PaddedSlack bytes can be read and, when it ends the line,
    // the first of them is no byte of any text (a LF or a NUL, as the text reader leaves there):
    // the line's last bytes then need no copy.
    void ScanPaddedPiece(std::string_view Piece, bool EndsLine);

    // Feeds whole lines, each ended by one LF, at a line's start; PaddedSlack bytes behind them
    // can be read. One pass finds the "<" and the line ends alike.
    void ScanPaddedLines(std::string_view Lines);

    // The balance lines of the eight rows, in table order.
    void ReportBalance(ReportView& Report) const;
    // One line per "<frame>" met.
    void ReportFrames(ReportView& Report) const;

    std::span<const TagRow, TagRowCount> TagTable() const {
        return std::span<const TagRow, TagRowCount>(Rows.data(), TagRowCount);
    }

private:
    // Counts the text that starts at At, a "<" at position Pos of the line; eight bytes from At
    // on can be read. One table look-up and one masked compare, no branch on the tag.
    void Decide(const char* At, std::int64_t Pos);
    // Decides every "<" among the first Count bytes from At, which stands at position Pos of the
    // line; reads up to 63 bytes behind them.
    void DecideEach(const char* At, std::size_t Count, std::int64_t Pos);
    template <bool Padded> void Scan(std::string_view Piece, bool EndsLine);
    void BeginLine();
    void EndLine();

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
};

} // namespace tamrisk
