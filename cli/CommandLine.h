#pragma once

#include "cli/Audit.h"
#include "cli/FormatWriter.h"
#include "cli/Gate.h"

#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

inline constexpr int ExitClean = 0;        // the run completed and found nothing
inline constexpr int ExitFindings = 1;     // completed with at least one finding
inline constexpr int ExitIoError = 2;      // an I/O error ended the run
inline constexpr int ExitUsage = 64;       // the command line was wrong
inline constexpr int ExitPipeClosed = 141; // stdout's reader went away; the rest was written

// One --format: where a format goes, stdout when File is empty.
struct FormatRequest {
    Format Which = Format::Text;
    std::string File;
    bool operator==(const FormatRequest&) const = default;
};

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action What = Action::UsageError;
    std::string CheckListPath = "filetest.txt";
    bool PrintReport = true;
    bool PrintListing = true;
    unsigned Jobs = 1; // threads for the run; 1 is the single-threaded reference. With the link
                       // check, what --jobs leaves beside its parse threads (Audit.Settings.Jobs)
    std::string SiteDirectory;          // exactly as given; may be empty
    std::vector<FormatRequest> Formats; // in the order given; none means text to stdout
    std::string Error;                  // for UsageError
    AuditOptions Audit;                 // --check, --index-names
    GateOptions Gate;                   // --fail-on, --ignore-file, --baseline
};

// Arguments without the program name.
CommandLine ParseCommandLine(const std::vector<std::string_view>& Args);

std::string UsageText();

// The whole front end: parses, runs, prints to OutFd and ErrFd, returns the exit status.
int RunCommandLine(const std::vector<std::string_view>& Args, int OutFd, int ErrFd);

} // namespace tamrisk
