#pragma once

#include "audit/FindingQueue.h"
#include "audit/PageLinks.h"
#include "net/HttpChecker.h"
#include "net/Url.h"
#include "net/UrlRules.h"
#include "rtl/ReportView.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamrisk {

struct ExternalSettings {
    net::CheckerOptions Checker;       // its ExtractIds is set here
    std::vector<std::string> Remaps;   // "REGEX REPLACEMENT", the first that matches wins
    std::vector<std::string> Excludes; // URLs never requested, after the remaps
};

// The http(s) links of the pages, in the caller's page order: each page's links are handed to one
// checker as the page is read, so the requests run while the listing goes on; their findings wait
// for Finish, which adds them page by page, in the order of the links, whatever order the answers
// came in. Memory holds the distinct URLs, not the links. A link under one of Site's URLs (when
// not null) is the local link check's, never requested. Throws std::invalid_argument for a remap or exclusion that is not valid.
class ExternalLinks {
public:
    ExternalLinks(ExternalSettings Settings, const net::SiteUrls* Site);
    ~ExternalLinks();

    void CollectPage(const std::string& Path, const PageContents& Read);
    void Finish(ReportView& Out);

    const net::HttpChecker& Checker() const { return *Requests; }

private:
    // What a link asks for: Url empty when it does not parse.
    struct Asked {
        std::string Url;
        std::string Fragment;
        bool HasFragment = false;
    };
    static constexpr std::size_t RememberedLinks = 16384;

    void CollectOne(std::string_view Page, std::string_view Base, std::string_view Href,
                    std::int64_t Line);
    // Null for a link that is not requested (another scheme, the site's own, excluded).
    const Asked* AskedFor(std::string_view Base, std::string_view Href);

    int TimeoutSeconds;
    const net::SiteUrls* Site;
    net::UrlRules Rules;
    std::unique_ptr<net::HttpChecker> Requests;
    // The links waiting for their answers, in page order; past a few MB on disk, as findings wait.
    FindingQueue Waiting;
    // Base and link, split by a NUL, to what they ask for (none when not requested).
    std::unordered_map<std::string, std::optional<Asked>> Resolved;
};

} // namespace tamrisk
