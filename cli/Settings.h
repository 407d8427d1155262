#pragma once

#include "audit/AuditRun.h"
#include "audit/SiteAudit.h"
#include "cli/FormatWriter.h"
#include "cli/Rules.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamrisk {

struct CommandLine;

// What a run of tamrisk-cli uses: every option resolved, defaults and the environment included.
// The writers and the gate read it; nothing in it changes during the run.
struct RunSettings {
    std::string SiteDirectory; // as given
    std::string CheckListPath; // as given
    std::string ConfigFile;    // the configuration file read, "" when none
    std::string CurrentFolder; // absolute
    bool PrintReport = true;
    bool PrintListing = true;
    unsigned Jobs = 1; // threads for the listing and the pages; 1 is the single-threaded reference
    AuditSettings Audit; // the name and link checks; their Jobs are beside Jobs, not part of it
    FailLevel FailOn = FailLevel::Warning;
    std::string IgnoreFile;             // empty: no ignore file is read
    std::string BaselineFile;           // empty: no baseline
    std::vector<FormatRequest> Formats; // in the order given, never empty
    std::string StepSummary; // GITHUB_STEP_SUMMARY, where a github format is asked for, else empty
    std::vector<std::string> Statuses;     // --status, as given, for --print-config
    std::vector<std::string> HeadersGiven; // --header before its variables are filled in
    std::string CacheFile;                 // --cache, "" for none
    std::int64_t CacheMaxAge = 86400;      // seconds
    std::optional<bool> Progress;          // --progress, --no-progress; unset: on a terminal
    bool HostStats = false;
    // The header lists of the [hosts."NAME"] tables before their variables are filled in.
    std::map<std::string, std::vector<std::string>> HostHeadersGiven;

    // Their findings follow the listing.
    bool Checks() const { return ChecksAnything(Audit); }
};

// The settings of a run that Given asks for (its What is Action::Run).
RunSettings ResolveSettings(const CommandLine& Given);

} // namespace tamrisk
