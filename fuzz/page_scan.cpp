// The one-pass tag balance and frame scan against the literal search-and-replace algorithms. The
// literal ones are quadratic on long lines, so the inputs are kept short (see fuzz/run).
#include "LiteralChecks.h"
#include "analysis/PageScan.h"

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

    auto Expected = tamrisk::test::CheckTagBalanceLiterally(Page);
    const auto Frames = tamrisk::test::CheckFrameTagsLiterally(Page);
    Expected.insert(Expected.end(), Frames.begin(), Frames.end());
    if (View.Lines != Expected || !View.AllFindings) {
        std::fprintf(stderr, "page scan mismatch on %zu lines%s\n", Page.size(),
                     View.AllFindings ? "" : " (a line not marked as a finding)");
        PrintLines("expected", Expected);
        PrintLines("scanned", View.Lines);
        std::abort();
    }
    return 0;
}
