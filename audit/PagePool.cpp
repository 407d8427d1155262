#include "audit/PagePool.h"

#include "audit/PageDecode.h"

#include <libxml/parser.h>
#include <memory>

namespace tamrisk {

namespace {

// Pages parsed on the caller's thread before the threads start.
constexpr std::size_t FirstReadHere = 8;

} // namespace

PagePool::PagePool(unsigned Count) : Threads(Count) {
    xmlInitParser(); // once, before any thread parses
    PrepareConverters();
}

PagePool::~PagePool() = default;

std::future<PageContents> PagePool::Read(std::string Path, bool AnchorsOnly) {
    auto Promised = std::make_shared<std::promise<PageContents>>();
    std::future<PageContents> Result = Promised->get_future();
    Read(std::move(Path), AnchorsOnly, [Promised](PageContents Got, std::exception_ptr Error) {
        if (Error)
            Promised->set_exception(std::move(Error));
        else
            Promised->set_value(std::move(Got));
    });
    return Result;
}

void PagePool::Read(std::string Path, bool AnchorsOnly, ReadDone Done) {
    auto Job = [Path = std::move(Path), AnchorsOnly, Done = std::move(Done)] {
        PageContents Read;
        std::exception_ptr Error;
        try {
            Read = ReadPageContents(Path, AnchorsOnly);
        } catch (...) {
            Error = std::current_exception();
        }
        Done(std::move(Read), std::move(Error));
    };
    if (!Workers && Threads > 0 && ++ReadHere > FirstReadHere)
        Workers.emplace(Threads);
    if (ThreadCount() == 0)
        Job();
    else
        Workers->Submit(std::move(Job));
}

} // namespace tamrisk
