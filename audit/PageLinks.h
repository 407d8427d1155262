#pragma once

#include "audit/ContentFacts.h"
#include "audit/TagAttributes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tamrisk {

// Which check a link is for: a <link> that names only an origin (preconnect, dns-prefetch) is
// never requested.
enum class LinkUse : std::uint8_t { Both, Local };

// What a page holds for the link check, as the HTML parser reads it.
class PageEvents {
public:
    virtual ~PageEvents() = default;
    // A link attribute's value (character references decoded; for srcset the whole value) and the
    // line the parser was on at its tag (from 1). Srcset tells the caller to split the value.
    virtual void Link(std::string_view Value, std::int64_t Line, bool Srcset, LinkUse Use) = 0;
    // An id of any element, or the name of an <a>.
    virtual void Anchor(std::string_view Name) = 0;
    // The first <base href>.
    virtual void Base(std::string_view Href, std::int64_t Line) = 0;
    // Style sheet text: a <style> element's (Line its tag's) or a style attribute's. Told only
    // when ReadsStyles says so, so a reader that wants none pays nothing for them.
    virtual bool ReadsStyles() const { return false; }
    virtual void Style(std::string_view /*Css*/, std::int64_t /*Line*/) {}
    // Whether Element is wanted, asked once before the page is read: without it the parser does
    // nothing more at a tag.
    virtual bool WantsElements() const { return false; }
    // Each start tag of the page that has attributes, and every <img>, with the line it begins on;
    // told before the tag's links and anchors.
    virtual void Element(std::string_view /*Name*/, const TagAttributes& /*Attributes*/,
                         std::int64_t /*Line*/) {}
};

// Reads the file at Path with libxml2's HTML parser, in pieces (the page never sits in memory
// whole), and tells Events of its links in document order; with AnchorsOnly, of its anchors only.
// The page is decoded as a browser decodes a local file (PageDecode.h), so a value is UTF-8. The
// parser recovers from anything a browser would, and says nothing on stderr. Returns 0, or the
// errno of why the file could not be opened or read (EACCES for one that is not a regular file:
// a FIFO or a device is never opened). Out of descriptors, or a converter that cannot be opened,
// raises IoError about Path.
int ReadPageLinks(const std::string& Path, PageEvents& Events, bool AnchorsOnly);

// Everything ReadPageLinks tells of one page, kept.
struct PageContents : PageEvents {
    struct Found {
        std::int64_t Line;
        std::string Value;
        bool Srcset;
        LinkUse Use;
    };
    bool Read = false; // false when the page could not be read
    int Error = 0;     // then the errno of why
    std::vector<Found> Links;
    std::unordered_set<std::string> Anchors;
    std::optional<std::string> BaseHref;
    bool Styles = false;                 // read for its styles' references too
    std::vector<std::string> StyleUrls;  // then the url()s and @imports of its styles, in order
    std::optional<ContentFacts> Content; // for the content check, when set before the read

    void Link(std::string_view Value, std::int64_t Line, bool Srcset, LinkUse Use) override {
        Links.push_back({Line, std::string(Value), Srcset, Use});
        if (Content && !Srcset)
            Content->LocalLink(static_cast<std::uint32_t>(Links.size() - 1));
    }
    void Anchor(std::string_view Name) override { Anchors.emplace(Name); }
    void Base(std::string_view Href, std::int64_t) override { BaseHref.emplace(Href); }
    bool ReadsStyles() const override { return Styles; }
    void Style(std::string_view Css, std::int64_t Line) override;
    bool WantsElements() const override { return Content.has_value(); }
    void Element(std::string_view Name, const TagAttributes& Attributes,
                 std::int64_t Line) override {
        Content->Element(Name, Attributes, Line);
    }
};

// What a page is read for beyond its links and anchors (never when it is read for its anchors
// only): its styles' references (the orphan check), its content facts (the content check).
struct PageReading {
    bool Styles = false;
    bool Content = false;
};

PageContents ReadPageContents(const std::string& Path, bool AnchorsOnly, PageReading Also = {});

// The ids and <a> names of an HTML page held in memory (a remote page's body, perhaps cut short),
// decoded as a page on disk is; sorted.
std::vector<std::string> AnchorsOfHtml(std::string_view Body);

} // namespace tamrisk
