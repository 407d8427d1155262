/*
 * Checks the local links of pages against the file system and queues a finding for a missing file,
 * a spelling in another letter case or a missing anchor. CheckPage resolves each link from the
 * page's base, finds its target through Lookup, and then tests the fragment against the anchors of
 * the page itself or of the target. Looked-up targets and anchors are kept from page to page,
 * while Prefetched serves one page only. Places are compared as lists of segments below a prefix,
 * the form PageAt gives a page's path.
 */
#include "audit/LinkCheck.h"

#include "audit/AsciiCase.h"
#include "audit/FindingText.h"
#include "audit/NameCheck.h"
#include "audit/PagePool.h"
#include "audit/PathSegments.h"
#include "audit/SiteLink.h"
#include "rtl/IoError.h"
#include "rtl/PercentDecode.h"
#include "rtl/PrintedPath.h"

namespace tamrisk {

namespace {

// Once this many targets are held, 65536, Lookup empties the map and starts again.
constexpr std::size_t TargetsKept = 1 << 16;

bool HasAnchor(const AnchorCache::Anchors& Anchors, const std::string& Fragment) {
    // Empty and "top" scroll to the top of any page; a fragment also matches percent-decoded.
    if (Fragment.empty() || EqualsNoCase(Fragment, "top"))
        return true;
    // "#a%20b" is satisfied by an anchor spelt "a%20b" as well as by one spelt "a b".
    return Anchors.contains(Fragment) || Anchors.contains(PercentDecode(Fragment));
}

} // namespace

bool IsHtmlName(std::string_view Path) {
    return EndsWithNoCase(Path, ".html") || EndsWithNoCase(Path, ".htm");
}

SitePlace LinkBase(const CheckedPage& Checked, const PageContents& Read) {
    if (!Read.BaseHref)
        return Checked.Place;
    // The base is itself a link, resolved from the page's own place. If it leads off the site, the
    // page's place must not stand in for it, so a place without segments is returned instead.
    const LinkTarget Resolved = ResolveLink(*Read.BaseHref, Checked.Place);
    return Resolved.External ? SitePlace{true, {}} : Resolved.Place;
}

std::optional<LinkTarget> LocalTarget(std::string_view Href, const SitePlace& Base,
                                      std::string_view BaseHref, const net::SiteUrls* Site) {
    LinkTarget Target = ResolveLink(Href, Base);
    if (!Target.External)
        return Target;
    // An external target can still be a local file when it lies under one of the site's URLs;
    // without such URLs nothing external is checked here, and nullopt makes CheckOne pass over the
    // link.
    if (Site == nullptr)
        return std::nullopt;
    return SiteLinkTarget(*Site, BaseHref, Href);
}

CheckedPage PageAt(const std::string& Root, const std::string& Path) {
    // With Root "site/", the path "site/a/./b/../c.html" keeps the prefix "site/" and gets the
    // segments "a" and "c.html".
    CheckedPage Found{Path, Root, {}};
    if (Path.starts_with(Root)) {
        // Dot segments as the file system takes them; a page above the site folder is outside it.
        std::string_view Rest = std::string_view(Path).substr(Root.size());
        // Once set it stays set: a path that climbs above Root and comes back still counts as
        // outside.
        bool Outside = false;
        ForEachSegment(Rest, [&](std::string_view Segment, bool) {
            if (Segment == "..") {
                if (Found.Place.Segments.empty())
                    Outside = true;
                else
                    Found.Place.Segments.pop_back();
            } else if (Segment != "." && !Segment.empty()) {
                Found.Place.Segments.emplace_back(Segment);
            }
        });
        if (!Outside)
            return Found;
    }
    // Outside the site folder the page's own folder stands in for it.
    const std::size_t Slash = Path.rfind('/');
    // With Root "site/", the path "notes/x.html" gets the prefix "notes/" and the single segment
    // "x.html"; a bare "x.html" gets an empty prefix. The assignment below also replaces any
    // segments gathered before the path proved to be outside.
    Found.Prefix = Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
    Found.Place.Segments = {Path.substr(Found.Prefix.size())};
    return Found;
}

LinkCheck::LinkCheck(FindingQueue& Found, PagePool& Readers,
                     const std::vector<std::string>& FolderIndexNames, bool NamesReported,
                     const net::SiteUrls* SiteRoots)
    : Findings(Found), Pool(Readers), IndexNames(FolderIndexNames), NamesChecked(NamesReported),
      Site(SiteRoots) {}

void LinkCheck::CheckMissingPage(std::string_view Missing, const std::string& Root) {
    // The components below the site folder, or all of them for a page outside it.
    const std::string Path(Missing);
    MatchRequest Request;
    std::string_view Rest = Path;
    if (Path.starts_with(Root)) {
        Request.Prefix = Root;
        Rest.remove_prefix(Root.size());
    } else if (Path.starts_with('/')) {
        // The leading "/" moves into the prefix, so that the match starts at the root folder and
        // not at the current one.
        Request.Prefix = "/";
        Rest.remove_prefix(1);
    }
    ForEachSegment(Rest, [&Request](std::string_view Segment, bool) {
        if (!Segment.empty())
            Request.Segments.emplace_back(Segment);
    });
    const CaseMatch Match = MatchPath(Folders, Request);
    // Pushed whatever the match turns out to be, so it comes before the return below.
    PushCollision(Match);
    if (Match.What != CaseMatch::Kind::OtherCase)
        return;
    std::string Text = " - Файл есть только с другим регистром букв: ";
    AppendPrintedPath(Text, Match.Actual);
    Record Finding;
    Finding.Rule = FindingRule::PageCaseMismatch;
    Finding.PathLeads = true;
    Finding.Path = Missing;
    Finding.Text = Text;
    Finding.Target = Match.Actual;
    // Push encodes the finding at once, so its views into the local Text and Match need not
    // outlive this call.
    Findings.Push(Finding);
}

void LinkCheck::PushCollision(const CaseMatch& Match) {
    // The name check reports every collision of the listing; without it the link check reports
    // those it meets, once each.
    if (NamesChecked || Match.Collision.empty() ||
        !CollisionsReported.insert(Match.Collision).second)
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

// The reference points into Targets, which a later call may empty: use it before the next Lookup.
const CaseMatch& LinkCheck::Lookup(const MatchRequest& Request) {
    // Pages link to the same few targets again and again: each is looked up once. No segment
    // holds a "/" (StaysBelowRoot), so the joined path tells requests apart.
    Key.assign(Request.Prefix);
    AppendSegments(Key, Request.Segments);
    if (const auto Known = Targets.find(Key); Known != Targets.end())
        return Known->second;
    // Losing the entries costs only repeated matching; CollisionsReported is a separate set, so a
    // collision met again is still reported once.
    if (Targets.size() >= TargetsKept)
        Targets.clear();
    const CaseMatch& Match = Targets.emplace(Key, MatchPath(Folders, Request)).first->second;
    PushCollision(Match);
    return Match;
}

void LinkCheck::PrefetchAnchors(const CheckedPage& Checked, const PageContents& Read,
                                const SitePlace& Base) {
    // The other pages whose anchors this page's links name, as the links spell them, read side by
    // side; a target that the lookup finds elsewhere (an index page, another case) is read when met.
    Prefetched.clear();
    std::string Path;
    for (const PageContents::Found& Link : Read.Links) {
        // A srcset value lists several URLs and cannot be resolved as one link.
        if (Link.Srcset || Link.Value.find('#') == std::string::npos)
            continue;
        const LinkTarget Target = ResolveLink(Link.Value, Base);
        // The page's own anchors are already in Read, and a target outside the root must not be
        // opened. A link written with the site's full URL is skipped as external too, and
        // AnchorsOf reads its page when it is met.
        if (Target.External || !Target.HasFragment || !StaysBelowRoot(Target.Place) ||
            Target.Place.Segments == Checked.Place.Segments)
            continue;
        Path.assign(Checked.Prefix);
        AppendSegments(Path, Target.Place.Segments);
        if (!IsHtmlName(Path) || Anchors.Contains(Path) || Prefetched.contains(Path))
            continue;
        // Contains and the test of Prefetched above keep a page from being read twice, however
        // many of the links name it.
        Prefetched.emplace(Path, Pool.Read(Path, true));
    }
}

const AnchorCache::Anchors* LinkCheck::AnchorsOf(const std::string& Path) {
    // Tries the cheapest source first: the cache, then the read started by PrefetchAnchors, and
    // last a read on the spot.
    if (const AnchorCache::Anchors* Known = Anchors.Find(Path))
        return Known;
    const auto Ahead = Prefetched.find(Path);
    // get() waits if the pool has not finished this page yet.
    PageContents Read =
        Ahead != Prefetched.end() ? Ahead->second.get() : ReadPageContents(Path, true);
    if (Ahead != Prefetched.end())
        Prefetched.erase(Ahead);
    // Null means that the anchors are unknown, not that there are none, so CheckOne reports no
    // broken fragment for it.
    if (!Read.Read)
        return nullptr;
    return Anchors.Remember(Path, std::move(Read.Anchors));
}

MatchRequest TargetRequest(std::string_view Prefix, const std::vector<std::string>& Segments,
                           const std::vector<std::string>& IndexNames) {
    MatchRequest Request;
    Request.Prefix = Prefix;
    Request.Segments = Segments;
    // A link that ends in "/" has an empty last segment: "docs/" is "docs" and "", and asks for
    // the folder's index page.
    Request.Index = !Segments.empty() && Segments.back().empty();
    Request.FolderMeansIndex = true;
    // Only the address is kept, so the caller's list must outlive the request.
    Request.IndexNames = &IndexNames;
    // No segments at all means the prefix folder itself; it gets the same empty last segment that
    // a trailing "/" would give.
    if (Segments.empty()) {
        Request.Segments.emplace_back();
        Request.Index = true;
    }
    return Request;
}

const CaseMatch& LinkCheck::LookUpTarget(const std::string& Prefix,
                                         const std::vector<std::string>& Segments) {
    return Lookup(TargetRequest(Prefix, Segments, IndexNames));
}

void PushUnreadable(FindingQueue& Findings, const std::string& Path, int Error) {
    // Its links are not known: said in its own turn, so the run never passes for having
    // checked them.
    std::string Message = IoErrorMessage(Error, Path);
    if (Message.ends_with('.'))
        Message.pop_back();
    const std::string Text = " - Страница не прочитана: " + Message;
    Record Finding;
    Finding.Rule = FindingRule::PageUnreadable;
    Finding.PathLeads = true;
    Finding.Path = Path;
    Finding.Text = Text;
    Finding.Message = Message;
    Findings.Push(Finding);
}

// Read is used up: its anchors are moved out at the end, so the caller must not rely on them
// afterwards. For a page that was read, FolderLinks, if given, receives the positions in
// Read.Links of the links that name a folder without its "/".
void LinkCheck::CheckPage(const CheckedPage& Checked, PageContents& Read,
                          std::vector<std::uint32_t>* FolderLinks) {
    if (!Read.Read) {
        PushUnreadable(Findings, Checked.Path, Read.Error);
        return;
    }
    const SitePlace Base = LinkBase(Checked, Read);

    PrefetchAnchors(Checked, Read, Base);

    std::string Text;
    auto Report = [&](FindingRule Rule, std::int64_t Line, std::string_view Href,
                      std::string_view Message, std::string_view Actual) {
        SetLineFindingText(Text, Line, Message, Href);
        // For a link in the wrong case the line ends with the real spelling, as in "Img/a.png ->
        // img/a.png".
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

    bool NamedFolder = false; // by the link CheckOne checked last, without its "/"
    auto CheckOne = [&](std::string_view Href, std::int64_t Line) {
        // Reset first because most paths below return early, and the loop would otherwise see the
        // answer for an earlier link.
        NamedFolder = false;
        const std::optional<LinkTarget> Found =
            LocalTarget(Href, Base, Read.BaseHref.value_or(""), Site);
        if (!Found)
            return;
        const LinkTarget& Target = *Found;
        const std::vector<std::string>& Segments = Target.Place.Segments;
        // A link to the page itself needs no lookup: the page has been read, so only its fragment
        // can be wrong.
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
        // Match points into Targets; nothing from here to its last use calls Lookup again, and
        // that must stay so.
        const CaseMatch& Match = LookUpTarget(Checked.Prefix, Segments);
        switch (Match.What) {
        case CaseMatch::Kind::Missing:
            Report(FindingRule::BrokenLink, Line, Href, "Ссылка на несуществующий файл: ", {});
            return;
        // One finding is enough for the link, so its fragment is not tested as well.
        case CaseMatch::Kind::OtherCase:
            Report(FindingRule::LinkCaseMismatch, Line, Href,
                   "Регистр букв в ссылке не совпадает с файлом: ", Match.Actual);
            return;
        case CaseMatch::Kind::Exact:
            break;
        }
        NamedFolder = Match.Folder;
        // Only HTML files are read for anchors, so "a.pdf#page=2" passes once the file exists.
        if (!Target.HasFragment || !IsHtmlName(Match.Actual))
            return;
        // The page can come up here under another spelling, such as its folder's name. Its anchors
        // are still in Read and go to the cache only after the loop.
        const AnchorCache::Anchors* Known =
            Match.Actual == Checked.Path ? &Read.Anchors : AnchorsOf(Match.Actual);
        if (Known != nullptr && !HasAnchor(*Known, Target.Fragment))
            Report(FindingRule::BrokenFragment, Line, Href, "Нет такого якоря: ", {});
    };

    if (FolderLinks != nullptr)
        FolderLinks->clear();
    for (std::uint32_t At = 0; At < Read.Links.size(); ++At) {
        const PageContents::Found& Link = Read.Links[At];
        ForEachUrl(Link, [&](std::string_view Url) { CheckOne(Url, Link.Line); });
        // NamedFolder speaks of the last URL checked, which says too little about a srcset with
        // several.
        if (!Link.Srcset && NamedFolder && FolderLinks != nullptr)
            FolderLinks->push_back(At);
    }
    // Pages that link here later need not read it again for its anchors.
    Anchors.Remember(Checked.Path, std::move(Read.Anchors));
    // Drops the reads that no link took up, such as those of targets found under another name.
    Prefetched.clear();
}

} // namespace tamrisk
