#pragma once

#include "audit/PageLinks.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamrisk {

// Pages parsed on worker threads: parsing is nearly all of the link check's time, and pages are
// independent. What is done with a page's links stays with the caller, in the caller's order.
// With no threads, Read parses at once.
class PagePool {
public:
    explicit PagePool(unsigned Threads);
    ~PagePool();
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;

    std::future<PageContents> Read(std::string Path, bool AnchorsOnly = false);

private:
    void Work();

    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::packaged_task<PageContents()>> Jobs;
    bool Stopping = false;
    std::vector<std::thread> Workers; // last: they start once the rest is set up
};

} // namespace tamrisk
