#include "audit/PagePool.h"

#include <libxml/parser.h>

namespace tamrisk {

PagePool::PagePool(unsigned Threads) {
    xmlInitParser(); // once, before any thread parses
    for (unsigned I = 0; I < Threads; ++I)
        Workers.emplace_back([this] { Work(); });
}

PagePool::~PagePool() {
    {
        const std::lock_guard Held(Lock);
        Stopping = true;
    }
    Wake.notify_all();
    for (std::thread& Worker : Workers)
        Worker.join();
}

std::future<PageContents> PagePool::Read(std::string Path, bool AnchorsOnly) {
    std::packaged_task<PageContents()> Job(
        [Path = std::move(Path), AnchorsOnly] { return ReadPageContents(Path, AnchorsOnly); });
    std::future<PageContents> Result = Job.get_future();
    if (Workers.empty()) {
        Job();
        return Result;
    }
    {
        const std::lock_guard Held(Lock);
        Jobs.push_back(std::move(Job));
    }
    Wake.notify_one();
    return Result;
}

void PagePool::Work() {
    for (;;) {
        std::packaged_task<PageContents()> Job;
        {
            std::unique_lock Held(Lock);
            Wake.wait(Held, [this] { return Stopping || !Jobs.empty(); });
            if (Jobs.empty())
                return;
            Job = std::move(Jobs.front());
            Jobs.pop_front();
        }
        Job();
    }
}

} // namespace tamrisk
