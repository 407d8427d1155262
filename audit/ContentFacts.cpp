/*
 * Judges a page's tags one by one as the parser hands them to Element, and appends what it finds
 * to Facts in that order. What a tag means can depend on earlier ones: the ids seen so far and the
 * first base address are remembered, so tags must come in page order and each page needs an object
 * of its own. Local links are only noted, through LocalLink, because telling a folder takes a
 * look-up outside the page.
 */
#include "audit/ContentFacts.h"

#include "audit/AsciiCase.h"
#include "audit/LinkTarget.h"

#include <algorithm>
#include <array>

namespace tamrisk {

namespace {

// The elements whose src, srcset, poster or data the browser loads with the page.
constexpr std::array<std::string_view, 11> Loading{
    "img",   "script", "iframe", "frame", "source", "video",
    "audio", "track",  "object", "embed", "input",
};

constexpr std::array<std::string_view, 5> LoadingRels{"stylesheet", "icon", "preload",
                                                      "modulepreload", "manifest"};

bool IsPlainHttp(std::string_view Url) {
    return StartsWithNoCase(TrimHtmlSpace(Url), "http:");
}

// Compares case exactly, so the element name must arrive in lower case.
template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& Words, std::string_view Word) {
    return std::find(Words.begin(), Words.end(), Word) != Words.end();
}

} // namespace

void ContentFacts::LoadedOver(std::string_view Url, std::int64_t Line) {
    // Under an http: <base>, a relative URL (a path, or "//host/...") loads over http too.
    const std::string_view Trimmed = TrimHtmlSpace(Url);
    if (IsPlainHttp(Url) ||
        (BaseIsHttp && !Trimmed.empty() &&
         (Trimmed.starts_with("//") || !ResolveLink(Trimmed, SitePlace{}).External)))
        Add(FindingRule::MixedContent, Line, Url);
}

void ContentFacts::Element(std::string_view Name, const TagAttributes& Attributes,
                           std::int64_t Line) {
    // A base without href leaves BaseSeen false, so a later one can still count. The base affects
    // only the tags after it.
    if (Name == "base" && !BaseSeen)
        if (const auto Href = Attributes.Find("href")) {
            BaseSeen = true;
            BaseIsHttp = IsPlainHttp(*Href);
        }
    // Only the presence of alt is tested, not its value.
    if (Name == "img" && !Attributes.Find("alt"))
        Add(FindingRule::ImgAltMissing, Line, Attributes.Find("src").value_or(""));
    const bool Loads = OneOf(Loading, Name);
    const bool Link = Name == "link";
    // Settled before the attributes are walked, since href may stand before rel in the tag. A rel
    // of "canonical" loads nothing, so its http: href is no mixed content.
    bool LinkLoads = false;
    if (Link)
        if (const auto Rel = Attributes.Find("rel")) {
            DeclaresIcon = DeclaresIcon || HasToken(*Rel, "icon");
            ForEachToken(*Rel, [&LinkLoads](std::string_view Word) {
                for (const std::string_view Loaded : LoadingRels)
                    LinkLoads = LinkLoads || EqualsNoCase(Word, Loaded);
            });
        }
    Attributes.ForEach([&](std::string_view Attribute, std::string_view Value) {
        if (Attribute == "id") {
            // An empty id names nothing a fragment can reach.
            if (!Value.empty() && !Ids.emplace(Value).second)
                Add(FindingRule::DuplicateId, Line, Value);
            return;
        }
        const bool Empty = TrimHtmlSpace(Value).empty();
        if (Name == "a" && Attribute == "href") {
            // "#" alone counts as empty, "#top" does not.
            if (Empty || TrimHtmlSpace(Value) == "#")
                Add(FindingRule::EmptyLink, Line, Value);
            else if (IsPlainHttp(Value))
                Add(FindingRule::InsecureLink, Line, Value);
            return;
        }
        // Holds for a link element whatever its rel; returning keeps the value from being judged
        // as a loaded URL too.
        if (Empty && ((Attribute == "src" && (Name == "img" || Name == "script")) ||
                      (Attribute == "href" && Link))) {
            Add(FindingRule::EmptyLink, Line, Value);
            return;
        }
        if (Link && Attribute == "href" && LinkLoads)
            LoadedOver(Value, Line);
        if (!Loads)
            return;
        // Each URL is judged by itself, so one srcset can give several findings.
        if (Attribute == "srcset")
            for (const std::string_view Url : SrcsetUrls(Value))
                LoadedOver(Url, Line);
        else if (Attribute == "src" || Attribute == "poster" || Attribute == "data")
            LoadedOver(Value, Line);
    });
}

// Call it in the order of the links, among the Element calls: ContentCheck relies on ascending
// places when it pairs them with the folders found.
void ContentFacts::LocalLink(std::uint32_t Link) {
    Facts.push_back({FindingRule::FolderLinkNoSlash, 0, {}, Link});
}

} // namespace tamrisk
