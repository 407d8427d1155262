#pragma once

#include "audit/FindingQueue.h"
#include "audit/LinkCheck.h"
#include "audit/PageLinks.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// What pages get wrong that their markup alone shows (ContentFacts, gathered as they are parsed),
// one page at a time in the caller's order, each page's findings in the order of its tags; a link
// that names a folder without its "/" is looked up as the link check looks up its target, through
// Links (its look-ups kept, nothing reported there). The site's missing icon is said once, first
// among the findings of its entry page.
class ContentCheck {
public:
    // Entry: the entry page below Root, "" for the root's index page (a folder names its index
    // page); only a page that exists by that exact name is the entry page. ReportUnreadable: a
    // page that cannot be read is said here (when no link check says so).
    ContentCheck(FindingQueue& Findings, LinkCheck& Links, const std::string& Root,
                 std::string_view Entry, const std::vector<std::string>& IndexNames,
                 bool ReportUnreadable);

    // FolderLinks: the places in Read.Links of the links to a folder without its "/", when the
    // link check has found them (LinkCheck::CheckPage); null to look them up here.
    void CheckPage(const CheckedPage& Checked, const PageContents& Read,
                   const std::vector<std::uint32_t>* FolderLinks);

private:
    void Push(FindingRule Rule, const CheckedPage& Checked, std::int64_t Line,
              std::string_view Quoted);
    bool FolderWithoutSlash(const CheckedPage& Checked, const PageContents& Read,
                            const SitePlace& Base, std::string_view Href);

    FindingQueue& Findings;
    LinkCheck& Links;
    std::string Root;
    bool ReportUnreadable;
    std::optional<std::vector<std::string>> EntryPage; // its segments below Root
    bool IconChecked = false;
    std::string Text;
};

} // namespace tamrisk
