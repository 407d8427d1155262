#pragma once

#include "analysis/PageScan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamrisk {

class WorkerPool;

// How a large page is read on several threads: cut into parts of about PartSize bytes, each made
// of the lines that begin in it, read and scanned on its own; the parts' scans are combined in
// page order into what one read of the page gives. A part in which no line begins is a stretch of
// the long line that holds it, cut before a "<", so that no text crosses the cut.
struct PageParts {
    // Pages of this size and more are read in parts; smaller ones whole, as one thread reads them.
    // From here on the parts are faster at more than one job, as bench/run measures (2 MB: 6.4 ms
    // whole, 4.5 ms in parts, at 15 jobs).
    std::int64_t Threshold = std::int64_t{2} << 20;
    std::size_t PartSize = std::size_t{512} << 10;
    // The reads of a part. A block the processor's cache holds is scanned right after the copy
    // into it; and one this small comes from the thread's own heap, where the C library would map
    // a larger one anew and unmap it at the thread's end, which stops every thread.
    std::size_t BlockSize = std::size_t{120} << 10;
    // Of each row, the open openings whose places a part keeps (see PageScan::Part). A place a part
    // did not keep, still wanted once the page is combined, is found by reading that part again.
    std::size_t Levels = 256;
    // Parts begun and not yet combined, per thread of the pool: what bounds the memory.
    std::size_t PerThread = 2;
};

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

using PageScanDone = std::function<void(std::optional<PageScan> Scan, std::exception_ptr Error)>;

// Reads the page at PagePath in parts on Pool and calls Done once, with the scan ScanPage gives for
// it or with the error ScanPage would raise. Opens the page here, and raises what the open raises
// without calling Done; otherwise returns at once and Done runs on a thread of Pool, so a task of
// Pool may call this. A page that changes while it is read gives what one read could have met:
// each part is what its bytes held when it was read, and when a part no longer begins where the
// one before ended, the rest is read in one go. A pool without a thread has the page read in one
// go on the caller's thread, Done called before this returns, with the open's error too.
void ScanPageInParts(const std::string& PagePath, WorkerPool& Pool, const PageParts& Parts,
                     PageScanDone Done, PageScan::Kernel Use = PageScan::Kernel::Fast);

// The same, waiting for the result; never from a task of Pool.
PageScan ScanPageInParts(const std::string& PagePath, WorkerPool& Pool, const PageParts& Parts = {},
                         PageScan::Kernel Use = PageScan::Kernel::Fast);

} // namespace tamrisk
