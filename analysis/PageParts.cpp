#include "analysis/PageParts.h"

#include "analysis/ScanPage.h"
#include "rtl/IoError.h"
#include "rtl/TextFile.h"
#include "rtl/TextRange.h"
#include "rtl/WorkerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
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
thread_local AlignedBuffer PartMemory;

// Where a part begins: at a line's start, or inside a line (before a "<"); None where neither is
// in its share of the page, which then belongs to the part before.
struct Cut {
    enum class Kind { None, LineStart, InLine } Is = Kind::None;
    std::int64_t At = 0;
};

// One run of a part as read, in page order: whole lines, or a stretch of a long line.
struct Span {
    bool Stretch = false;
    std::optional<PageScan> Scan; // whole lines: the part's scan (of the first part, the page's)
    PageScan::Stretch Found;      // a stretch
    bool BeginsLine = false;      // a stretch at its line's start
    bool EndsLine = false;        // a stretch up to its line's end (a LF or the file's end)
    std::int64_t Start = 0;
    std::int64_t End = 0;
};

// One part as read.
struct PartRead {
    std::vector<Span> Spans;
    bool First = false;
    bool FileEnded = false; // the page ends in it
    std::exception_ptr Error;
    bool Ready = false;
};

// Reads Count bytes at Offset into To, fewer only at the file's end.
std::size_t ReadAt(int Fd, char* To, std::size_t Count, std::int64_t Offset) {
    std::size_t Got = 0;
    while (Got < Count) {
        const ssize_t Read = ::pread(Fd, To + Got, Count - Got, Offset + static_cast<off_t>(Got));
        if (Read == 0)
            break;
        if (Read < 0) {
            if (errno == EINTR)
                continue;
            RaiseIoError(errno);
        }
        Got += static_cast<std::size_t>(Read);
    }
    return Got;
}

// The searches for the cuts read through memory of their own, a block at a time.
constexpr std::size_t SearchBlock = std::size_t{64} << 10;
thread_local std::unique_ptr<char[]> SearchMemory;

// Only a search through a long line needs it: the first look is into a small block on the stack,
// as fresh memory costs a page fault every 4 KiB.
constexpr std::size_t FirstLook = 4096;
char* SearchBuffer() {
    if (!SearchMemory)
        SearchMemory.reset(new char[SearchBlock]); // NOLINT(cppcoreguidelines-owning-memory)
    return SearchMemory.get();
}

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

    // The part from the cut of its share's start to the next cut after it (or the file's end):
    // the end of the line that holds its first byte when it begins inside one, the lines that
    // begin in it, and the start of the line that goes on past it when it ends inside one. The last
    // part reads on to the end of the file, as one read does.
    PartRead ReadPart(std::size_t Index) const {
        PartRead Read;
        try {
            Read.First = Index == 0;
            const Cut From = Read.First ? Cut{Cut::Kind::LineStart, 0} : CutAt(Index);
            if (From.Is == Cut::Kind::None)
                return Read;
            Cut To;
            for (std::size_t Later = Index + 1; Later < Count && To.Is == Cut::Kind::None; ++Later)
                To = CutAt(Later);
            const bool EndsInLine = To.Is == Cut::Kind::InLine;
            const std::int64_t End = To.Is == Cut::Kind::None ? Unbounded : To.At;
            std::int64_t At = From.At;
            if (From.Is == Cut::Kind::InLine) {
                Span Head = *ReadStretch(At, End, false, Read.FileEnded);
                At = Head.End;
                const bool LinesFollow = Head.EndsLine && !Read.FileEnded;
                Read.Spans.push_back(std::move(Head));
                if (!LinesFollow)
                    return Read;
            }
            // The lines end where the line that goes on past the part begins.
            const std::int64_t LinesEnd = EndsInLine ? LastLineStart(At, End) : End;
            Read.Spans.push_back(ReadLines(At, LinesEnd, Read.First, Read.FileEnded));
            if (EndsInLine && !Read.FileEnded) {
                if (std::optional<Span> Tail = ReadStretch(LinesEnd, End, true, Read.FileEnded))
                    Read.Spans.push_back(std::move(*Tail));
            }
        } catch (...) {
            Read.Error = std::current_exception();
        }
        return Read;
    }

    // Scans the lines that begin from From, a line's start, on and before To, the first part's as
    // the page's, a later one's as a part.
    Span ReadLines(std::int64_t From, std::int64_t To, bool First, bool& FileEnded) const {
        Span Read;
        TextRange Page(Fd, From, To, BlockSize, PartMemory);
        Read.Start = From;
        PageScan Scan = First ? PageScan(Use) : PageScan::Part(Use, Parts.Levels);
        ScanLines(Page, Scan);
        if (!First)
            Scan.EndPart();
        Read.End = Page.Offset();
        Read.Scan.emplace(std::move(Scan));
        FileEnded = Page.FileEnded();
        return Read;
    }

    // Where the part Index begins. At the first line start in its share, as the lines that begin
    // there are its own (the part before reads its last line to its end); else, the share being
    // inside one line, before the first "<" there: every text begins with "<" and holds no other,
    // so none crosses that cut.
    Cut CutAt(std::size_t Index) const {
        const auto PartSize = static_cast<std::int64_t>(Parts.PartSize);
        const std::int64_t Share = static_cast<std::int64_t>(Index) * PartSize;
        const std::int64_t ShareEnd = Index + 1 == Count ? Unbounded : Share + PartSize;
        char Near[FirstLook];
        char* Buffer = Near;
        Cut Found;
        // A line begins at Share when the byte before it is a LF.
        for (std::int64_t At = Share - 1; At < ShareEnd - 1; Buffer = SearchBuffer()) {
            const std::size_t Block = Buffer == Near ? FirstLook : SearchBlock;
            const auto Want = static_cast<std::size_t>(
                std::min<std::int64_t>(ShareEnd - 1 - At, static_cast<std::int64_t>(Block)));
            const std::size_t Got = ReadAt(Fd, Buffer, Want, At);
            if (const void* Lf = std::memchr(Buffer, '\n', Got); Lf != nullptr)
                return {Cut::Kind::LineStart, At + (static_cast<const char*>(Lf) - Buffer) + 1};
            if (Found.Is == Cut::Kind::None) {
                // The "<" is looked for from Share on: the byte before it is the last share's.
                const std::size_t Skip = At < Share ? 1 : 0;
                if (Got > Skip) {
                    if (const void* Lt = std::memchr(Buffer + Skip, '<', Got - Skip); Lt != nullptr)
                        Found = {Cut::Kind::InLine, At + (static_cast<const char*>(Lt) - Buffer)};
                }
            }
            if (Got < Want)
                break; // the file ends here
            At += static_cast<std::int64_t>(Got);
        }
        return Found;
    }

    // Where the last line that begins from From on and before To begins: behind the last LF
    // there, or From itself.
    std::int64_t LastLineStart(std::int64_t From, std::int64_t To) const {
        char* const Buffer = SearchBuffer();
        while (To > From) {
            const auto Want = static_cast<std::size_t>(
                std::min<std::int64_t>(To - From, static_cast<std::int64_t>(SearchBlock)));
            const std::int64_t At = To - static_cast<std::int64_t>(Want);
            const std::size_t Got = ReadAt(Fd, Buffer, Want, At);
            if (const void* Lf = ::memrchr(Buffer, '\n', Got); Lf != nullptr)
                return At + (static_cast<const char*>(Lf) - Buffer) + 1;
            To = At;
        }
        return From;
    }

    // Scans the stretch of a line from From on, up to Until or to the line's end before it.
    // BeginsLine: From is the line's start, where a byte 26 ends the file instead, and then no
    // line begins.
    std::optional<Span> ReadStretch(std::int64_t From, std::int64_t Until, bool BeginsLine,
                                    bool& FileEnded) const {
        TextRange Page(Fd, From, Unbounded, BlockSize, PartMemory);
        Page.StopAt(Until);
        if (BeginsLine && Page.Eof()) {
            FileEnded = !Page.ReachedStop();
            return std::nullopt;
        }
        Span Read;
        Read.Stretch = true;
        Read.BeginsLine = BeginsLine;
        Read.Start = From;
        PageScan Scan(Use);
        TextRange::Piece Piece;
        do {
            Piece = Page.ReadPiece();
            Scan.ScanStretchPiece(Piece.Bytes, Piece.EndsLine);
        } while (!Piece.EndsLine);
        Read.Found = Scan.StretchFound();
        Read.End = Page.Offset();
        Read.EndsLine = !Page.ReachedStop();
        FileEnded = Page.FileEnded();
        return Read;
    }

    // The bytes of the stretch from Start to End once more, CRs dropped, up to its line's end.
    std::string StretchBytes(std::int64_t Start, std::int64_t End) const {
        TextRange Page(Fd, Start, Unbounded, BlockSize, PartMemory);
        Page.StopAt(End);
        std::string Bytes;
        TextRange::Piece Piece;
        do {
            Piece = Page.ReadPiece();
            Bytes.append(Piece.Bytes);
        } while (!Piece.EndsLine);
        return Bytes;
    }

    // Adds the next part in page order to Whole; true when the page ends with it.
    bool Fold(PartRead& Read) {
        if (Read.Error) {
            Error = Read.Error;
            return true;
        }
        try {
            for (Span& Got : Read.Spans) {
                if (Read.First && !Got.Stretch) {
                    Whole.Begin(std::move(*Got.Scan));
                    FedEnd = Got.End;
                    continue;
                }
                if (!Got.Stretch && Got.Scan->LineCount() == 0)
                    continue;
                // The page changed while it was read: the rest as one read meets it.
                if (Got.Start != FedEnd || (Got.Stretch && Got.BeginsLine == Whole.InLine()) ||
                    (!Got.Stretch && Whole.InLine())) {
                    const std::int64_t From = Whole.InLine() ? Whole.LineStart() : FedEnd;
                    Whole.DropLine();
                    Feed(From, Unbounded);
                    return true;
                }
                FedEnd = Got.End;
                if (!Got.Stretch) {
                    Whole.Fold(*Got.Scan, Got.Start, Got.End);
                    continue;
                }
                if (Got.BeginsLine)
                    Whole.BeginLine(Got.Start);
                Whole.AddStretch(Got.Found, Got.Start, Got.End);
                if (Got.EndsLine)
                    Whole.EndLine([this](std::int64_t Start, std::int64_t End) {
                        return StretchBytes(Start, End);
                    });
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
        TextRange Page(Fd, From, To, BlockSize, PartMemory);
        ScanLines(Page, Whole.Scan());
        FedEnd = Page.Offset();
        Whole.Fed(LinesBefore);
    }

    void Finish() {
        std::optional<PageScan> Scan;
        if (!Error) {
            try {
                // A line the page's end left open, as when the file shrank while it was read.
                if (Whole.InLine())
                    Whole.EndLine([this](std::int64_t Start, std::int64_t End) {
                        return StretchBytes(Start, End);
                    });
                Scan.emplace(
                    Whole.Finish([this](std::int64_t From, std::int64_t To, PageScan& Again) {
                        TextRange Page(Fd, From, To, BlockSize, PartMemory);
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

void PartCombiner::BeginLine(std::int64_t Start) {
    DropLine();
    LineOpen = true;
    OpenLineStart = Start;
}

void PartCombiner::AddStretch(const PageScan::Stretch& Found, std::int64_t Start,
                              std::int64_t End) {
    Stretches.push_back({Start, End, Line.Length, Found.Openings, Found.Closings});
    Line.Append(Found);
}

void PartCombiner::EndLine(const ReadAgain& Again) {
    const std::int64_t LinesBefore = Whole.LineCount();
    Whole.FoldLine(Line, [&](std::size_t Row, bool Closing, std::int64_t Number) {
        // The stretch that holds it, by the counts of each; then its bytes once more.
        const TagRow& R = Whole.TagTable()[Row];
        for (const StretchAt& At : Stretches) {
            const std::int64_t Count = Closing ? At.Closings[Row] : At.Openings[Row];
            if (Number > Count) {
                Number -= Count;
                continue;
            }
            const std::int64_t Found = PageScan::FindText(Again(At.Start, At.End),
                                                          Closing ? R.Closing : R.Opening, Number);
            return Found == 0 ? 0 : At.Before + Found; // 0: the page changed since
        }
        return std::int64_t{0};
    });
    Fed(LinesBefore);
    DropLine();
}

void PartCombiner::DropLine() {
    LineOpen = false;
    Line = {};
    Stretches.clear();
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
    if (Pool.ThreadCount() == 0) {
        // No thread to read the parts on: the page is read in one go, here.
        std::optional<PageScan> Scan;
        std::exception_ptr Error;
        try {
            Scan.emplace(ScanPage(PagePath, 0, Use));
        } catch (...) {
            Error = std::current_exception();
        }
        Done(std::move(Scan), std::move(Error));
        return;
    }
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
