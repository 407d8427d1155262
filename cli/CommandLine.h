#pragma once

#include "cli/Audit.h"
#include "cli/FormatWriter.h"
#include "cli/Rules.h"
#include "cli/Run.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

inline constexpr unsigned MaxJobs = 1024;

// What the command line said, and nothing more: an option it did not give is unset here, its
// default left to ResolveSettings, so another source of options can fill it in between.
struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action What = Action::UsageError;
    std::string Error;                     // for UsageError
    std::string SiteDirectory;             // exactly as given; may be empty
    std::optional<std::string> CheckList;  // --checklist
    bool ReportOnly = false;               // --report
    bool ListingOnly = false;              // --listing
    std::optional<unsigned> Jobs;          // --jobs
    std::vector<FormatRequest> Formats;    // --format, in the order given
    AuditOptions Audit;                    // --check, --index-names
    std::optional<FailLevel> FailOn;       // --fail-on
    std::optional<std::string> IgnoreFile; // --ignore-file
    std::optional<std::string> Baseline;   // --baseline
};

// Arguments without the program name.
CommandLine ParseCommandLine(const std::vector<std::string_view>& Args);

std::string UsageText();

// The whole front end: parses, runs, prints to OutFd and ErrFd, returns the exit status.
int RunCommandLine(const std::vector<std::string_view>& Args, int OutFd, int ErrFd);

} // namespace tamrisk
