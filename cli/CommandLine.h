#pragma once

#include "cli/Audit.h"
#include "cli/FormatWriter.h"
#include "cli/Rules.h"
#include "cli/Run.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

inline constexpr unsigned MaxJobs = 1024;

enum class ViewChoice { Both, Report, Listing };

// What the command line and the configuration file said, and nothing more: an option neither gave
// is unset here, its default left to ResolveSettings.
struct CommandLine {
    enum class Action { Run, Help, Version, PrintConfig, UsageError };
    Action What = Action::UsageError;
    std::string Error;                       // for UsageError
    bool ShowUsage = true;                   // UsageError: the usage follows it, else a "Try" line
    std::string SiteDirectory;               // exactly as given; may be empty
    std::optional<std::string> CheckList;    // --checklist
    std::optional<ViewChoice> View;          // --report, --listing
    std::optional<unsigned> Jobs;            // --jobs
    std::vector<FormatRequest> Formats;      // --format, in the order given
    AuditOptions Audit;                      // --check, --index-names
    std::optional<FailLevel> FailOn;         // --fail-on
    std::optional<std::string> IgnoreFile;   // --ignore-file
    std::optional<std::string> Baseline;     // --baseline
    std::set<std::string, std::less<>> Keys; // the keys given, by either, for --print-config
    std::string ConfigFile;                  // the configuration file that was read, "" when none
};

// Arguments without the program name, over what a configuration file gave (FromFile): a key the
// command line gives replaces the file's, a list it gives replaces the file's list.
CommandLine ParseCommandLine(const std::vector<std::string_view>& Args,
                             CommandLine FromFile = CommandLine());

// The --help text.
std::string UsageText();

// The whole front end: reads the configuration file, parses, runs, prints to OutFd and ErrFd,
// returns the exit status.
int RunCommandLine(const std::vector<std::string_view>& Args, int OutFd, int ErrFd);

} // namespace tamrisk
