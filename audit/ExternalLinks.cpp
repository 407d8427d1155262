#include "audit/ExternalLinks.h"

#include "audit/ExternalFinding.h"
#include "audit/LinkTarget.h"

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
    const auto Page = static_cast<std::uint32_t>(Pages.size());
    Pages.push_back(Path);
    const std::string_view Base = BaseOf(Read);
    for (const PageContents::Found& Found : Read.Links) {
        if (Found.Use == LinkUse::Local)
            continue;
        if (!Found.Srcset) {
            CollectOne(Page, Base, Found.Value, Found.Line);
            continue;
        }
        for (const std::string_view Url : SrcsetUrls(Found.Value))
            CollectOne(Page, Base, Url, Found.Line);
    }
}

void ExternalLinks::CollectOne(std::uint32_t Page, std::string_view Base, std::string_view Href,
                               std::int64_t Line) {
    if (!net::IsRequestedScheme(Href) && Base.empty())
        return; // a local link: the cheap test first, for the many of them
    const net::ResolvedLink Resolved = net::ResolveLink(Base, Href);
    if (Resolved.Kind == net::LinkKind::NotRequested)
        return;
    Link Found{Page, Line, std::string(Href), {}, {}, false};
    if (Resolved.Kind == net::LinkKind::Requested) {
        if (Site != nullptr && Site->PathBelowSite(Resolved.Url))
            return; // the local link check takes it
        const std::string Remapped = Rules.Remap(Resolved.Url);
        if (Rules.Excluded(Remapped))
            return;
        if (std::optional<net::NormalUrl> Normal = net::NormaliseUrl(Remapped)) {
            Found.Url = std::move(Normal->Url);
            Found.Fragment = std::move(Normal->Fragment);
            Found.HasFragment = Normal->HasFragment;
            Requests->Submit(Found.Url, Found.HasFragment);
        }
    }
    Links.push_back(std::move(Found));
}

void ExternalLinks::Finish(ReportView& Out) {
    net::CheckResult Invalid;
    Invalid.Reason = net::Reason::BadUrl;
    Invalid.Class = net::Verdict::Broken;
    ExternalFinding Made;
    for (const Link& Each : Links) {
        const net::CheckResult Result = Each.Url.empty() ? Invalid : Requests->Wait(Each.Url);
        const FindingRule Rule =
            ExternalRule(Result.Class, Each.HasFragment && FragmentMissing(Result, Each.Fragment));
        if (Rule == FindingRule::None)
            continue;
        MakeExternalFinding(Made, Rule, Pages[Each.Page], Each.Line, Each.Href, Result,
                            TimeoutSeconds);
        Out.Add(Made.Finding);
    }
    Requests->WaitAll();
    Links.clear();
}

} // namespace tamrisk
