#include "analysis/PageChecks.h"

#include "analysis/PageScan.h"
#include "rtl/TextFile.h"

namespace tamrisk {

namespace {

static_assert(TextFile::PieceSlack >= PageScan::PaddedSlack);

PageScan ScanPage(const std::string& PagePath) {
    PageScan Scan;
    TextFile Page(PagePath, TextFile::Accept::RegularFileOnly);
    // The buffer's whole lines in one pass; a line that runs past the buffer piece by piece, so
    // a page that is one huge line is read through one block of memory.
    while (!Page.Eof()) {
        if (const std::string_view Lines = Page.ReadWholeLines(); !Lines.empty()) {
            Scan.ScanPaddedLines(Lines);
            continue;
        }
        TextFile::Piece Piece;
        do {
            Piece = Page.ReadPiece();
            Scan.ScanPaddedPiece(Piece.Bytes, Piece.EndsLine);
        } while (!Piece.EndsLine);
    }
    Page.Close();
    return Scan;
}

} // namespace

void CheckTagBalance(const std::string& PagePath, ReportView& Report) {
    ScanPage(PagePath).ReportBalance(Report);
}

void CheckFrameTags(const std::string& PagePath, ReportView& Report) {
    ScanPage(PagePath).ReportFrames(Report);
}

void CheckPage(const std::string& PagePath, ReportView& Report) {
    const PageScan Scan = ScanPage(PagePath);
    Scan.ReportBalance(Report);
    Scan.ReportFrames(Report);
}

} // namespace tamrisk
