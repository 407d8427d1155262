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
// page order into what one read of the page gives.
struct PageParts {
    // Pages of this size and more are read in parts; smaller ones whole, as one thread reads them.
    std::int64_t Threshold = std::int64_t{4} << 20;
    std::size_t PartSize = std::size_t{1} << 20;
    // The reads of a part; 0: a part and the end of its last line at once, as a rule.
    std::size_t BlockSize = 0;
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
// one before ended, the rest is read in one go.
void ScanPageInParts(const std::string& PagePath, WorkerPool& Pool, const PageParts& Parts,
                     PageScanDone Done, PageScan::Kernel Use = PageScan::Kernel::Fast);

// The same, waiting for the result; never from a task of Pool.
PageScan ScanPageInParts(const std::string& PagePath, WorkerPool& Pool, const PageParts& Parts = {},
                         PageScan::Kernel Use = PageScan::Kernel::Fast);

} // namespace tamrisk
