#include "analysis/RunAnalysis.h"

#include "analysis/PageParts.h"
#include "analysis/PageReport.h"
#include "analysis/ScanPage.h"
#include "listing/ListAllFiles.h"
#include "rtl/IoError.h"
#include "rtl/OrderedWindow.h"
#include "rtl/PathLookup.h"
#include "rtl/TextFile.h"
#include "rtl/WorkerPool.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace tamrisk {

namespace {

// One check-list line and what became of its page.
struct PageJob {
    std::string Path;
    std::int64_t CheckListLine = 0;
    std::optional<PathInfo> Found;
    std::optional<PageScan> Scan;
    std::exception_ptr Error; // of the page's reading
};

// Pages handed to the pool together, so that a thread is woken once for several of them. The
// last of its pages to be through (a large one may end on another thread) puts it in the window.
struct PageBatch {
    std::vector<PageJob> Jobs;
    std::atomic<std::size_t> Unfinished{0};
    std::size_t PathBytes = 0;
};

using BatchWindow = OrderedWindow<std::shared_ptr<PageBatch>>;

// A pool pays for its threads only when the work is larger than their start, some milliseconds
// on a virtual machine: this many check-list lines, or pages of this many bytes, are read in turn
// first, and then only a check list whose rest promises as much again at the same rate starts one.
constexpr std::int64_t InTurnLines = 256;
constexpr std::int64_t InTurnBytes = std::int64_t{4} << 20;
// Entries the listing writes on one thread before it starts the others.
constexpr std::size_t ListInTurnEntries = 2048;
// Pages to a batch, and what its paths may hold.
constexpr std::size_t BatchPages = 16;
constexpr std::size_t BatchPathBytes = std::size_t{1} << 20;
// Paths held by the batches in flight.
constexpr std::size_t MaxPathBytes = std::size_t{64} << 20;

// Whether a page this large is read in parts on several threads.
bool ReadInParts(const PathInfo& Found, unsigned Jobs) {
    return Jobs > 1 && Found.IsRegular && Found.Size >= PageParts{}.Threshold;
}

// Appends the found or not-found line of a check-list line; true when a page is to be read. A
// page that is no regular file ends the run here, behind its found line: a device or a FIFO could
// hold the run forever.
bool ReportFound(const PageJob& Job, ReportView& Report) {
    Record Line;
    Line.PathLeads = true;
    Line.Path = Job.Path;
    Line.CheckListLine = Job.CheckListLine;
    if (!Job.Found) {
        Line.Type = RecordType::Finding;
        Line.Rule = FindingRule::MissingPage;
        Line.Text = " - Файл не найден";
        Report.Add(Line);
        return false;
    }
    char Digits[24];
    const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Job.Found->Size);
    std::string Rest(" - ");
    Rest.append(Digits, Done.ptr).append("байт");
    Line.Type = RecordType::Page;
    Line.Text = Rest;
    Line.Size = Job.Found->Size;
    Report.Add(Line);
    if (!Job.Found->IsRegular)
        RaiseIoError(EACCES, Job.Path);
    return true;
}

// The page's findings, or the error that its reading met.
void ReportScan(const PageJob& Job, ReportView& Report) {
    if (Job.Error) {
        try {
            std::rethrow_exception(Job.Error);
        } catch (IoError& Failed) {
            Failed.About(Job.Path);
            throw;
        }
    }
    ReportPage(*Job.Scan, Report, Job.Path);
}

// The pages of one check list, in turn on the caller's thread while that is the cheaper way, then
// on a pool, their lines appended in check-list order either way.
class CheckListRun {
public:
    // ListSize: the check list's bytes, or -1 when not known.
    CheckListRun(TextFile& List, std::int64_t ListSize, const std::string& SiteDirectory,
                 ReportView& Out, unsigned Threads)
        : CheckList(List), CheckListSize(ListSize), Site(SiteDirectory), Report(Out), Jobs(Threads),
          Window(2 * std::size_t{Threads}) {}

    // Lines read ahead from a pipe would hold back the report of the lines before them until the
    // writer sends more: such a list, like one job, is read in turn to its end.
    void Run() {
        const bool MayHandOver = Jobs > 1 && CheckList.IsRegular();
        if (CheckInTurn(MayHandOver))
            CheckAtOnce();
    }

private:
    // Each page read after its found line is out: the reference way. Jobs above 1 reads a large
    // page in parts on the pool, started for it. True when the rest is to go to the pool: it has
    // started, or the lines read in turn are enough to pay for its start.
    bool CheckInTurn(bool MayHandOver) {
        std::int64_t Bytes = 0;
        PageJob Job;
        while (!CheckList.Eof()) {
            // The line goes straight into the page path: a huge line is held once.
            Job.Path.assign(Site);
            CheckList.AppendLine(Job.Path);
            Job.CheckListLine = ++LineNumber;
            ListBytesRead += static_cast<std::int64_t>(Job.Path.size() - Site.size()) + 1;
            Job.Found = LookupPath(Job.Path);
            if (ReportFound(Job, Report)) {
                Bytes += Job.Found->Size;
                try {
                    if (ReadInParts(*Job.Found, Jobs)) {
                        StartPool();
                        Job.Scan.emplace(ScanPageInParts(Job.Path, *Pool));
                    } else {
                        Job.Scan.emplace(ScanPage(Job.Path));
                    }
                } catch (IoError& Failed) {
                    Failed.About(Job.Path);
                    throw;
                }
                ReportScan(Job, Report);
            }
            if (MayHandOver && (Pool || PoolPays(Bytes)) && HandOver(MayHandOver))
                return true;
        }
        return false;
    }

    // Whether the lines read in turn, or their pages' Bytes, are enough to pay for a pool's start,
    // and the rest of the check list, at the same rate, promises as much again.
    bool PoolPays(std::int64_t Bytes) const {
        if (LineNumber < InTurnLines && Bytes < InTurnBytes)
            return false;
        const std::int64_t Read = ListBytesRead;
        if (CheckListSize < 0 || Read <= 0)
            return true;
        const double Ahead = static_cast<double>(CheckListSize - Read) / static_cast<double>(Read);
        return (LineNumber >= InTurnLines &&
                static_cast<double>(LineNumber) * Ahead >= static_cast<double>(InTurnLines)) ||
               (Bytes >= InTurnBytes &&
                static_cast<double>(Bytes) * Ahead >= static_cast<double>(InTurnBytes));
    }

    // Starts the pool for the rest; false, and MayHandOver cleared, when no thread could be
    // started: then the pages go on in turn here.
    bool HandOver(bool& MayHandOver) {
        StartPool();
        MayHandOver = Pool->ThreadCount() > 0;
        return MayHandOver;
    }

    void StartPool() {
        if (!Pool)
            Pool.emplace(Jobs);
    }

    // The rest of the check list looked up and read on the pool, a batch of pages to a task,
    // within the window's bound and MaxPathBytes.
    void CheckAtOnce() {
        std::exception_ptr CheckListError;
        bool CheckListDone = false;
        for (;;) {
            while (!CheckListDone && Window.HasRoom() && PathBytes < MaxPathBytes) {
                // A failure of the check list comes in its turn, behind the lines before it.
                try {
                    CheckListDone = !SubmitBatch();
                } catch (...) {
                    CheckListError = std::current_exception();
                    CheckListDone = true;
                }
            }
            if (Window.Empty())
                break;
            const std::shared_ptr<PageBatch> Next = Window.Take();
            PathBytes -= Next->PathBytes;
            for (const PageJob& Job : Next->Jobs)
                if (ReportFound(Job, Report))
                    ReportScan(Job, Report);
        }
        if (CheckListError)
            std::rethrow_exception(CheckListError);
    }

    // Reads the next lines into a batch and hands it to the pool; false at the check list's end.
    // An error of the check list ends the batch: the lines before it go as a batch first.
    bool SubmitBatch() {
        auto Batch = std::make_shared<PageBatch>();
        std::exception_ptr Failed;
        try {
            while (Batch->Jobs.size() < BatchPages && Batch->PathBytes < BatchPathBytes &&
                   !CheckList.Eof()) {
                PageJob Job;
                Job.Path.assign(Site);
                CheckList.AppendLine(Job.Path);
                Job.CheckListLine = ++LineNumber;
                Batch->PathBytes += Job.Path.size();
                Batch->Jobs.push_back(std::move(Job));
            }
        } catch (...) {
            Failed = std::current_exception();
        }
        if (!Batch->Jobs.empty()) {
            PathBytes += Batch->PathBytes;
            Batch->Unfinished = Batch->Jobs.size() + 1; // the task's own hold, until it is through
            const BatchWindow::Place At = Window.Open();
            try {
                Pool->Submit([this, Batch, At] { CheckBatch(Batch, At); });
            } catch (...) {
                Window.Unopen();
                PathBytes -= Batch->PathBytes;
                throw;
            }
        }
        if (Failed)
            std::rethrow_exception(Failed);
        return !Batch->Jobs.empty();
    }

    // On the pool: looks each page up and, when it is a regular file, reads it, a large one in
    // parts, which end on the pool's threads.
    void CheckBatch(const std::shared_ptr<PageBatch>& Batch, BatchWindow::Place At) {
        const auto Finished = [this, Batch, At] {
            if (--Batch->Unfinished == 0)
                Window.Put(At, Batch);
        };
        for (PageJob& Job : Batch->Jobs) {
            try {
                Job.Found = LookupPath(Job.Path);
                if (Job.Found && ReadInParts(*Job.Found, Jobs)) {
                    ScanPageInParts(
                        Job.Path, *Pool, PageParts{},
                        [&Job, Finished](std::optional<PageScan> Scan, std::exception_ptr Error) {
                            Job.Scan = std::move(Scan);
                            Job.Error = std::move(Error);
                            Finished();
                        });
                    continue;
                }
                if (Job.Found && Job.Found->IsRegular)
                    Job.Scan.emplace(ScanPage(Job.Path));
            } catch (...) {
                Job.Error = std::current_exception();
            }
            Finished();
        }
        Finished();
    }

    TextFile& CheckList;
    const std::int64_t CheckListSize;
    const std::string& Site;
    ReportView& Report;
    const unsigned Jobs;
    std::int64_t LineNumber = 0;
    std::int64_t ListBytesRead = 0; // of the lines read in turn, each with its end
    std::size_t PathBytes = 0;      // of the batches in the window
    BatchWindow Window;
    std::optional<WorkerPool> Pool; // last: its threads go before what they work on
};

} // namespace

void RunAnalysis(const std::string& SiteDirectory, ReportView& Report, ReportView& Listing,
                 const ProcessEventsFn& ProcessPendingEvents, const std::string& CheckListPath,
                 unsigned Jobs, const ListingOptions& Options) {
    // Our own copy: a command nested in the listing may change the text we were given.
    const std::string Site = SiteDirectory; // NOLINT(performance-unnecessary-copy-initialization)
    Report.MakeReadOnly();
    Report.Clear();
    Listing.Clear();

    try {
        TextFile CheckList(CheckListPath);
        // Its size says how much work lies ahead (a hint only: it may grow or shrink meanwhile).
        struct stat Info {};
        const std::int64_t ListSize =
            ::stat(CheckListPath.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) ? Info.st_size : -1;
        CheckListRun(CheckList, ListSize, Site, Report, Jobs).Run();
        CheckList.Close();
    } catch (IoError& Failed) {
        Failed.About(CheckListPath); // a page's error names its page already
        throw;
    }

    ListingOptions Listed = Options;
    Listed.WorkersAfter = ListInTurnEntries;
    ListAllFiles(Site, Listing, ProcessPendingEvents, Jobs, Listed);
}

} // namespace tamrisk
