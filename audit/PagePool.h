#pragma once

#include "audit/PageLinks.h"
#include "rtl/WorkerPool.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace tamrisk {

// Pages parsed on worker threads: parsing is nearly all of the link check's time, and pages are
// independent. What is done with a page's links stays with the caller, in the caller's order.
// With no thread (none asked for, or none the system would start), Read parses at once on the
// caller's thread; so are the first pages, up to some hundreds of kilobytes, before the threads
// start, as a small site is through before they would pay for their start. A failed read raises
// its IoError from the future's get().
class PagePool {
public:
    // Also: what a page read for its links (not for its anchors only) is read for too.
    explicit PagePool(unsigned Threads, PageReading Also = {});
    ~PagePool();
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;

    std::future<PageContents> Read(std::string Path, bool AnchorsOnly = false);

    // Parses Path and hands Done what came of it, on a thread of the pool, or here before this
    // returns: the page, or the error that its reading raised.
    using ReadDone = std::function<void(PageContents Read, std::exception_ptr Error)>;
    void Read(std::string Path, bool AnchorsOnly, ReadDone Done);

    // The threads that parse; 0 when the caller does.
    std::size_t ThreadCount() const noexcept { return Workers ? Workers->ThreadCount() : 0; }

private:
    unsigned Threads;
    PageReading Also;
    std::int64_t BytesHere = 0; // parsed by the caller before the threads start
    std::optional<WorkerPool> Workers;
};

} // namespace tamrisk
