#include "audit/PagePool.h"

#include "audit/PageDecode.h"

#include <libxml/parser.h>
#include <memory>

namespace tamrisk {

PagePool::PagePool(unsigned Threads) {
    xmlInitParser(); // once, before any thread parses
    PrepareConverters();
    if (Threads > 0)
        Workers.emplace(Threads);
}

PagePool::~PagePool() = default;

std::future<PageContents> PagePool::Read(std::string Path, bool AnchorsOnly) {
    // A pool's task must be copyable; the packaged task is shared with it.
    auto Job = std::make_shared<std::packaged_task<PageContents()>>(
        [Path = std::move(Path), AnchorsOnly] { return ReadPageContents(Path, AnchorsOnly); });
    std::future<PageContents> Result = Job->get_future();
    if (ThreadCount() == 0)
        (*Job)();
    else
        Workers->Submit([Job] { (*Job)(); });
    return Result;
}

} // namespace tamrisk
