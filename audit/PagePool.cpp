#include "audit/PagePool.h"

#include "audit/PageDecode.h"

#include <libxml/parser.h>
#include <memory>
#include <sys/stat.h>

namespace tamrisk {

namespace {

// The bytes of the pages parsed on the caller's thread before the threads start: they pay for
// their start, and for handing each page over, only past some milliseconds of parsing. Small
// pages are parsed faster here than a thread is woken for them.
constexpr std::int64_t BytesReadHere = std::int64_t{512} << 10;

} // namespace

PagePool::PagePool(unsigned Count, PageReading Reading) : Threads(Count), Also(Reading) {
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
    if (!Workers && Threads > 0) {
        // Weighed by a look-up of its own, only while the caller parses.
        struct stat Info {};
        if (::stat(Path.c_str(), &Info) == 0)
            BytesHere += Info.st_size;
        if (BytesHere > BytesReadHere)
            Workers.emplace(Threads);
    }
    auto Job = [Path = std::move(Path), AnchorsOnly, Also = Also, Done = std::move(Done)] {
        PageContents Read;
        std::exception_ptr Error;
        try {
            Read = ReadPageContents(Path, AnchorsOnly, Also);
        } catch (...) {
            Error = std::current_exception();
        }
        Done(std::move(Read), std::move(Error));
    };
    if (ThreadCount() == 0)
        Job();
    else
        Workers->Submit(std::move(Job));
}

} // namespace tamrisk
