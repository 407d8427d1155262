#pragma once

#include "audit/AnchorCache.h"
#include "audit/FindingQueue.h"
#include "audit/FolderCache.h"
#include "audit/LinkTarget.h"
#include "audit/MatchPath.h"
#include "audit/PageLinks.h"
#include "net/Url.h"

#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamrisk {

class PagePool;

// A page whose links are checked.
struct CheckedPage {
    std::string Path;   // as printed
    std::string Prefix; // the folder its links start from: the site's, or its own
    SitePlace Place;    // below Prefix
};

// The page at Path on the site whose folder is Root ("" or ending in "/"): dot segments taken as
// the file system takes them; outside the site folder the page's own folder stands in for it.
CheckedPage PageAt(const std::string& Root, const std::string& Path);

// How a link's target, Segments below Prefix, is looked up: a folder (or none) names its index
// page, one of IndexNames (which must outlive the request).
MatchRequest TargetRequest(std::string_view Prefix, const std::vector<std::string>& Segments,
                           const std::vector<std::string>& IndexNames);

// The page-unreadable finding of the page at Path that could not be read for Error (an errno).
void PushUnreadable(FindingQueue& Findings, const std::string& Path, int Error);

// True for a name that ends in ".html" or ".htm", in any case.
bool IsHtmlName(std::string_view Path);

// What the links of Checked, as read into Read, resolve against: its place, or its <base href>.
SitePlace LinkBase(const CheckedPage& Checked, const PageContents& Read);

// Where Href leads on the site under Base, as the local link check takes it: a link with a scheme
// only when it names the site (Site, under the <base href> BaseHref), else nothing.
std::optional<LinkTarget> LocalTarget(std::string_view Href, const SitePlace& Base,
                                      std::string_view BaseHref, const net::SiteUrls* Site);

// Calls Each(Url) for the URL of Link, or each candidate's of a srcset.
template <typename Visit> void ForEachUrl(const PageContents::Found& Link, Visit&& Each) {
    if (!Link.Srcset) {
        Each(std::string_view(Link.Value));
        return;
    }
    for (const std::string_view Url : SrcsetUrls(Link.Value))
        Each(Url);
}

// The local links of pages, one page at a time in the caller's order, and the check-list pages
// that are missing but exist in another case. Each finding goes to Findings as it is met. A
// target is looked up once (a bounded number of them are kept); the pages a page's fragments
// name are read on Pool side by side while it is checked, and their anchors kept (AnchorCache).
// A collision met on the way is reported once, unless the name check reports every one.
class LinkCheck {
public:
    // Site, when not null, maps the links with a scheme that name the site itself (SiteLink.h).
    LinkCheck(FindingQueue& Findings, PagePool& Pool, const std::vector<std::string>& IndexNames,
              bool NamesChecked, const net::SiteUrls* Site);

    // Checks the links of Checked, as read into Read (whose anchors it then keeps). FolderLinks,
    // when not null, gets the places in Read.Links of those that name a folder without its "/".
    void CheckPage(const CheckedPage& Checked, PageContents& Read,
                   std::vector<std::uint32_t>* FolderLinks = nullptr);

    // A check-list page reported missing at Path: a finding when it exists in another case.
    void CheckMissingPage(std::string_view Path, const std::string& Root);

    // The site URLs it maps links with a scheme under, or null.
    const net::SiteUrls* SiteRoots() const { return Site; }
    // Where Segments below Prefix lead (a folder to its index page), as the links' targets are
    // looked up, once each. The match holds until the next look-up.
    const CaseMatch& LookUpTarget(const std::string& Prefix,
                                  const std::vector<std::string>& Segments);

private:
    const CaseMatch& Lookup(const MatchRequest& Request);
    void PrefetchAnchors(const CheckedPage& Checked, const PageContents& Read,
                         const SitePlace& Base);
    const AnchorCache::Anchors* AnchorsOf(const std::string& Path);
    void PushCollision(const CaseMatch& Match);

    FindingQueue& Findings;
    PagePool& Pool;
    const std::vector<std::string>& IndexNames; // what a link to a folder opens
    bool NamesChecked;
    const net::SiteUrls* Site;
    FolderCache Folders;
    AnchorCache Anchors;
    std::unordered_set<std::string> CollisionsReported;
    std::unordered_map<std::string, CaseMatch> Targets; // link targets looked up, a bounded number
    std::string Key;
    std::unordered_map<std::string, std::future<PageContents>>
        Prefetched; // anchors for the page checked now
};

} // namespace tamrisk
