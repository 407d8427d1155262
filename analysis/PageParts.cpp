#include "analysis/PageParts.h"

#include "analysis/PartCombiner.h"
#include "analysis/ScanPage.h"
#include "rtl/IoError.h"
#include "rtl/OrderedWindow.h"
#include "rtl/TextFile.h"
#include "rtl/TextRange.h"
#include "rtl/UniqueFd.h"
#include "rtl/WorkerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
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

// One page read in parts. Each part's task reads and scans it and puts it in the window; whoever
// puts in the next part in page order combines it (the window's release, one thread at a time) and
// lets more parts begin. Tasks never wait for each other, so a pool busy with other pages' tasks
// cannot hold them. The last task to end closes the page and hands the scan over.
class SplitPage : public std::enable_shared_from_this<SplitPage> {
public:
    SplitPage(WorkerPool& On, UniqueFd Page, std::int64_t Size, const PageParts& Sizes,
              PageScan::Kernel Kernel, PageScanDone Then)
        : Pool(On), File(std::move(Page)), Fd(File.Get()), Parts(Sizes), Use(Kernel),
          Done(std::move(Then)), Count(PartCount(Size, Parts.PartSize)),
          BlockSize(std::max<std::size_t>(Parts.BlockSize, 1)),
          Window(Parts.PerThread * Pool.ThreadCount()), Whole(Kernel) {
        Parts.PartSize = std::max<std::size_t>(Parts.PartSize, 1);
    }
    SplitPage(const SplitPage&) = delete;
    SplitPage& operator=(const SplitPage&) = delete;

    // Lets the first parts begin; raises when not even one could.
    void Begin() {
        const std::lock_guard Held(Lock);
        SubmitMore();
        if (Running == 0 && BeginError)
            std::rethrow_exception(BeginError);
    }

private:
    static std::size_t PartCount(std::int64_t Size, std::size_t PartSize) {
        const auto Share = static_cast<std::int64_t>(std::max<std::size_t>(PartSize, 1));
        return static_cast<std::size_t>(std::max<std::int64_t>((Size + Share - 1) / Share, 1));
    }

    // Under Lock. A part that cannot be begun ends the page with that error, once the parts begun
    // have ended.
    void SubmitMore() noexcept {
        while (!Stopped && Next < Count && Window.HasRoom()) {
            const std::size_t Index = Window.Open();
            try {
                Pool.Submit([Self = shared_from_this(), Index] { Self->Run(Index); });
            } catch (...) {
                Window.Unopen();
                BeginError = std::current_exception();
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
        Window.PutAndRelease(Index, std::move(Read), [this](PartRead First) {
            // Once stopped, what was begun is only let go.
            if (Stop)
                return;
            const bool Ended = Fold(First);
            First = {};
            const std::lock_guard Held(Lock);
            if (Ended || ++Folded == Count) {
                Stopped = true;
                Stop = true;
            }
            SubmitMore();
        });
        bool Last = false;
        {
            const std::lock_guard Held(Lock);
            Last = --Running == 0 && Stopped;
        }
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
        if (!Error)
            Error = BeginError;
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
        if (!File.Close() && !Error) {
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
    UniqueFd File;
    const int Fd; // File's, read by every part
    PageParts Parts;
    PageScan::Kernel Use;
    PageScanDone Done;
    const std::size_t Count;
    const std::size_t BlockSize;
    OrderedWindow<PartRead> Window; // the parts begun and not yet combined

    // The releasing thread's alone.
    PartCombiner Whole;
    std::int64_t FedEnd = 0; // the end of the lines Whole has seen
    std::exception_ptr Error;

    std::mutex Lock;
    std::size_t Next = 0;   // parts begun
    std::size_t Folded = 0; // parts combined
    std::size_t Running = 0;
    std::exception_ptr BeginError; // of a part that could not be begun
    bool Stopped = false;          // nothing more is combined
    std::atomic<bool> Stop{false}; // Stopped, for parts about to begin and for the release
};

} // namespace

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
    UniqueFd Fd(OpenForReading(PagePath, TextFile::Accept::RegularFileOnly, Size));
    const auto Page =
        std::make_shared<SplitPage>(Pool, std::move(Fd), Size, Parts, Use, std::move(Done));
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
