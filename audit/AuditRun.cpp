/*
 * Puts the checks in the path of a run's records. When a check is asked for, the run writes into
 * two Taps that share one SiteAudit; otherwise it writes straight into the views. The checks are
 * fed only by records passing through, so Finish belongs after the last of them.
 */
#include "audit/AuditRun.h"

namespace tamrisk {

// Passes every record on to the view it stands for, and shows it to the checks: a report record
// as it is, a listing record by its path.
class AuditRun::Tap : public ReportView {
public:
    enum class Side { Report, Listing };
    Tap(ReportView& Shown, SiteAudit& Checks, Side Which)
        : Inner(Shown), Audit(Checks), Of(Which) {}

    // Clears the view alone; what the checks were shown before stays with them.
    void Clear() override { Inner.Clear(); }
    void MakeReadOnly() override { Inner.MakeReadOnly(); }
    void Add(const Record& Line) override {
        if (Of == Side::Report)
            Audit.ReportLine(Line);
        else
            Audit.Listed(Line.Path);
        Inner.Add(Line);
    }

private:
    ReportView& Inner;
    SiteAudit& Audit;
    Side Of;
};

AuditRun::AuditRun(const AuditSettings& Settings, const std::string& SiteDirectory,
                   ReportView& Checks, ReportView& Report, ReportView& Listing)
    : PlainReport(Report), PlainListing(Listing), Found(Checks) {
    // Leaves Audit and both taps null, which is what the other methods test for.
    if (!ChecksAnything(Settings))
        return;
    Audit = std::make_unique<SiteAudit>(SiteDirectory, Settings);
    // The taps refer to *Audit, so it is made first; declared after it, they are also destroyed
    // before it.
    ReportTap = std::make_unique<Tap>(Report, *Audit, Tap::Side::Report);
    ListingTap = std::make_unique<Tap>(Listing, *Audit, Tap::Side::Listing);
}

// Defined here because deleting a Tap needs its complete type, which the header only declares.
AuditRun::~AuditRun() = default;

ReportView& AuditRun::Report() {
    return ReportTap ? *ReportTap : PlainReport;
}

ReportView& AuditRun::Listing() {
    return ListingTap ? *ListingTap : PlainListing;
}

const net::HttpChecker* AuditRun::Checker() const {
    return Audit ? Audit->Checker() : nullptr;
}

const OrphanCheck* AuditRun::Orphans() const {
    return Audit ? Audit->Orphans() : nullptr;
}

void AuditRun::Finish() {
    if (Audit)
        Audit->Finish(Found);
}

} // namespace tamrisk
