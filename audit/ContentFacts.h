#pragma once

#include "audit/TagAttributes.h"
#include "rtl/Record.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tamrisk {

// What the content check needs of a page, gathered while it is parsed (on whichever thread
// parses it): the findings its tags tell alone, and its local links, to be looked up after, in
// page order.
struct ContentFacts {
    struct Fact {
        FindingRule Rule;   // FolderLinkNoSlash: a local link, perhaps to a folder
        std::int64_t Line;  // where its tag begins
        std::string Value;  // what the finding quotes: the id, the src, the URL
        std::uint32_t Link; // FolderLinkNoSlash: its place in the page's links
    };
    std::vector<Fact> Facts;
    bool DeclaresIcon = false; // a <link> whose rel has "icon"
    std::unordered_set<std::string> Ids;

    void Element(std::string_view Name, const TagAttributes& Attributes, std::int64_t Line);
    void LocalLink(std::uint32_t Link);

private:
    void Add(FindingRule Rule, std::int64_t Line, std::string_view Value) {
        Facts.push_back({Rule, Line, std::string(Value), 0});
    }
    void LoadedOver(std::string_view Url, std::int64_t Line);

    bool BaseSeen = false;   // the first <base href>, the one that counts
    bool BaseIsHttp = false; // it is an http: URL
};

} // namespace tamrisk
