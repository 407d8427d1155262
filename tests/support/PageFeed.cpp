#include "PageFeed.h"

#include <string>

namespace tamrisk::test {

void FeedPiece(PageScan& Scan, std::string_view Piece, bool EndsLine) {
    std::string Padded(Piece);
    Padded.append(PageScan::PaddedSlack, '\0');
    Scan.ScanPaddedPiece(std::string_view(Padded).substr(0, Piece.size()), EndsLine);
}

void FeedLine(PageScan& Scan, std::string_view Line) {
    FeedPiece(Scan, Line, true);
}

} // namespace tamrisk::test
