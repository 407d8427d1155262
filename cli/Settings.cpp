/*
 * Turns a parsed command line into the settings a run reads, filling in defaults and looking at
 * the environment, the processor count and the current folder. The order of steps counts: the
 * audit settings are copied in before their Jobs is set, and the thread count is known before it
 * is split. The formats are completed before they are searched for a github one.
 */
#include "cli/Settings.h"

#include "cli/CommandLine.h"
#include "cli/ExternalOptions.h"
#include "rtl/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace tamrisk {

namespace {

std::string CurrentFolder() {
    // getcwd reports ERANGE when the path does not fit, so the buffer doubles until it does;
    // afterwards it is cut at the terminating null.
    std::string Folder(PATH_MAX, '\0');
    while (::getcwd(Folder.data(), Folder.size()) == nullptr) {
        if (errno != ERANGE)
            return "/"; // the folder is gone: the locations stay relative all the same
        Folder.resize(Folder.size() * 2);
    }
    Folder.resize(std::char_traits<char>::length(Folder.c_str()));
    return Folder;
}

constexpr std::string_view DefaultIgnoreFile = ".tamriskignore";

} // namespace

RunSettings ResolveSettings(const CommandLine& Given) {
    RunSettings Run;
    Run.SiteDirectory = Given.SiteDirectory;
    Run.CheckListPath = Given.CheckList.value_or("filetest.txt");
    Run.ConfigFile = Given.ConfigFile;
    Run.CurrentFolder = CurrentFolder();
    Run.PrintReport = Given.View.value_or(ViewChoice::Both) != ViewChoice::Listing;
    Run.PrintListing = Given.View.value_or(ViewChoice::Both) != ViewChoice::Report;
    Run.Jobs = Given.Jobs.value_or(std::min(WorkerPool::ProcessorCount(), MaxJobs));
    Run.Audit = Given.Audit.Settings;
    // --jobs bounds every thread the run starts: the link check parses on half of them while the
    // listing goes on with the rest.
    if (Run.Audit.Links || Run.Audit.External || Run.Audit.Orphans || Run.Audit.Content) {
        // The audit's half is rounded down: 7 jobs give it 3 and leave 4, and 1 job gives it 0 and
        // leaves 1, so the listing keeps a thread.
        Run.Audit.Jobs = Run.Jobs / 2;
        Run.Jobs -= Run.Audit.Jobs;
    }
    Run.Statuses = Given.Audit.Statuses;
    Run.CacheFile = Given.Audit.CacheFile;
    Run.CacheMaxAge = Given.Audit.CacheMaxAge;
    Run.Progress = Given.Audit.Progress;
    Run.HostStats = Given.Audit.HostStats;
    external::ResolveEnvironment(Run);
    Run.FailOn = Given.FailOn.value_or(FailLevel::Warning);
    // A file named by option is taken without a look at the disk; the default name counts only
    // when it exists in the current folder.
    if (Given.IgnoreFile)
        Run.IgnoreFile = *Given.IgnoreFile;
    else if (::access(DefaultIgnoreFile.data(), F_OK) == 0)
        Run.IgnoreFile = DefaultIgnoreFile;
    Run.BaselineFile = Given.Baseline.value_or("");
    Run.Formats = Given.Formats;
    if (Run.Formats.empty())
        Run.Formats.push_back({Format::Text, ""});
    const bool Github =
        std::any_of(Run.Formats.begin(), Run.Formats.end(),
                    [](const FormatRequest& Request) { return Request.Which == Format::Github; });
    if (const char* Summary = std::getenv("GITHUB_STEP_SUMMARY"); Github && Summary != nullptr)
        Run.StepSummary = Summary;
    return Run;
}

} // namespace tamrisk
