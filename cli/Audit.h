#pragma once

#include "audit/SiteAudit.h"
#include "cli/StreamView.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// The command line's name and link checks: their options, and the views that hand the run's
// records to them.
struct AuditOptions {
    AuditSettings Settings;
    bool IndexNamesGiven = false;
    bool Enabled() const { return Settings.Names || Settings.Links; }
};

// Takes Args[I] (and the value after it) when it is --check or --index-names, moving I past what
// it took; false when it is neither. A wrong value sets Error.
bool TakeAuditOption(const std::vector<std::string_view>& Args, std::size_t& I,
                     AuditOptions& Options, std::string& Error);
// What is wrong with the options together, or "".
std::string CheckAuditOptions(const AuditOptions& Options);

// The path of a listed line as the listing prints it: the line without its size and mark.
std::string_view ListedPathOf(std::string_view Line);

// Without checks, Report() and Listing() are the views given, untouched. With them, views that pass
// every record on and show it to the checks; Finish hands their findings to Checks.
class AuditRun {
public:
    AuditRun(const AuditOptions& Options, const std::string& SiteDirectory, ReportView& Checks,
             ReportView& Report, ReportView& Listing);
    ~AuditRun();

    ReportView& Report();
    ReportView& Listing();
    void Finish();

private:
    class Tap;
    std::unique_ptr<SiteAudit> Audit;
    std::unique_ptr<Tap> ReportTap;
    std::unique_ptr<Tap> ListingTap;
    ReportView& PlainReport;
    ReportView& PlainListing;
    ReportView& Found;
};

} // namespace tamrisk
