#pragma once

#include "analysis/PageScan.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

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
