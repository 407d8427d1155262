#include "cli/Audit.h"

namespace tamrisk {

namespace {

constexpr std::string_view CapitalMark = " - Используеться большой символ";

std::vector<std::string_view> Split(std::string_view List) {
    std::vector<std::string_view> Words;
    for (;;) {
        const std::size_t Comma = List.find(',');
        Words.push_back(List.substr(0, Comma));
        if (Comma == std::string_view::npos)
            return Words;
        List.remove_prefix(Comma + 1);
    }
}

} // namespace

bool TakeAuditOption(const std::vector<std::string_view>& Args, std::size_t& I,
                     AuditOptions& Options, std::string& Error) {
    const std::string_view Arg = Args[I];
    std::string_view Name = Arg;
    std::string_view Value;
    bool HasValue = false;
    if (const std::size_t Equals = Arg.find('='); Equals != std::string_view::npos) {
        Name = Arg.substr(0, Equals);
        Value = Arg.substr(Equals + 1);
        HasValue = true;
    }
    if (Name != "--check" && Name != "--index-names")
        return false;
    if (!HasValue) {
        if (I + 1 == Args.size()) {
            Error = std::string(Name) + " needs a list";
            return true;
        }
        Value = Args[++I];
    }
    if (Name == "--check") {
        for (const std::string_view Word : Split(Value)) {
            if (Word == "names")
                Options.Settings.Names = true;
            else if (Word == "links")
                Options.Settings.Links = true;
            else
                Error =
                    "--check takes names, links or names,links, not \"" + std::string(Value) + "\"";
        }
        return true;
    }
    Options.IndexNamesGiven = true;
    Options.Settings.IndexNames.clear();
    for (const std::string_view Word : Split(Value)) {
        if (Word.empty() || Word == "." || Word == ".." ||
            Word.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
            Error = "--index-names takes file names separated by commas, not \"" +
                    std::string(Value) + "\"";
            return true;
        }
        Options.Settings.IndexNames.emplace_back(Word);
    }
    return true;
}

std::string CheckAuditOptions(const AuditOptions& Options) {
    if (Options.IndexNamesGiven && !Options.Settings.Links)
        return "--index-names needs --check links";
    return {};
}

std::string_view ListedPathOf(std::string_view Line) {
    if (Line.ends_with(CapitalMark))
        Line.remove_suffix(CapitalMark.size());
    if (Line.ends_with('/'))
        return Line;
    // "<path> - <size> байт": the size is digits or "?", the path anything before it.
    constexpr std::string_view Unit = " байт";
    if (!Line.ends_with(Unit))
        return Line;
    Line.remove_suffix(Unit.size());
    const std::size_t Dash = Line.rfind(" - ");
    return Dash == std::string_view::npos ? Line : Line.substr(0, Dash);
}

// Passes every line on to the view it stands for, and each record to the checks.
class AuditRun::Tap : public ReportView {
public:
    enum class Side { Report, Listing };
    Tap(ReportView& Shown, SiteAudit& Checks, Side Which)
        : Inner(Shown), Audit(Checks), Of(Which) {}

    void Clear() override { Inner.Clear(); }
    void MakeReadOnly() override { Inner.MakeReadOnly(); }
    void Append(std::string_view Line, LineKind Kind) override {
        if (Of == Side::Listing)
            Audit.Listed(ListedPathOf(Line));
        Inner.Append(Line, Kind);
    }
    void AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) override {
        if (Of == Side::Listing)
            Audit.Listed(Path);
        Inner.AppendPath(Path, Rest, Kind);
    }
    void Add(const Record& Line) override {
        if (Of == Side::Report)
            Audit.ReportLine(Line);
        else
            Audit.Listed(Line.PathLeads ? Line.Path : ListedPathOf(Line.Text));
        Inner.Add(Line);
    }

private:
    ReportView& Inner;
    SiteAudit& Audit;
    Side Of;
};

AuditRun::AuditRun(const AuditOptions& Options, const std::string& SiteDirectory,
                   ReportView& Checks, ReportView& Report, ReportView& Listing)
    : PlainReport(Report), PlainListing(Listing), Found(Checks) {
    if (!Options.Enabled())
        return;
    Audit = std::make_unique<SiteAudit>(SiteDirectory, Options.Settings);
    ReportTap = std::make_unique<Tap>(Report, *Audit, Tap::Side::Report);
    ListingTap = std::make_unique<Tap>(Listing, *Audit, Tap::Side::Listing);
}

AuditRun::~AuditRun() = default;

ReportView& AuditRun::Report() {
    return ReportTap ? *ReportTap : PlainReport;
}

ReportView& AuditRun::Listing() {
    return ListingTap ? *ListingTap : PlainListing;
}

void AuditRun::Finish() {
    if (Audit)
        Audit->Finish(Found);
}

} // namespace tamrisk
