#pragma once

#include "audit/ContentCheck.h"
#include "audit/ExternalLinks.h"
#include "audit/FindingQueue.h"
#include "audit/LinkCheck.h"
#include "audit/NameCheck.h"
#include "audit/OrphanCheck.h"
#include "audit/PageLinks.h"
#include "rtl/OrderedWindow.h"
#include "rtl/ReportView.h"

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrisk {

struct AuditSettings {
    bool Names = false;    // case collisions and names not in NFC, over the listing
    bool Links = false;    // the pages' local links, and check-list pages in another case
    bool External = false; // the pages' http(s) links
    bool Orphans = false;  // files nothing references, pages no link path reaches
    bool Content = false;  // what the pages' markup gets wrong, and the site's icon
    std::vector<std::string> Entries;  // where reachability starts, below the site; none: its index
    ExternalSettings Http;             // how they are checked
    std::vector<std::string> SiteUrls; // where the site is published: links under them are local
    std::vector<std::string> IndexNames{"index.html", "index.htm"}; // what a link to a folder opens
    unsigned Jobs = 0; // the threads the link check may start to parse on (0: the caller's alone)
};

// The name and link checks of one run. The run's report and listing records are handed to it as
// they are made (a hook, no second walk); a listed page is handed to the parsing threads when its
// line comes, and its links are checked in listing order. The findings wait until the listing has
// ended; Finish reads the check-list pages the listing did not hold, then adds the name findings
// to its view in listing order, then the link findings: check-list pages in another case first,
// then page by page (listed pages, then the other check-list pages), each in the order of its links;
// then the external links' findings in the same order; then the orphan findings in listing order;
// then the content findings page by page.
//
// Memory: the names of the folders on the listing's current path, the folders a missing target is
// looked up in (read once), the links and anchors of the pages read ahead (a fixed number) and a
// bounded cache of other pages' anchors; waiting findings spill to a temporary file (FindingQueue).
class PagePool;

class SiteAudit {
public:
    SiteAudit(const std::string& SiteDirectory, AuditSettings Settings);
    ~SiteAudit();

    void ReportLine(const Record& Line); // each record of the analysis report
    void Listed(std::string_view Path);  // each listed entry, a folder's path ending in "/"
    void Finish(ReportView& Out);
    const net::HttpChecker* Checker() const { return External ? &External->Checker() : nullptr; }
    // The orphan check, for what it could not count; null without that check.
    const OrphanCheck* Orphans() const { return Unreferenced.get(); }

private:
    using Page = CheckedPage;
    struct CheckListPage {
        std::string Path;
        bool Read = false;
    };
    using FileId = std::pair<unsigned long long, unsigned long long>;
    struct PageRead {
        Page Checked;
        PageContents Contents;
        std::string References;   // for the orphan check, worked out where the page was parsed
        std::exception_ptr Error; // of its reading
    };

    void Queue(Page Checked);
    void CheckFirst();

    AuditSettings Settings;
    std::string Root; // the listing's prefix, ending in "/" (or "" for the current folder)
    FindingQueue NameFindings;
    FindingQueue LinkFindings;
    FindingQueue ContentFindings;
    NameCheck Names;
    std::vector<CheckListPage> CheckListPages;
    std::map<FileId, std::size_t> CheckListIds;
    std::unique_ptr<PagePool> Pool;
    OrderedWindow<PageRead> InFlight; // read ahead, released in listing order
    std::optional<net::SiteUrls> Site;
    LinkCheck Links;
    std::unique_ptr<ExternalLinks> External;   // only with the check: no checker, no connection
    std::unique_ptr<OrphanCheck> Unreferenced; // only with the check
    std::unique_ptr<ContentCheck> Content;
    std::vector<std::uint32_t> FolderLinks; // of the page checked now
};

} // namespace tamrisk
