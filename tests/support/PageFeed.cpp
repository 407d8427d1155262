/*
 * Hands text to a PageScan, as pieces, stretches or whole lines, from a copy with PaddedSlack zero
 * bytes behind it.
 */
#include "PageFeed.h"

#include <string>

namespace tamrisk::test {

namespace {

std::string Padded(std::string_view Piece) {
    std::string Copy(Piece);
    Copy.append(PageScan::PaddedSlack, '\0');
    return Copy;
}

} // namespace

void FeedPiece(PageScan& Scan, std::string_view Piece, bool EndsLine) {
    const std::string Copy = Padded(Piece);
    // The view's length leaves the padding out, but those bytes stay readable behind it for as
    // long as Copy lives.
    Scan.ScanPaddedPiece(std::string_view(Copy).substr(0, Piece.size()), EndsLine);
}

void FeedStretch(PageScan& Scan, std::string_view Piece, bool EndsStretch) {
    const std::string Copy = Padded(Piece);
    Scan.ScanStretchPiece(std::string_view(Copy).substr(0, Piece.size()), EndsStretch);
}

void FeedLine(PageScan& Scan, std::string_view Line) {
    FeedPiece(Scan, Line, true);
}

} // namespace tamrisk::test
