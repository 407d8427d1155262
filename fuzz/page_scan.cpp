// The one-pass tag balance and frame scan, fast and portable, against the literal
// search-and-replace algorithms, lines and places alike. The literal ones are quadratic on long
// lines, so the inputs are kept short (see fuzz/run). The lines go in one at a time, in pieces, all
// at once as the reader's whole lines, in parts scanned on their own and combined, and each line in
// stretches scanned on their own and combined.
#include "LiteralChecks.h"
#include "PageFeed.h"
#include "TestUtil.h"
#include "analysis/PageReport.h"
#include "analysis/PageScan.h"
#include "analysis/PartCombiner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tamrisk::test::LiteralFinding;

std::vector<LiteralFinding> Reported(const tamrisk::PageScan& Scan, bool& AllFindings) {
    tamrisk::test::RecordingView View;
    ReportPage(Scan, View, "page");
    std::vector<LiteralFinding> Found;
    for (std::size_t I = 0; I < View.Lines.size(); ++I) {
        Found.push_back({View.Lines[I], View.Records[I].Line, View.Records[I].Column});
        AllFindings = AllFindings && View.Records[I].Type == tamrisk::RecordType::Finding;
    }
    return Found;
}

void Compare(const char* How, const std::vector<LiteralFinding>& Expected,
             const std::vector<LiteralFinding>& Got, std::size_t Lines) {
    if (Got == Expected)
        return;
    std::fprintf(stderr, "page scan %s mismatch on %zu lines\n", How, Lines);
    for (const auto* List : {&Expected, &Got}) {
        std::fprintf(stderr, "%s:\n", List == &Expected ? "expected" : "scanned");
        for (const auto& F : *List)
            std::fprintf(stderr, "  %s @%lld:%lld\n", F.Text.c_str(),
                         static_cast<long long>(F.Line), static_cast<long long>(F.Column));
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
    const auto Page = tamrisk::test::SplitLinesLiterally(Bytes);
    const auto Expected = tamrisk::test::CheckPageLiterally(Page);
    bool AllFindings = true;

    // As the reader hands whole lines over: each ended by a LF, readable bytes behind them.
    std::string Joined;
    for (const auto& Line : Page)
        Joined.append(Line).push_back('\n');
    const std::size_t Lines = Joined.size();
    Joined.append(tamrisk::PageScan::PaddedSlack, '\0');
    for (const auto Use : {tamrisk::PageScan::Kernel::Fast, tamrisk::PageScan::Kernel::Portable}) {
        tamrisk::PageScan LinesScan(Use);
        if (Lines > 0)
            LinesScan.ScanPaddedLines(std::string_view(Joined.data(), Lines));
        Compare(Use == tamrisk::PageScan::Kernel::Fast ? "of whole lines"
                                                       : "of whole lines (portable)",
                Expected, Reported(LinesScan, AllFindings), Page.size());
    }

    // One line at a time, each line cut into pieces of lengths taken in turn from a table the first
    // byte picks; the cuts fall inside texts, and a line may end on an empty piece.
    static constexpr std::size_t Cuts[][4] = {
        {1, 1, 1, 1}, {2, 5, 0, 3}, {7, 8, 9, 1}, {31, 32, 33, 6}};
    const auto& Cut = Cuts[Size > 0 ? Data[0] % 4 : 0];
    tamrisk::PageScan LineScan;
    tamrisk::PageScan PieceScan(Size > 0 && Data[0] % 2 == 1 ? tamrisk::PageScan::Kernel::Portable
                                                             : tamrisk::PageScan::Kernel::Fast);
    std::size_t Next = 0;
    for (const auto& Line : Page) {
        tamrisk::test::FeedLine(LineScan, Line);
        std::string_view Rest = Line;
        for (;;) {
            const std::size_t Take = std::min(Cut[Next++ % 4], Rest.size());
            const std::string_view Piece = Rest.substr(0, Take);
            Rest.remove_prefix(Take);
            const bool Ends = Rest.empty() && Next % 3 != 0;
            tamrisk::test::FeedPiece(PieceScan, Piece, Ends);
            if (Ends)
                break;
            if (Rest.empty()) {
                tamrisk::test::FeedPiece(PieceScan, {}, true);
                break;
            }
        }
    }
    Compare("by lines", Expected, Reported(LineScan, AllFindings), Page.size());

    // In parts: cut behind every few lines, as the second byte picks, each part scanned as if the
    // page began there and folded in, keeping few open openings so that places go missing.
    if (Lines > 0) {
        const std::size_t Every = Size > 1 ? 1 + Data[1] % 4 : 1;
        const std::size_t Levels = Size > 2 ? std::size_t{1} << (Data[2] % 3) : 1;
        const auto Use = Size > 1 && Data[1] >= 128 ? tamrisk::PageScan::Kernel::Portable
                                                    : tamrisk::PageScan::Kernel::Fast;
        const auto ScanLines = [&Joined](tamrisk::PageScan& Scan, std::int64_t From,
                                         std::int64_t To) {
            if (To > From)
                Scan.ScanPaddedLines(std::string_view(Joined).substr(
                    static_cast<std::size_t>(From), static_cast<std::size_t>(To - From)));
        };
        tamrisk::PartCombiner Combined(Use);
        std::int64_t Start = 0;
        for (std::size_t First = 0; First < Page.size(); First += Every) {
            std::int64_t End = Start;
            for (std::size_t I = First; I < std::min(First + Every, Page.size()); ++I)
                End += static_cast<std::int64_t>(Page[I].size()) + 1;
            if (First == 0) {
                tamrisk::PageScan Scan(Use);
                ScanLines(Scan, Start, End);
                Combined.Begin(std::move(Scan));
            } else {
                tamrisk::PageScan Part = tamrisk::PageScan::Part(Use, Levels);
                ScanLines(Part, Start, End);
                Part.EndPart();
                Combined.Fold(Part, Start, End);
            }
            Start = End;
        }
        const tamrisk::PageScan Whole =
            Combined.Finish([&ScanLines](std::int64_t From, std::int64_t To,
                                         tamrisk::PageScan& Again) { ScanLines(Again, From, To); });
        Compare("in parts", Expected, Reported(Whole, AllFindings), Page.size());
        if (Whole.LineCount() != static_cast<std::int64_t>(Page.size())) {
            std::fprintf(stderr, "page scan in parts counted %lld lines, not %zu\n",
                         static_cast<long long>(Whole.LineCount()), Page.size());
            std::abort();
        }
    }
    // In stretches: every line cut before every few "<", as the fourth byte picks, each stretch
    // scanned on its own in two pieces and the line combined from them.
    {
        const std::size_t Every = Size > 3 ? 1 + Data[3] % 3 : 1;
        tamrisk::PartCombiner Combined;
        Combined.Begin(tamrisk::PageScan());
        std::int64_t LineAt = 0;
        for (const auto& Line : Page) {
            Combined.BeginLine(LineAt);
            std::vector<std::size_t> At = {0};
            std::size_t Seen = 0;
            for (std::size_t I = 1; I < Line.size(); ++I)
                if (Line[I] == '<' && ++Seen % Every == 0)
                    At.push_back(I);
            At.push_back(Line.size());
            for (std::size_t C = 0; C + 1 < At.size(); ++C) {
                const std::string_view Stretch =
                    std::string_view(Line).substr(At[C], At[C + 1] - At[C]);
                tamrisk::PageScan Scan;
                const std::size_t Half = Stretch.size() / 2;
                tamrisk::test::FeedStretch(Scan, Stretch.substr(0, Half), false);
                tamrisk::test::FeedStretch(Scan, Stretch.substr(Half), true);
                Combined.AddStretch(Scan.StretchFound(), LineAt + static_cast<std::int64_t>(At[C]),
                                    LineAt + static_cast<std::int64_t>(At[C + 1]));
            }
            const std::int64_t Start = LineAt;
            Combined.EndLine([&Line, Start](std::int64_t From, std::int64_t To) {
                return std::string(std::string_view(Line).substr(
                    static_cast<std::size_t>(From - Start), static_cast<std::size_t>(To - From)));
            });
            LineAt += static_cast<std::int64_t>(Line.size()) + 1;
        }
        const tamrisk::PageScan Whole =
            Combined.Finish([](std::int64_t, std::int64_t, tamrisk::PageScan&) {});
        Compare("in stretches", Expected, Reported(Whole, AllFindings), Page.size());
    }
    Compare("by pieces", Expected, Reported(PieceScan, AllFindings), Page.size());
    if (!AllFindings) {
        std::fprintf(stderr, "a page scan line not marked as a finding\n");
        std::abort();
    }
    return 0;
}
