#pragma once

#include "audit/LinkCheck.h"
#include "audit/PageLinks.h"
#include "audit/PathTable.h"
#include "net/Url.h"
#include "rtl/ReportView.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// The files of the site that nothing references, and the pages no chain of links reaches from an
// entry. It is told every listed file and every page's references as the link check reads them;
// the style sheets and a root sitemap.xml are read at the end, when every file is known, and the
// findings made in listing order.
//
// A reference is resolved as the link check resolves it (case-exact, a folder by its index names),
// against the listing: what the listing holds is what the site ships. Memory: the paths in one
// table (PathTable), a byte of marks and two numbers per path, four bytes per distinct reference
// of a page or style sheet.
class OrphanCheck {
public:
    // Root: the listing's prefix ("" or ending in "/"). Entries: paths below it where reachability
    // starts; none means the root's index page.
    OrphanCheck(std::string Root, const std::vector<std::string>& IndexNames,
                const std::vector<std::string>& Entries, const net::SiteUrls* Site);

    void Listed(std::string_view Path); // a listed file (no folder), as the listing gives it
    // What the page references, worked out on the thread that parsed it (this is all it reads),
    // and then handed to Page in listing order.
    std::string References(const CheckedPage& Checked, const PageContents& Read) const;
    void Page(std::string_view Named);
    void Finish(ReportView& Out);

    // The <loc>s of the root sitemap.xml that are URLs while no site URL is known: not counted.
    std::size_t SitemapUrlsSkipped() const { return UrlsSkipped; }
    std::string SitemapPath() const { return Root + "sitemap.xml"; }
    // After Finish: the entries that name no listed file, as the run prints them (Root itself
    // when no --entry was given and the site has no index page). Nothing is reached from them.
    const std::vector<std::string>& EntriesNotFound() const { return NotFound; }

private:
    enum Mark : std::uint8_t {
        IsListed = 1,
        IsHtml = 2,
        IsCss = 4,
        IsEntry = 8,
        IsReferenced = 16,
        IsReached = 32,
    };

    std::uint32_t Node(std::string_view Path);
    // Appends the path below the site that Href (under Base) names, and a NUL; nothing for a link
    // off the site.
    void AppendTarget(std::string& Out, std::string_view Href, const SitePlace& Base,
                      std::string_view BaseHref) const;
    // A page or style sheet: its path, then those it references, each ended by a NUL.
    void AddSource(std::string_view Named);
    void ReadStyleSheet(std::uint32_t Id);
    void ReadSitemap();
    std::uint32_t Resolve(std::uint32_t Id) const;

    std::string Root;
    const std::vector<std::string>& IndexNames;
    const net::SiteUrls* Site;
    PathTable Paths;
    std::vector<std::uint8_t> Marks;
    std::vector<std::uint32_t> Order;  // the listed files, in listing order
    std::vector<std::uint32_t> Starts; // the entry paths given, or the root
    std::vector<std::string> NotFound;
    std::vector<std::uint32_t> SourceNode; // the pages and style sheets read, in turn
    std::vector<std::uint32_t> EdgeStart;  // where each one's references begin in Edges
    std::vector<std::uint32_t> Edges;
    std::size_t UrlsSkipped = 0;
};

} // namespace tamrisk
