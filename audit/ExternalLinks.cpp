#include "audit/ExternalLinks.h"

#include "audit/ExternalFinding.h"
#include "audit/LinkTarget.h"

#include <optional>

namespace tamrisk {

namespace {

net::UrlRules MakeRules(const ExternalSettings& Settings) {
    net::UrlRules Rules;
    for (const std::string& Remap : Settings.Remaps)
        Rules.AddRemap(Remap);
    for (const std::string& Exclude : Settings.Excludes)
        Rules.AddExclude(Exclude);
    return Rules;
}

std::string_view BaseOf(const PageContents& Read) {
    return Read.BaseHref ? std::string_view(*Read.BaseHref) : std::string_view();
}

} // namespace

ExternalLinks::ExternalLinks(ExternalSettings Settings, const net::SiteUrls* SiteRoots)
    : TimeoutSeconds(Settings.Checker.TimeoutSeconds), Site(SiteRoots), Rules(MakeRules(Settings)) {
    Settings.Checker.ExtractIds = [](std::string_view Body) { return AnchorsOfHtml(Body); };
    Requests = std::make_unique<net::HttpChecker>(std::move(Settings.Checker));
}

ExternalLinks::~ExternalLinks() = default;

void ExternalLinks::CollectPage(const std::string& Path, const PageContents& Read) {
    if (!Read.Read)
        return;
    const std::string_view Base = BaseOf(Read);
    for (const PageContents::Found& Found : Read.Links) {
        if (Found.Use == LinkUse::Local)
            continue;
        if (!Found.Srcset) {
            CollectOne(Path, Base, Found.Value, Found.Line);
            continue;
        }
        for (const std::string_view Url : SrcsetUrls(Found.Value))
            CollectOne(Path, Base, Url, Found.Line);
    }
}

// A link waits as a record: Path, Line and Reference as its finding will have them, Target the
// URL asked (empty for one that does not parse), Message its fragment, Count 1 when it has one.
void ExternalLinks::CollectOne(std::string_view Page, std::string_view Base, std::string_view Href,
                               std::int64_t Line) {
    if (!net::IsRequestedScheme(Href) && Base.empty())
        return; // a local link: the cheap test first, for the many of them
    const Asked* Seen = AskedFor(Base, Href);
    if (Seen == nullptr)
        return;
    Record Link;
    Link.Path = Page;
    Link.Line = Line;
    Link.Reference = Href;
    Link.Target = Seen->Url;
    Link.Message = Seen->Fragment;
    Link.Count = Seen->HasFragment ? 1 : 0;
    Waiting.Push(Link);
}

// A site names the same links on page after page (its menus, its footer): each is resolved,
// remapped and submitted once while it is remembered.
const ExternalLinks::Asked* ExternalLinks::AskedFor(std::string_view Base, std::string_view Href) {
    std::string Key;
    Key.reserve(Base.size() + 1 + Href.size());
    Key.append(Base).append(1, '\0').append(Href);
    if (const auto Known = Resolved.find(Key); Known != Resolved.end())
        return Known->second ? &*Known->second : nullptr;
    if (Resolved.size() >= RememberedLinks)
        Resolved.clear();
    std::optional<Asked>& Made = Resolved[std::move(Key)];
    const net::ResolvedLink Link = net::ResolveLink(Base, Href);
    if (Link.Kind == net::LinkKind::NotRequested)
        return nullptr;
    if (Link.Kind == net::LinkKind::Requested) {
        if (Site != nullptr && Site->PathBelowSite(Link.Url))
            return nullptr; // the local link check takes it
        const std::string Remapped = Rules.Remap(Link.Url);
        if (Rules.Excluded(Remapped))
            return nullptr;
        Made.emplace();
        if (std::optional<net::NormalUrl> Normal = net::NormaliseUrl(Remapped)) {
            Made->Url = std::move(Normal->Url);
            Made->Fragment = std::move(Normal->Fragment);
            Made->HasFragment = Normal->HasFragment;
            Requests->Submit(Made->Url, Made->HasFragment);
        }
        return &*Made;
    }
    Made.emplace(); // a URL that does not parse: its finding says so
    return &*Made;
}

namespace {

// Turns each waiting link into its finding, if it has one, once its URL is answered.
class Judged : public ReportView {
public:
    Judged(net::HttpChecker& Checker, int Timeout, ReportView& To)
        : Requests(Checker), TimeoutSeconds(Timeout), Out(To) {
        Invalid.Reason = net::Reason::BadUrl;
        Invalid.Class = net::Verdict::Broken;
    }
    void Clear() override {}
    void Add(const Record& Link) override {
        const net::CheckResult& Result =
            Link.Target.empty() ? Invalid : Requests.Wait(std::string(Link.Target));
        const FindingRule Rule =
            ExternalRule(Result.Class, Link.Count != 0 && FragmentMissing(Result, Link.Message));
        if (Rule == FindingRule::None)
            return;
        MakeExternalFinding(Made, Rule, Link.Path, Link.Line, Link.Reference, Result,
                            TimeoutSeconds);
        Out.Add(Made.Finding);
    }

private:
    net::HttpChecker& Requests;
    int TimeoutSeconds;
    ReportView& Out;
    net::CheckResult Invalid;
    ExternalFinding Made;
};

} // namespace

void ExternalLinks::Finish(ReportView& Out) {
    Judged Findings(*Requests, TimeoutSeconds, Out);
    Waiting.Drain(Findings);
    Requests->WaitAll();
}

} // namespace tamrisk
