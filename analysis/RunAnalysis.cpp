#include "analysis/RunAnalysis.h"

#include "analysis/PageParts.h"
#include "analysis/PageReport.h"
#include "analysis/ScanPage.h"
#include "listing/ListAllFiles.h"
#include "rtl/IoError.h"
#include "rtl/PathLookup.h"
#include "rtl/TextFile.h"
#include "rtl/WorkerPool.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tamrisk {

namespace {

// One check-list line and what became of its page.
struct PageJob {
    std::string Path;
    std::int64_t CheckListLine = 0;
    std::optional<PathInfo> Found;
    std::optional<PageScan> Scan;
    std::exception_ptr Error; // of the page's reading
    bool Done = false;        // the worker is through with it; under the run's lock
};

// Whether a page this large is read in parts on several threads.
bool ReadInParts(const PathInfo& Found, unsigned Jobs) {
    return Jobs > 1 && Found.IsRegular && Found.Size >= PageParts{}.Threshold;
}

// Looks the page up and, when it is a regular file, reads it, a large one in parts on Pool; then
// calls Finished, perhaps from another of Pool's threads.
void CheckJob(PageJob& Job, WorkerPool& Pool, unsigned Jobs,
              const std::function<void()>& Finished) {
    try {
        Job.Found = LookupPath(Job.Path);
        if (Job.Found && ReadInParts(*Job.Found, Jobs)) {
            ScanPageInParts(
                Job.Path, Pool, PageParts{},
                [&Job, Finished](std::optional<PageScan> Scan, std::exception_ptr Error) {
                    Job.Scan = std::move(Scan);
                    Job.Error = std::move(Error);
                    Finished();
                });
            return;
        }
        if (Job.Found && Job.Found->IsRegular)
            Job.Scan.emplace(ScanPage(Job.Path));
    } catch (...) {
        Job.Error = std::current_exception();
    }
    Finished();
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

// The check list one page at a time, each read after its found line is out: the reference way.
// Jobs above 1 reads a large page in parts on a pool made for the first.
void CheckPagesInTurn(TextFile& CheckList, const std::string& Site, ReportView& Report,
                      unsigned Jobs) {
    PageJob Job;
    std::optional<WorkerPool> Pool;
    while (!CheckList.Eof()) {
        // The line goes straight into the page path: a huge line is held once.
        Job.Path.assign(Site);
        CheckList.AppendLine(Job.Path);
        ++Job.CheckListLine;
        Job.Found = LookupPath(Job.Path);
        if (!ReportFound(Job, Report))
            continue;
        try {
            if (ReadInParts(*Job.Found, Jobs)) {
                if (!Pool)
                    Pool.emplace(Jobs);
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
}

// The check list's pages looked up and read on Jobs threads, their lines appended in check-list
// order. A bounded window of lines is in flight, by count and by the bytes of their paths.
void CheckPagesAtOnce(TextFile& CheckList, const std::string& Site, ReportView& Report,
                      unsigned Jobs) {
    const std::size_t MaxInFlight = 4 * std::size_t{Jobs};
    constexpr std::size_t MaxPathBytes = std::size_t{64} << 20;
    std::mutex Lock;
    std::condition_variable Finished;
    std::deque<std::unique_ptr<PageJob>> InFlight;
    std::size_t PathBytes = 0;
    std::int64_t LineNumber = 0;
    std::exception_ptr CheckListError;
    bool CheckListDone = false;
    // Declared last, so it is gone, and its threads with it, before the jobs they work on.
    WorkerPool Pool(Jobs);
    if (Pool.ThreadCount() == 0) {
        // No thread could be started: the pages are read in turn, on this one.
        CheckPagesInTurn(CheckList, Site, Report, 1);
        return;
    }
    for (;;) {
        while (!CheckListDone && InFlight.size() < MaxInFlight && PathBytes < MaxPathBytes) {
            // A failure of the check list comes in its turn, behind the lines before it.
            try {
                if (CheckList.Eof()) {
                    CheckListDone = true;
                    break;
                }
                auto Job = std::make_unique<PageJob>();
                Job->Path.assign(Site);
                CheckList.AppendLine(Job->Path);
                Job->CheckListLine = ++LineNumber;
                PathBytes += Job->Path.size();
                PageJob* const Started = Job.get();
                InFlight.push_back(std::move(Job)); // only this thread changes the window
                Pool.Submit([Started, &Lock, &Finished, &Pool, Jobs] {
                    CheckJob(*Started, Pool, Jobs, [Started, &Lock, &Finished] {
                        const std::lock_guard Held(Lock);
                        Started->Done = true;
                        Finished.notify_all();
                    });
                });
            } catch (...) {
                CheckListError = std::current_exception();
                CheckListDone = true;
            }
        }
        if (InFlight.empty())
            break;
        {
            std::unique_lock Held(Lock);
            Finished.wait(Held, [&] { return InFlight.front()->Done; });
        }
        const std::unique_ptr<PageJob> Next = std::move(InFlight.front());
        InFlight.pop_front();
        PathBytes -= Next->Path.size();
        if (ReportFound(*Next, Report))
            ReportScan(*Next, Report);
    }
    if (CheckListError)
        std::rethrow_exception(CheckListError);
}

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
        // Lines read ahead from a pipe would hold back the report of the lines before them until
        // the writer sends more.
        if (Jobs <= 1 || !CheckList.IsRegular())
            CheckPagesInTurn(CheckList, Site, Report, Jobs);
        else
            CheckPagesAtOnce(CheckList, Site, Report, Jobs);
        CheckList.Close();
    } catch (IoError& Failed) {
        Failed.About(CheckListPath); // a page's error names its page already
        throw;
    }

    ListAllFiles(Site, Listing, ProcessPendingEvents, Jobs, Options);
}

} // namespace tamrisk
