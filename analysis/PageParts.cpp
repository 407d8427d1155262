#include "analysis/PageParts.h"

#include "analysis/PageChecks.h"
#include "rtl/IoError.h"
#include "rtl/TextFile.h"
#include "rtl/WorkerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace tamrisk {

namespace {

constexpr std::int64_t Unbounded = std::numeric_limits<std::int64_t>::max();

// Each thread reads its parts into the same memory, one after another.
thread_local TextFile::Blocks PartMemory;

// One part as read: its scan, and the bytes its lines came from.
struct PartRead {
    std::optional<PageScan> Scan; // of the first part, the page's own
    bool First = false;
    std::int64_t Start = 0;
    std::int64_t End = 0;
    bool FileEnded = false; // the page ends in it
    std::exception_ptr Error;
    bool Ready = false;
};

// One page read in parts. Each part's task reads and scans it; whoever finds the next part in page
// order ready combines it, one thread at a time, and lets more parts begin. Tasks never wait for
// each other, so a pool busy with other pages' tasks cannot hold them. The last task to end closes
// the page and hands the scan over.
class SplitPage : public std::enable_shared_from_this<SplitPage> {
public:
    SplitPage(WorkerPool& On, int Page, std::int64_t Size, const PageParts& Sizes,
              PageScan::Kernel Kernel, PageScanDone Then)
        : Pool(On), Fd(Page), Parts(Sizes), Use(Kernel), Done(std::move(Then)), Whole(Kernel) {
        Parts.PartSize = std::max<std::size_t>(Parts.PartSize, 1);
        const auto PartSize = static_cast<std::int64_t>(Parts.PartSize);
        Count =
            static_cast<std::size_t>(std::max<std::int64_t>((Size + PartSize - 1) / PartSize, 1));
        Window = std::max<std::size_t>(Parts.PerThread * Pool.ThreadCount(), 1);
        BlockSize = std::max<std::size_t>(Parts.BlockSize, 1);
    }
    ~SplitPage() {
        if (Fd >= 0)
            ::close(Fd);
    }
    SplitPage(const SplitPage&) = delete;
    SplitPage& operator=(const SplitPage&) = delete;

    // Lets the first parts begin; raises when not even one could.
    void Begin() {
        const std::lock_guard Held(Lock);
        SubmitMore();
        if (Running == 0 && Error)
            std::rethrow_exception(Error);
    }

private:
    // Under Lock, and by no thread while another folds. A part that cannot be begun ends the page
    // with that error, once the parts begun have ended.
    void SubmitMore() noexcept {
        while (!Stopped && Next < Count && Next < Front + Window) {
            try {
                Waiting.emplace_back();
                Pool.Submit([Self = shared_from_this(), Index = Next] { Self->Run(Index); });
            } catch (...) {
                if (Waiting.size() > Next - Front)
                    Waiting.pop_back();
                Error = std::current_exception();
                Stopped = true;
                Stop = true;
                return;
            }
            ++Running;
            ++Next;
        }
    }

    void Run(std::size_t Index) {
        PartRead Read = Stop ? PartRead{} : ReadPart(Index);
        std::unique_lock Held(Lock);
        PartRead& Slot = Waiting[Index - Front];
        Slot = std::move(Read);
        Slot.Ready = true;
        while (!Folding && !Stopped && !Waiting.empty() && Waiting.front().Ready) {
            Folding = true;
            PartRead First = std::move(Waiting.front());
            Waiting.pop_front();
            ++Front;
            Held.unlock();
            const bool Ended = Fold(First);
            First = {};
            Held.lock();
            Folding = false;
            if (Ended || Front == Count) {
                Stopped = true;
                Stop = true;
            }
            SubmitMore();
        }
        const bool Last = --Running == 0 && Stopped && !Folding;
        Held.unlock();
        if (Last)
            Finish();
    }

    // The lines that begin in the part's share of the page: from its first line start on (a line
    // begins at 0 or behind a LF) up to the end of the line that holds its last byte. The last
    // part reads on to the end of the file, as one read does.
    PartRead ReadPart(std::size_t Index) const {
        PartRead Read;
        try {
            const auto From = static_cast<std::int64_t>(Index * Parts.PartSize);
            const std::int64_t To =
                Index + 1 == Count ? Unbounded : From + static_cast<std::int64_t>(Parts.PartSize);
            TextFile Page(Fd, From == 0 ? 0 : From - 1, To, BlockSize, PartMemory);
            if (From > 0)
                Page.SkipLine();
            Read.Start = Page.Offset();
            // The first part begins the page: its scan is the page's, up to where it ends.
            Read.First = From == 0;
            PageScan Scan = Read.First ? PageScan(Use) : PageScan::Part(Use, Parts.Levels);
            ScanLines(Page, Scan);
            if (!Read.First)
                Scan.EndPart();
            Read.End = Page.Offset();
            Read.FileEnded = Page.FileEnded();
            Read.Scan.emplace(std::move(Scan));
        } catch (...) {
            Read.Error = std::current_exception();
        }
        return Read;
    }

    // Adds the next part in page order to Whole; true when the page ends with it.
    bool Fold(PartRead& Read) {
        if (Read.Error) {
            Error = Read.Error;
            return true;
        }
        try {
            if (Read.First) {
                Whole.Begin(std::move(*Read.Scan));
                FedEnd = Read.End;
            } else if (Read.Scan->LineCount() > 0) {
                if (Read.Start != FedEnd) {
                    // The page changed while it was read: the rest as one read meets it.
                    Feed(FedEnd, Unbounded);
                    return true;
                }
                Whole.Fold(*Read.Scan, Read.Start, Read.End);
                FedEnd = Read.End;
            }
            return Read.FileEnded;
        } catch (...) {
            Error = std::current_exception();
            return true;
        }
    }

    // Scans the lines from From, a line's start, on in Whole, as one read does.
    void Feed(std::int64_t From, std::int64_t To) {
        const std::int64_t LinesBefore = Whole.Scan().LineCount();
        TextFile Page(Fd, From, To, BlockSize, PartMemory);
        ScanLines(Page, Whole.Scan());
        FedEnd = Page.Offset();
        Whole.Fed(LinesBefore);
    }

    void Finish() {
        std::optional<PageScan> Scan;
        if (!Error) {
            try {
                Scan.emplace(
                    Whole.Finish([this](std::int64_t From, std::int64_t To, PageScan& Again) {
                        TextFile Page(Fd, From, To, BlockSize, PartMemory);
                        ScanLines(Page, Again);
                    }));
            } catch (...) {
                Error = std::current_exception();
            }
        }
        const int Descriptor = Fd;
        Fd = -1;
        if (::close(Descriptor) != 0 && errno != EINTR && !Error) {
            try {
                RaiseIoError(errno);
            } catch (...) {
                Error = std::current_exception();
            }
        }
        if (Error)
            Done(std::nullopt, Error);
        else
            Done(std::move(Scan), nullptr);
    }

    WorkerPool& Pool;
    int Fd;
    PageParts Parts;
    PageScan::Kernel Use;
    PageScanDone Done;
    std::size_t Count = 1;
    std::size_t Window = 1;
    std::size_t BlockSize = 0;

    // The folding thread's alone.
    PartCombiner Whole;
    std::int64_t FedEnd = 0; // the end of the lines Whole has seen
    std::exception_ptr Error;

    std::mutex Lock;
    std::deque<PartRead> Waiting; // the parts from Front to Next
    std::size_t Front = 0;
    std::size_t Next = 0;
    std::size_t Running = 0;
    bool Folding = false;
    bool Stopped = false;          // nothing more is combined
    std::atomic<bool> Stop{false}; // Stopped, for parts about to begin
};

} // namespace

PartCombiner::PartCombiner(PageScan::Kernel Kernel) : Use(Kernel), Whole(Kernel) {}

void PartCombiner::Fold(const PageScan& Part, std::int64_t Start, std::int64_t End) {
    Left Gap{Start, End, Whole.LineCount(), {}, {}};
    for (std::size_t I = 0; I < TagRowCount; ++I)
        Gap.Balances[I] = Whole.TagTable()[I].Balance;
    PageScan::RowSet Touched;
    Gap.Rows = Whole.FoldPart(Part, Touched);
    Supersede(Touched);
    if (Gap.Rows.Any())
        Gaps.push_back(Gap);
}

void PartCombiner::Fed(std::int64_t LinesBefore) {
    // Rows these lines took back to 0 have their opening met at 0 in them, or no longer report it.
    PageScan::RowSet Touched;
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        const TagRow& R = Whole.TagTable()[I];
        if (R.ZeroOpenLine > LinesBefore || R.Balance <= 0)
            Touched.Add(I);
    }
    Supersede(Touched);
}

void PartCombiner::Supersede(PageScan::RowSet Drop) {
    for (Left& Earlier : Gaps)
        Earlier.Rows.ZeroOpen.Bits &= static_cast<std::uint8_t>(~Drop.Bits);
    std::erase_if(Gaps, [](const Left& G) { return !G.Rows.Any(); });
}

PageScan PartCombiner::Finish(const ScanAgain& Again) {
    // An opening met at 0 is reported only for a row left open.
    PageScan::RowSet Closed;
    for (std::size_t I = 0; I < TagRowCount; ++I)
        if (Whole.TagTable()[I].Balance <= 0)
            Closed.Add(I);
    Supersede(Closed);
    for (const Left& Gap : Gaps) {
        PageScan Scan = PageScan::After(Gap.Balances, Gap.LinesBefore, Use);
        Again(Gap.Start, Gap.End, Scan);
        Whole.FillGaps(Scan, Gap.Rows);
    }
    Gaps.clear();
    return std::move(Whole);
}

void ScanPageInParts(const std::string& PagePath, WorkerPool& Pool, const PageParts& Parts,
                     PageScanDone Done, PageScan::Kernel Use) {
    std::int64_t Size = 0;
    const int Fd = OpenForReading(PagePath, TextFile::Accept::RegularFileOnly, Size);
    std::shared_ptr<SplitPage> Page;
    try {
        Page = std::make_shared<SplitPage>(Pool, Fd, Size, Parts, Use, std::move(Done));
    } catch (...) {
        ::close(Fd);
        throw;
    }
    Page->Begin();
}

PageScan ScanPageInParts(const std::string& PagePath, WorkerPool& Pool, const PageParts& Parts,
                         PageScan::Kernel Use) {
    std::mutex Lock;
    std::condition_variable Finished;
    bool Ended = false;
    std::optional<PageScan> Result;
    std::exception_ptr Error;
    ScanPageInParts(
        PagePath, Pool, Parts,
        [&](std::optional<PageScan> Scan, std::exception_ptr Failure) {
            const std::lock_guard Held(Lock);
            Result = std::move(Scan);
            Error = std::move(Failure);
            Ended = true;
            Finished.notify_all();
        },
        Use);
    std::unique_lock Held(Lock);
    Finished.wait(Held, [&] { return Ended; });
    if (Error)
        std::rethrow_exception(Error);
    return std::move(*Result);
}

} // namespace tamrisk
