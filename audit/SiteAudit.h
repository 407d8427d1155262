#pragma once

#include "audit/FindingQueue.h"
#include "audit/FolderCache.h"
#include "audit/NameCheck.h"
#include "audit/LinkTarget.h"
#include "rtl/ReportView.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tamrisk {

struct AuditSettings {
    bool Names = false; // case collisions and names not in NFC, over the listing
    bool Links = false; // the pages' local links, and check-list pages in another case
    std::vector<std::string> IndexNames{"index.html", "index.htm"}; // what a link to a folder opens
};

// The name and link checks of one run. The run's report and listing records are handed to it as
// they are made (a hook, no second walk); a listed page is read for its links when its line comes.
// Its findings wait until the listing has ended; Finish reads the check-list pages the listing did
// not hold, then adds every finding to its view, in the order they were met.
//
// Memory: the names of the folders on the listing's current path, the folders a missing target is
// looked up in (read once), the links and anchors of the page being read and a bounded cache of
// other pages' anchors; waiting findings spill to a temporary file (FindingQueue).
class SiteAudit {
public:
    SiteAudit(const std::string& SiteDirectory, AuditSettings Settings);
    ~SiteAudit();

    void ReportLine(const Record& Line);  // each record of the analysis report
    void Listed(std::string_view Path);   // each listed entry, a folder's path ending in "/"
    void Finish(ReportView& Out);

private:
    struct Page {
        std::string Path;   // as printed
        std::string Prefix; // the folder its links start from: the site's, or its own
        SitePlace Place;    // below Prefix
    };
    struct CheckListPage {
        std::string Path;
        bool Read = false;
    };
    using FileId = std::pair<unsigned long long, unsigned long long>;

    Page PageAt(const std::string& Path) const;
    void CheckPage(const Page& Checked);
    const std::unordered_set<std::string>* AnchorsOf(const std::string& Path);
    void PushCollision(const CaseMatch& Match);

    AuditSettings Settings;
    std::string Root; // the listing's prefix, ending in "/" (or "" for the current folder)
    FindingQueue Findings;
    NameCheck Names;
    FolderCache Folders;
    std::vector<CheckListPage> CheckListPages;
    std::map<FileId, std::size_t> CheckListIds;
    std::unordered_set<std::string> CollisionsReported;
    // Other pages' anchors, most recently used first, within AnchorBudget bytes.
    std::list<std::pair<std::string, std::unordered_set<std::string>>> Anchors;
    std::unordered_map<std::string, decltype(Anchors)::iterator> AnchorIndex;
    std::size_t AnchorBytes = 0;
};

// True for a name that ends in ".html" or ".htm", in any case.
bool IsHtmlName(std::string_view Path);

} // namespace tamrisk
