#include "audit/SiteAudit.h"

#include "audit/PageLinks.h"
#include "audit/PagePool.h"
#include "rtl/IoError.h"
#include "rtl/PrintedPath.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sys/stat.h>

namespace tamrisk {

namespace {

constexpr std::size_t AnchorBudget = 32 << 20;
// Pages read ahead of the one whose links are being checked; a fixed number, so the order of the
// findings never depends on the machine.
constexpr std::size_t ReadAhead = 32;
constexpr std::size_t TargetsKept = 1 << 16;

// At most as many threads as the run allows, and no more than parsing keeps busy.
unsigned ParseThreads(unsigned Jobs) {
    return std::min(Jobs, 16u);
}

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
      Root(SiteDirectory.empty() || SiteDirectory.back() == '/' ? SiteDirectory
                                                                : SiteDirectory + '/'),
      Names(NameFindings),
      Pool(std::make_unique<PagePool>(Settings.Links ? ParseThreads(Settings.Jobs) : 0)),
      InFlight(ReadAhead) {}

SiteAudit::~SiteAudit() {
    Pool.reset(); // its threads are through before the window they put pages in goes
}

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
        struct stat Info {};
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
    LinkFindings.Push(Finding);
}

void SiteAudit::Listed(std::string_view Path) {
    if (Settings.Names)
        Names.Listed(Path);
    if (!Settings.Links || Path.ends_with('/') || !IsHtmlName(Path))
        return;
    const std::string Listed(Path);
    if (!CheckListIds.empty()) {
        struct stat Info {};
        if (::stat(Listed.c_str(), &Info) == 0)
            if (const auto Known = CheckListIds.find({Info.st_dev, Info.st_ino});
                Known != CheckListIds.end())
                CheckListPages[Known->second].Read = true;
    }
    Queue(PageAt(Listed));
}

void SiteAudit::Queue(Page Checked) {
    while (!InFlight.HasRoom())
        CheckFirst();
    const std::size_t At = InFlight.Open();
    std::string Path = Checked.Path;
    try {
        Pool->Read(
            std::move(Path), false,
            [this, At, Checked = std::move(Checked)](PageContents Read, std::exception_ptr Error) {
                InFlight.Put(At, {Checked, std::move(Read), std::move(Error)});
            });
    } catch (...) {
        InFlight.Unopen();
        throw;
    }
}

void SiteAudit::CheckFirst() {
    PageRead Next = InFlight.Take();
    if (Next.Error)
        std::rethrow_exception(Next.Error);
    CheckPage(Next.Checked, Next.Contents);
}

void SiteAudit::Finish(ReportView& Out) {
    if (Settings.Links)
        for (CheckListPage& Left : CheckListPages)
            if (!Left.Read) {
                Left.Read = true;
                Queue(PageAt(Left.Path));
            }
    while (!InFlight.Empty())
        CheckFirst();
    NameFindings.Drain(Out);
    LinkFindings.Drain(Out);
}

void SiteAudit::PushCollision(const CaseMatch& Match) {
    // The name check reports every collision of the listing; without it the link check reports
    // those it meets, once each.
    if (Settings.Names || Match.Collision.empty() ||
        !CollisionsReported.insert(Match.Collision).second)
        return;
    const std::string Text = CollisionText(Match.CollidesWith);
    Record Finding;
    Finding.Rule = FindingRule::CaseCollision;
    Finding.PathLeads = true;
    Finding.Path = Match.Collision;
    Finding.Text = Text;
    Finding.Target = Match.CollidesWith;
    LinkFindings.Push(Finding);
}

const CaseMatch& SiteAudit::Lookup(const MatchRequest& Request) {
    // Pages link to the same few targets again and again: each is looked up once.
    Key.assign(Request.Prefix);
    for (const std::string& Segment : Request.Segments)
        Key.append(Segment).push_back('/');
    if (const auto Known = Targets.find(Key); Known != Targets.end())
        return Known->second;
    if (Targets.size() >= TargetsKept)
        Targets.clear();
    const CaseMatch& Match = Targets.emplace(Key, MatchPath(Folders, Request)).first->second;
    PushCollision(Match);
    return Match;
}

void SiteAudit::PrefetchAnchors(const Page& Checked, const PageContents& Read,
                                const SitePlace& Base) {
    // The other pages whose anchors this page's links name, as the links spell them, read side by
    // side; a target that the lookup finds elsewhere (an index page, another case) is read when met.
    Prefetched.clear();
    std::string Path;
    for (const PageContents::Found& Link : Read.Links) {
        if (Link.Srcset || Link.Value.find('#') == std::string::npos)
            continue;
        const LinkTarget Target = ResolveLink(Link.Value, Base);
        if (Target.External || !Target.HasFragment || !StaysBelowRoot(Target.Place) ||
            Target.Place.Segments == Checked.Place.Segments)
            continue;
        Path.assign(Checked.Prefix);
        for (const std::string& Segment : Target.Place.Segments)
            Path.append(Segment).push_back('/');
        if (!Target.Place.Segments.empty())
            Path.pop_back();
        if (!IsHtmlName(Path) || AnchorIndex.contains(Path) || Prefetched.contains(Path))
            continue;
        Prefetched.emplace(Path, Pool->Read(Path, true));
    }
}

const std::unordered_set<std::string>* SiteAudit::AnchorsOf(const std::string& Path) {
    if (const auto Known = AnchorIndex.find(Path); Known != AnchorIndex.end()) {
        Anchors.splice(Anchors.begin(), Anchors, Known->second);
        return &Known->second->second;
    }
    const auto Ahead = Prefetched.find(Path);
    PageContents Read =
        Ahead != Prefetched.end() ? Ahead->second.get() : ReadPageContents(Path, true);
    if (Ahead != Prefetched.end())
        Prefetched.erase(Ahead);
    if (!Read.Read)
        return nullptr;
    return Remember(Path, std::move(Read.Anchors));
}

const std::unordered_set<std::string>* SiteAudit::Remember(const std::string& Path,
                                                           std::unordered_set<std::string> Found) {
    if (const auto Known = AnchorIndex.find(Path); Known != AnchorIndex.end()) {
        Anchors.splice(Anchors.begin(), Anchors, Known->second);
        return &Known->second->second;
    }
    std::size_t Bytes = Path.size() + 64;
    for (const std::string& Name : Found)
        Bytes += Name.size() + 48;
    while (!Anchors.empty() && AnchorBytes + Bytes > AnchorBudget) {
        AnchorBytes -= Anchors.back().first.size() + 64;
        for (const std::string& Name : Anchors.back().second)
            AnchorBytes -= Name.size() + 48;
        AnchorIndex.erase(Anchors.back().first);
        Anchors.pop_back();
    }
    Anchors.emplace_front(Path, std::move(Found));
    AnchorIndex.emplace(Path, Anchors.begin());
    AnchorBytes += Bytes;
    return &Anchors.front().second;
}

void SiteAudit::CheckPage(const Page& Checked, PageContents& Read) {
    if (!Read.Read) {
        // Its links are not known: said in its own turn, so the run never passes for having
        // checked them.
        std::string Message = IoErrorMessage(Read.Error, Checked.Path);
        if (Message.ends_with('.'))
            Message.pop_back();
        const std::string Text = " - Страница не прочитана: " + Message;
        Record Finding;
        Finding.Rule = FindingRule::PageUnreadable;
        Finding.PathLeads = true;
        Finding.Path = Checked.Path;
        Finding.Text = Text;
        Finding.Message = Message;
        LinkFindings.Push(Finding);
        return;
    }
    SitePlace Base = Checked.Place;
    if (Read.BaseHref) {
        const LinkTarget Resolved = ResolveLink(*Read.BaseHref, Checked.Place);
        Base = Resolved.External ? SitePlace{true, {}} : Resolved.Place;
    }

    PrefetchAnchors(Checked, Read, Base);

    std::string Text;
    auto Report = [&](FindingRule Rule, std::int64_t Line, std::string_view Href,
                      std::string_view Message, std::string_view Actual) {
        char Digits[24];
        const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Line);
        Text.clear();
        Text.push_back(':');
        Text.append(Digits, static_cast<std::size_t>(Done.ptr - Digits));
        Text.append(" - ");
        Text.append(Message);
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
        LinkFindings.Push(Finding);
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
        if (!StaysBelowRoot(Target.Place)) {
            // Nothing outside the page's root is looked up or opened: a "%2f" is no separator.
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
        const CaseMatch& Match = Lookup(Request);
        switch (Match.What) {
        case CaseMatch::Kind::Missing:
            Report(FindingRule::BrokenLink, Line, Href, "Ссылка на несуществующий файл: ", {});
            return;
        case CaseMatch::Kind::OtherCase:
            Report(FindingRule::LinkCaseMismatch, Line, Href,
                   "Регистр букв в ссылке не совпадает с файлом: ", Match.Actual);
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

    for (const PageContents::Found& Link : Read.Links) {
        if (!Link.Srcset) {
            CheckOne(Link.Value, Link.Line);
            continue;
        }
        for (const std::string_view Url : SrcsetUrls(Link.Value))
            CheckOne(Url, Link.Line);
    }
    // Pages that link here later need not read it again for its anchors.
    Remember(Checked.Path, std::move(Read.Anchors));
    Prefetched.clear();
}

} // namespace tamrisk
