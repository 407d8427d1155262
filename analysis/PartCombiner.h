#pragma once

#include "analysis/PageScan.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tamrisk {

// Combines the scans of a page's parts, in page order, into the page's scan: the first part's,
// scanned as a page, then each later part's ended PageScan::Part folded in, and the lines too long
// for a part from their stretches. The places the folds leave and that are still wanted at the end
// are found by scanning those parts again (Finish).
class PartCombiner {
public:
    explicit PartCombiner(PageScan::Kernel Use = PageScan::Kernel::Fast);

    void Begin(PageScan First) { Whole = std::move(First); }
    // Start and End tell Finish where the part's lines are.
    void Fold(const PageScan& Part, std::int64_t Start, std::int64_t End);
    // The scan so far, to feed lines into directly; then Fed, with its line count before them.
    PageScan& Scan() { return Whole; }
    void Fed(std::int64_t LinesBefore);

    // A line too long for one part comes in stretches, in line order, from the part where it
    // begins on: BeginLine at the line's start (the scan so far ends there), then each stretch,
    // which lies from Start to End of the page, then EndLine.
    void BeginLine(std::int64_t Start);
    void AddStretch(const PageScan::Stretch& Found, std::int64_t Start, std::int64_t End);
    // Again(Start, End) gives the bytes of a stretch added earlier once more, CRs dropped, to find
    // a place in it that the scans did not keep.
    using ReadAgain = std::function<std::string(std::int64_t Start, std::int64_t End)>;
    void EndLine(const ReadAgain& Again);
    // A line begun and not yet ended, and where it begins; DropLine forgets it.
    bool InLine() const { return LineOpen; }
    std::int64_t LineStart() const { return OpenLineStart; }
    void DropLine();

    // Again(Start, End, Scan) feeds the lines of a part folded earlier into Scan once more.
    using ScanAgain = std::function<void(std::int64_t Start, std::int64_t End, PageScan& Scan)>;
    PageScan Finish(const ScanAgain& Again);

private:
    struct StretchAt {
        std::int64_t Start = 0;
        std::int64_t End = 0;
        std::int64_t Before = 0; // the line's bytes in the stretches before it
        std::array<std::int64_t, TagRowCount> Openings{};
        std::array<std::int64_t, TagRowCount> Closings{};
    };
    struct Left {
        std::int64_t Start = 0;
        std::int64_t End = 0;
        std::int64_t LinesBefore = 0;
        std::array<std::int64_t, TagRowCount> Balances{};
        PageScan::Gaps Rows;
    };
    // Drops the rows of Drop from the openings met at 0 that earlier gaps stand for.
    void Supersede(PageScan::RowSet Drop);

    PageScan::Kernel Use;
    PageScan Whole;
    std::vector<Left> Gaps;
    // The line in stretches, while one is open.
    bool LineOpen = false;
    std::int64_t OpenLineStart = 0;
    PageScan::Stretch Line;
    std::vector<StretchAt> Stretches;
};

} // namespace tamrisk
