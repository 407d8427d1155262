#pragma once

#include "analysis/PageScan.h"

#include <string_view>

namespace tamrisk::test {

// Feeds a page scan from text that has no slack behind it: each piece goes through a copy with the
// scan's padding of zero bytes, as the text reader leaves its buffer.
void FeedPiece(PageScan& Scan, std::string_view Piece, bool EndsLine);
void FeedLine(PageScan& Scan, std::string_view Line);
void FeedStretch(PageScan& Scan, std::string_view Piece, bool EndsStretch);

} // namespace tamrisk::test
