#pragma once

#include "audit/PageLinks.h"
#include "net/HttpChecker.h"
#include "net/Url.h"
#include "net/UrlRules.h"
#include "rtl/ReportView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
// came in. A link under one of Site's URLs (when not null) is the local link check's, never
// requested. Throws std::invalid_argument for a remap or exclusion that is not valid.
class ExternalLinks {
public:
    ExternalLinks(ExternalSettings Settings, const net::SiteUrls* Site);
    ~ExternalLinks();

    void CollectPage(const std::string& Path, const PageContents& Read);
    void Finish(ReportView& Out);

    const net::HttpChecker& Checker() const { return *Requests; }

private:
    struct Link {
        std::uint32_t Page;
        std::int64_t Line;
        std::string Href;
        std::string Url; // the checker's key; empty for a URL that does not parse
        std::string Fragment;
        bool HasFragment = false;
    };
    void CollectOne(std::uint32_t Page, std::string_view Base, std::string_view Href,
                    std::int64_t Line);

    int TimeoutSeconds;
    const net::SiteUrls* Site;
    net::UrlRules Rules;
    std::unique_ptr<net::HttpChecker> Requests;
    std::vector<std::string> Pages;
    std::vector<Link> Links;
};

} // namespace tamrisk
