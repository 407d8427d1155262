// The one-pass tag balance and frame scan against the literal search-and-replace algorithms. The
// literal ones are quadratic on long lines, so the inputs are kept short (see fuzz/run). The
// lines go in one at a time, in pieces, and all at once as the reader's whole lines.
#include "LiteralChecks.h"
#include "analysis/PageScan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

class Recording : public tamrisk::ReportView {
public:
    void Clear() override { Lines.clear(); }
    void Append(std::string_view Line, tamrisk::LineKind Kind) override {
        Lines.emplace_back(Line);
        AllFindings = AllFindings && Kind == tamrisk::LineKind::Finding;
    }
    std::vector<std::string> Lines;
    bool AllFindings = true;
};

void PrintLines(const char* Title, const std::vector<std::string>& Lines) {
    std::fprintf(stderr, "%s:\n", Title);
    for (const auto& L : Lines)
        std::fprintf(stderr, "  %s\n", L.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
    const auto Page = tamrisk::test::SplitLinesLiterally(Bytes);

    tamrisk::PageScan Scan;
    for (const auto& Line : Page)
        Scan.ScanLine(Line);
    Recording View;
    Scan.ReportBalance(View);
    Scan.ReportFrames(View);

    // Again with each line cut into pieces of lengths taken in turn from a table the first byte
    // picks; the cuts fall inside texts, and a line may end on an empty piece.
    static constexpr std::size_t Cuts[][4] = {{1, 1, 1, 1}, {2, 5, 0, 3}, {7, 8, 9, 1}, {31, 32, 33, 6}};
    const auto& Cut = Cuts[Size > 0 ? Data[0] % 4 : 0];
    tamrisk::PageScan PieceScan;
    std::size_t Next = 0;
    for (const auto& Line : Page) {
        std::string_view Rest = Line;
        for (;;) {
            const std::size_t Take = std::min(Cut[Next++ % 4], Rest.size());
            const std::string Piece(Rest.substr(0, Take));
            Rest.remove_prefix(Take);
            const bool Ends = Rest.empty() && Next % 3 != 0;
            PieceScan.ScanPiece(Piece, Ends);
            if (Ends)
                break;
            if (Rest.empty()) {
                PieceScan.ScanPiece({}, true);
                break;
            }
        }
    }
    Recording PieceView;
    PieceScan.ReportBalance(PieceView);
    PieceScan.ReportFrames(PieceView);

    // And as the reader hands whole lines over: each ended by a LF, readable bytes behind them.
    std::string Joined;
    for (const auto& Line : Page)
        Joined.append(Line).push_back('\n');
    const std::size_t Lines = Joined.size();
    Joined.append(tamrisk::PageScan::PaddedSlack, '\0');
    tamrisk::PageScan LinesScan;
    if (Lines > 0)
        LinesScan.ScanPaddedLines(std::string_view(Joined.data(), Lines));
    Recording LinesView;
    LinesScan.ReportBalance(LinesView);
    LinesScan.ReportFrames(LinesView);

    auto Expected = tamrisk::test::CheckTagBalanceLiterally(Page);
    const auto Frames = tamrisk::test::CheckFrameTagsLiterally(Page);
    Expected.insert(Expected.end(), Frames.begin(), Frames.end());
    if (LinesView.Lines != Expected) {
        std::fprintf(stderr, "page scan of whole lines mismatch on %zu lines\n", Page.size());
        PrintLines("expected", Expected);
        PrintLines("scanned", LinesView.Lines);
        std::abort();
    }
    if (PieceView.Lines != Expected) {
        std::fprintf(stderr, "page scan by pieces mismatch on %zu lines\n", Page.size());
        PrintLines("expected", Expected);
        PrintLines("scanned", PieceView.Lines);
        std::abort();
    }
    if (View.Lines != Expected || !View.AllFindings) {
        std::fprintf(stderr, "page scan mismatch on %zu lines%s\n", Page.size(),
                     View.AllFindings ? "" : " (a line not marked as a finding)");
        PrintLines("expected", Expected);
        PrintLines("scanned", View.Lines);
        std::abort();
    }
    return 0;
}
