#include "cli/Run.h"

#include "analysis/RunAnalysis.h"
#include "audit/AuditRun.h"
#include "cli/Baseline.h"
#include "cli/Encoding.h"
#include "cli/ExternalRun.h"
#include "cli/Gate.h"
#include "cli/GateFile.h"
#include "cli/IgnoreList.h"
#include "cli/Messages.h"
#include "cli/Outputs.h"
#include "cli/RecordView.h"
#include "cli/Settings.h"
#include "listing/ListAllFiles.h"
#include "rtl/IoError.h"

#include <algorithm>
#include <optional>

namespace tamrisk {

namespace {

// What the gate reads before the run: the ignore file and the baseline.
struct GateFiles {
    IgnoreList Ignore;
    std::optional<Baseline> Known;
};

// The exit status when a file cannot be read or holds a line that is no rule, else -1.
int ReadGateFiles(const RunSettings& Run, GateFiles& Files, int ErrFd) {
    std::string Reading;
    try {
        if (!Run.IgnoreFile.empty()) {
            Reading = Run.IgnoreFile;
            Files.Ignore = IgnoreList::Read(Reading);
        }
        if (!Run.BaselineFile.empty()) {
            Reading = Run.BaselineFile;
            Files.Known = Baseline::Read(Reading);
        }
    } catch (const GateFileError& Wrong) {
        // The line says what is wrong, and where: the whole usage would bury it.
        WriteAll(ErrFd,
                 "tamrisk-cli: " + std::string(Wrong.what()) + "\nTry 'tamrisk-cli --help'.\n");
        return ExitUsage;
    } catch (IoError& Failed) {
        // Never an empty baseline in its place: every finding would count as new, or none as known.
        Failed.About(Reading);
        WriteAll(ErrFd, "tamrisk-cli: " + CurrentErrorText() + "\n");
        return ExitIoError;
    } catch (...) {
        WriteAll(ErrFd,
                 "tamrisk-cli: " + PrintedPathText(Reading) + ": " + CurrentErrorText() + "\n");
        return ExitIoError;
    }
    return -1;
}

// The end of a completed run: the ignore lines that matched nothing, in the file's order, then the
// gate's line on stderr, and the exit status it gives.
int GateStatus(const Gate& Filter, std::size_t Fixed, int ErrFd) {
    std::string Text;
    for (const IgnoreList::Entry* Each : Filter.Unmatched())
        Text.append("tamrisk-cli: " + Each->Where + ": warning: \"" + Each->Pattern +
                    "\" matched nothing\n");
    WriteAll(ErrFd, Text);
    if (const std::string Summary = Filter.Summary(Fixed); !Summary.empty())
        WriteAll(ErrFd, "tamrisk-cli: " + Summary + "\n");
    return Filter.Fails() ? ExitFindings : ExitClean;
}

// The listing of tamrisk-cli: a top folder that cannot be opened is an error, never an empty
// listing that passes; this run's own outputs are not part of the site.
ListingOptions CliListingOptions(std::vector<ListingSkip> Skip) {
    ListingOptions Options;
    Options.TopMustOpen = true;
    Options.Skip = std::move(Skip);
    return Options;
}

} // namespace

int RunSite(const RunSettings& Run, int OutFd, int ErrFd) {
    GateFiles Inputs;
    if (const int Status = ReadGateFiles(Run, Inputs, ErrFd); Status >= 0)
        return Status;
    // Text and html print no fingerprints: they are made only for the formats that print them.
    const bool Marked =
        std::any_of(Run.Formats.begin(), Run.Formats.end(), [](const FormatRequest& One) {
            return One.Which != Format::Text && One.Which != Format::Html;
        });
    Gate Filter(Run, Run.FailOn, std::move(Inputs.Ignore), Inputs.Known ? &*Inputs.Known : nullptr,
                Marked);
    Outputs Places(Run);
    if (const std::string Wrong = Places.CheckPlaces(OutFd); !Wrong.empty()) {
        // A usage error found on the file system, before the run: one line, and where help is.
        WriteAll(ErrFd, "tamrisk-cli: " + Wrong + "\nTry 'tamrisk-cli --help'.\n");
        return ExitUsage;
    }
    if (const std::string Failed = Places.Open(OutFd); !Failed.empty()) {
        WriteAll(ErrFd, Failed);
        return ExitIoError;
    }

    const std::vector<FormatWriter*> Taking{&Places.Writers()};
    RecordView Report(ViewName::Report, Filter,
                      Run.PrintReport ? Taking : std::vector<FormatWriter*>{});
    RecordView Listing(ViewName::Listing, Filter,
                       Run.PrintListing ? Taking : std::vector<FormatWriter*>{});
    RecordView Checks(ViewName::Checks, Filter, Taking);
    std::optional<CacheFile> Cache;
    try {
        Cache.emplace(Run, ErrFd);
    } catch (...) {
        WriteAll(ErrFd, "tamrisk-cli: " + CurrentErrorText() + "\n");
        return ExitIoError;
    }
    AuditSettings Checking = Run.Audit;
    Checking.Http.Checker.Cache = Cache->Cache();
    AuditRun Audit(Checking, Run.SiteDirectory, Checks, Report, Listing);

    std::string Error;
    bool Stopped = false;
    try {
        Places.Writers().Begin();
        {
            const ProgressLine Progress(Audit.Checker(), ShowsProgress(Run, ErrFd), ErrFd);
            RunAnalysis(
                Run.SiteDirectory, Audit.Report(), Audit.Listing(), [] {}, Run.CheckListPath,
                Run.Jobs, CliListingOptions(Places.OwnFiles()));
            if (Run.Checks())
                Places.Writers().BeginChecks();
            Audit.Finish();
        }
        if (const OrphanCheck* Orphans = Audit.Orphans()) {
            for (const std::string& Entry : Orphans->EntriesNotFound())
                WriteAll(ErrFd, EntryWarning(Entry));
            if (Orphans->SitemapUrlsSkipped() > 0)
                WriteAll(ErrFd,
                         SitemapWarning(Orphans->SitemapPath(), Orphans->SitemapUrlsSkipped()));
        }
        if (Run.HostStats && Audit.Checker() != nullptr)
            WriteAll(ErrFd, HostStatsText(*Audit.Checker()));
        Cache->Write(); // only after a completed run: a run cut short keeps the old file
    } catch (const NothingLeftToWrite&) {
        Stopped = true;
    } catch (...) {
        Error = CurrentErrorText();
        // An error after the last output failed reached nobody: what is said is the outputs' end.
        if (!Places.AnyLeftAfterError()) {
            Error.clear();
            Stopped = true;
        }
    }
    // What the baseline held and the run did not meet; after an error the run did not look everywhere.
    const bool Completed = Error.empty() && !Stopped;
    const Baseline* Fixed = Completed && Inputs.Known ? &*Inputs.Known : nullptr;
    const Outputs::Ending End = Places.Finish(Error, Completed, Fixed);
    if (!Error.empty()) {
        WriteAll(ErrFd, "tamrisk-cli: " + Error + "\n");
        WriteAll(ErrFd, End.Notes);
        return ExitIoError;
    }
    const int Status = Completed && !End.StdoutAloneFailed
                           ? GateStatus(Filter, Fixed != nullptr ? Fixed->FixedCount() : 0, ErrFd)
                           : ExitClean;
    WriteAll(ErrFd, End.Notes);
    if (End.Failed)
        return ExitIoError;
    return End.PipeClosed ? ExitPipeClosed : Status;
}

} // namespace tamrisk
