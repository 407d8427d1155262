#include "audit/SiteAudit.h"

#include "audit/PageLinks.h"
#include "rtl/PrintedPath.h"

#include <charconv>
#include <optional>
#include <sys/stat.h>

namespace tamrisk {

namespace {

constexpr std::size_t AnchorBudget = 32 << 20;

bool EndsWithNoCase(std::string_view Text, std::string_view Tail) {
    if (Text.size() < Tail.size())
        return false;
    Text = Text.substr(Text.size() - Tail.size());
    for (std::size_t I = 0; I < Tail.size(); ++I) {
        char C = Text[I];
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C + 32);
        if (C != Tail[I])
            return false;
    }
    return true;
}

struct FoundLink {
    std::int64_t Line;
    std::string Value;
    bool Srcset;
};

// One page's links, base and anchors, as the parser met them.
class Collector : public PageEvents {
public:
    void Link(std::string_view Value, std::int64_t Line, bool Srcset) override {
        Links.push_back({Line, std::string(Value), Srcset});
    }
    void Anchor(std::string_view Name) override { Anchors.emplace(Name); }
    void Base(std::string_view Href, std::int64_t) override { BaseHref.emplace(Href); }

    std::vector<FoundLink> Links;
    std::unordered_set<std::string> Anchors;
    std::optional<std::string> BaseHref;
};

bool HasAnchor(const std::unordered_set<std::string>& Anchors, const std::string& Fragment) {
    // Empty and "top" scroll to the top of any page; a fragment also matches percent-decoded.
    if (Fragment.empty() || (Fragment.size() == 3 && EndsWithNoCase(Fragment, "top")))
        return true;
    return Anchors.contains(Fragment) || Anchors.contains(PercentDecode(Fragment));
}

} // namespace

bool IsHtmlName(std::string_view Path) {
    return EndsWithNoCase(Path, ".html") || EndsWithNoCase(Path, ".htm");
}

SiteAudit::SiteAudit(const std::string& SiteDirectory, AuditSettings Chosen)
    : Settings(std::move(Chosen)),
      Root(SiteDirectory.empty() || SiteDirectory.back() == '/' ? SiteDirectory : SiteDirectory + '/'),
      Names(Findings) {}

SiteAudit::~SiteAudit() = default;

SiteAudit::Page SiteAudit::PageAt(const std::string& Path) const {
    Page Found{Path, Root, {}};
    if (Path.starts_with(Root)) {
        // Dot segments as the file system takes them; a page above the site folder is outside it.
        std::string_view Rest = std::string_view(Path).substr(Root.size());
        bool Outside = false;
        for (;;) {
            const std::size_t Slash = Rest.find('/');
            const std::string_view Segment = Rest.substr(0, Slash);
            if (Segment == "..") {
                if (Found.Place.Segments.empty())
                    Outside = true;
                else
                    Found.Place.Segments.pop_back();
            } else if (Segment != "." && !Segment.empty()) {
                Found.Place.Segments.emplace_back(Segment);
            }
            if (Slash == std::string_view::npos)
                break;
            Rest.remove_prefix(Slash + 1);
        }
        if (!Outside)
            return Found;
    }
    // Outside the site folder the page's own folder stands in for it.
    const std::size_t Slash = Path.rfind('/');
    Found.Prefix = Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
    Found.Place.Segments = {Path.substr(Found.Prefix.size())};
    return Found;
}

void SiteAudit::ReportLine(const Record& Line) {
    if (!Settings.Links)
        return;
    if (Line.Type == RecordType::Page) {
        struct stat Info{};
        if (::stat(std::string(Line.Path).c_str(), &Info) != 0 || !S_ISREG(Info.st_mode))
            return;
        const FileId Id{Info.st_dev, Info.st_ino};
        if (CheckListIds.try_emplace(Id, CheckListPages.size()).second)
            CheckListPages.push_back({std::string(Line.Path)});
        return;
    }
    if (Line.Rule != FindingRule::MissingPage || Line.Path.find('\0') != std::string_view::npos)
        return;
    // The components below the site folder, or all of them for a page outside it.
    const std::string Path(Line.Path);
    MatchRequest Request;
    std::string_view Rest = Path;
    if (Path.starts_with(Root)) {
        Request.Prefix = Root;
        Rest.remove_prefix(Root.size());
    } else if (Path.starts_with('/')) {
        Request.Prefix = "/";
        Rest.remove_prefix(1);
    }
    for (;;) {
        const std::size_t Slash = Rest.find('/');
        if (const std::string_view Segment = Rest.substr(0, Slash); !Segment.empty())
            Request.Segments.emplace_back(Segment);
        if (Slash == std::string_view::npos)
            break;
        Rest.remove_prefix(Slash + 1);
    }
    const CaseMatch Match = MatchPath(Folders, Request);
    PushCollision(Match);
    if (Match.What != CaseMatch::Kind::OtherCase)
        return;
    std::string Text = " - Файл есть только с другим регистром букв: ";
    AppendPrintedPath(Text, Match.Actual);
    Record Finding;
    Finding.Rule = FindingRule::PageCaseMismatch;
    Finding.PathLeads = true;
    Finding.Path = Line.Path;
    Finding.Text = Text;
    Finding.Target = Match.Actual;
    Findings.Push(Finding);
}

void SiteAudit::Listed(std::string_view Path) {
    if (Settings.Names)
        Names.Listed(Path);
    if (!Settings.Links || Path.ends_with('/') || !IsHtmlName(Path))
        return;
    const std::string Listed(Path);
    if (!CheckListIds.empty()) {
        struct stat Info{};
        if (::stat(Listed.c_str(), &Info) == 0)
            if (const auto Known = CheckListIds.find({Info.st_dev, Info.st_ino}); Known != CheckListIds.end())
                CheckListPages[Known->second].Read = true;
    }
    CheckPage(PageAt(Listed));
}

void SiteAudit::Finish(ReportView& Out) {
    if (Settings.Links)
        for (CheckListPage& Left : CheckListPages)
            if (!Left.Read) {
                Left.Read = true;
                CheckPage(PageAt(Left.Path));
            }
    Findings.Drain(Out);
}

void SiteAudit::PushCollision(const CaseMatch& Match) {
    // The name check reports every collision of the listing; without it the link check reports
    // those it meets, once each.
    if (Settings.Names || Match.Collision.empty() || !CollisionsReported.insert(Match.Collision).second)
        return;
    const std::string Text = CollisionText(Match.CollidesWith);
    Record Finding;
    Finding.Rule = FindingRule::CaseCollision;
    Finding.PathLeads = true;
    Finding.Path = Match.Collision;
    Finding.Text = Text;
    Finding.Target = Match.CollidesWith;
    Findings.Push(Finding);
}

const std::unordered_set<std::string>* SiteAudit::AnchorsOf(const std::string& Path) {
    if (const auto Known = AnchorIndex.find(Path); Known != AnchorIndex.end()) {
        Anchors.splice(Anchors.begin(), Anchors, Known->second);
        return &Known->second->second;
    }
    Collector Read;
    if (!ReadPageLinks(Path, Read, true))
        return nullptr;
    std::size_t Bytes = Path.size() + 64;
    for (const std::string& Name : Read.Anchors)
        Bytes += Name.size() + 48;
    while (!Anchors.empty() && AnchorBytes + Bytes > AnchorBudget) {
        AnchorBytes -= Anchors.back().first.size() + 64;
        for (const std::string& Name : Anchors.back().second)
            AnchorBytes -= Name.size() + 48;
        AnchorIndex.erase(Anchors.back().first);
        Anchors.pop_back();
    }
    Anchors.emplace_front(Path, std::move(Read.Anchors));
    AnchorIndex.emplace(Path, Anchors.begin());
    AnchorBytes += Bytes;
    return &Anchors.front().second;
}

void SiteAudit::CheckPage(const Page& Checked) {
    Collector Read;
    if (!ReadPageLinks(Checked.Path, Read, false))
        return; // a page the audit cannot read has no links to report
    SitePlace Base = Checked.Place;
    if (Read.BaseHref) {
        const LinkTarget Resolved = ResolveLink(*Read.BaseHref, Checked.Place);
        Base = Resolved.External ? SitePlace{true, {}} : Resolved.Place;
    }

    std::string Text;
    auto Report = [&](FindingRule Rule, std::int64_t Line, std::string_view Href, std::string_view Message,
                      std::string_view Actual) {
        char Digits[24];
        const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Line);
        Text.assign(":").append(Digits, Done.ptr).append(" - ").append(Message);
        AppendPrintedPath(Text, Href);
        if (!Actual.empty()) {
            Text.append(" -> ");
            AppendPrintedPath(Text, Actual);
        }
        Record Finding;
        Finding.Rule = Rule;
        Finding.PathLeads = true;
        Finding.Path = Checked.Path;
        Finding.Text = Text;
        Finding.Line = Line;
        Finding.Reference = Href;
        Finding.Target = Actual;
        Findings.Push(Finding);
    };

    auto CheckOne = [&](std::string_view Href, std::int64_t Line) {
        const LinkTarget Target = ResolveLink(Href, Base);
        if (Target.External)
            return;
        const std::vector<std::string>& Segments = Target.Place.Segments;
        if (Segments == Checked.Place.Segments) {
            if (Target.HasFragment && !HasAnchor(Read.Anchors, Target.Fragment))
                Report(FindingRule::BrokenFragment, Line, Href, "Нет такого якоря: ", {});
            return;
        }
        for (const std::string& Segment : Segments)
            if (Segment.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
                Report(FindingRule::BrokenLink, Line, Href, "Ссылка на несуществующий файл: ", {});
                return;
            }
        MatchRequest Request;
        Request.Prefix = Checked.Prefix;
        Request.Segments = Segments;
        Request.Index = !Segments.empty() && Segments.back().empty();
        Request.FolderMeansIndex = true;
        Request.IndexNames = &Settings.IndexNames;
        if (Segments.empty()) {
            Request.Segments.emplace_back();
            Request.Index = true;
        }
        const CaseMatch Match = MatchPath(Folders, Request);
        PushCollision(Match);
        switch (Match.What) {
        case CaseMatch::Kind::Missing:
            Report(FindingRule::BrokenLink, Line, Href, "Ссылка на несуществующий файл: ", {});
            return;
        case CaseMatch::Kind::OtherCase:
            Report(FindingRule::LinkCaseMismatch, Line, Href, "Регистр букв в ссылке не совпадает с файлом: ",
                   Match.Actual);
            return;
        case CaseMatch::Kind::Exact:
            break;
        }
        if (!Target.HasFragment || !IsHtmlName(Match.Actual))
            return;
        const std::unordered_set<std::string>* Known =
            Match.Actual == Checked.Path ? &Read.Anchors : AnchorsOf(Match.Actual);
        if (Known != nullptr && !HasAnchor(*Known, Target.Fragment))
            Report(FindingRule::BrokenFragment, Line, Href, "Нет такого якоря: ", {});
    };

    for (const FoundLink& Link : Read.Links) {
        if (!Link.Srcset) {
            CheckOne(Link.Value, Link.Line);
            continue;
        }
        for (const std::string_view Url : SrcsetUrls(Link.Value))
            CheckOne(Url, Link.Line);
    }
}

} // namespace tamrisk
