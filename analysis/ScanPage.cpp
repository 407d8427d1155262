/*
 * Feeds a page to the scan in line order, taking whole buffered lines together and splitting a
 * line only when no whole one is available.
 */
#include "analysis/ScanPage.h"

#include "rtl/TextFile.h"

namespace tamrisk {

static_assert(LineReader::PieceSlack >= PageScan::PaddedSlack);

void ScanLines(LineReader& Page, PageScan& Scan) {
    while (!Page.Eof()) {
        if (const std::string_view Lines = Page.ReadWholeLines(); !Lines.empty()) {
            Scan.ScanPaddedLines(Lines);
            continue;
        }
        // The inner loop runs until EndsLine, so the next ReadWholeLines starts at a line's
        // beginning.
        LineReader::Piece Piece;
        do {
            Piece = Page.ReadPiece();
            Scan.ScanPaddedPiece(Piece.Bytes, Piece.EndsLine);
        } while (!Piece.EndsLine);
    }
}

PageScan ScanPage(const std::string& PagePath, std::size_t BlockSize, PageScan::Kernel Use) {
    PageScan Scan(Use);
    TextFile Page(PagePath, BlockSize, TextFile::Accept::RegularFileOnly);
    ScanLines(Page, Scan);
    Page.Close();
    return Scan;
}

} // namespace tamrisk
