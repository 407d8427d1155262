#pragma once

#include "audit/SiteAudit.h"
#include "rtl/ReportView.h"

#include <memory>
#include <string>

namespace tamrisk {

// Whether the settings ask for any check at all.
inline bool ChecksAnything(const AuditSettings& Settings) {
    return Settings.Names || Settings.Links || Settings.External || Settings.Orphans ||
           Settings.Content;
}

// The name and link checks of one run, put between the run and its views. Without checks, Report()
// and Listing() are the views given, untouched. With them, views that pass every record on and show
// it to the checks; Finish hands their findings to Checks.
class AuditRun {
public:
    AuditRun(const AuditSettings& Settings, const std::string& SiteDirectory, ReportView& Checks,
             ReportView& Report, ReportView& Listing);
    ~AuditRun();

    ReportView& Report();
    ReportView& Listing();
    void Finish();
    // The external links' checker, for progress and host figures; null without that check.
    const net::HttpChecker* Checker() const;
    // The orphan check, for what it could not count; null without that check.
    const OrphanCheck* Orphans() const;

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
