/*
 * Turns the text of a link into a place on the site, working on the text alone and never asking
 * the disk. ResolveLink cleans the reference, sets external ones apart, cuts off the fragment and
 * the query, then pushes and pops segments on a copy of the base's. StaysBelowRoot judges the
 * finished segments, because decoding can put a "/" inside one. SrcsetUrls splits an attribute
 * into references that can each be resolved in turn.
 */
#include "audit/LinkTarget.h"

#include "audit/AsciiCase.h"
#include "audit/PathSegments.h"
#include "rtl/PercentDecode.h"

namespace tamrisk {

namespace {

bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
}

bool IsAlpha(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

// A character no scheme allows ends the search, so "a/b:c" stops at "/" and is a path, while
// "page.html" runs out without a colon.
bool HasScheme(std::string_view Ref) {
    if (Ref.empty() || !IsAlpha(Ref[0]))
        return false;
    for (const char C : Ref.substr(1)) {
        if (C == ':')
            return true;
        if (!IsAlpha(C) && !(C >= '0' && C <= '9') && C != '+' && C != '-' && C != '.')
            return false;
    }
    return false;
}

bool IsSingleDot(std::string_view S) {
    return S == "." || EqualsNoCase(S, "%2e");
}

bool IsDoubleDot(std::string_view S) {
    return S == ".." || EqualsNoCase(S, ".%2e") || EqualsNoCase(S, "%2e.") ||
           EqualsNoCase(S, "%2e%2e");
}

} // namespace

LinkTarget ResolveLink(std::string_view Href, const SitePlace& Base) {
    LinkTarget Target;
    while (!Href.empty() && IsBlank(Href.front()))
        Href.remove_prefix(1);
    while (!Href.empty() && IsBlank(Href.back()))
        Href.remove_suffix(1);
    std::string Ref;
    Ref.reserve(Href.size());
    // Cleaned before the scheme test, so a reference starting with two backslashes becomes "//..."
    // and counts as external.
    for (const char C : Href)
        if (C != '\t' && C != '\n' && C != '\r')
            Ref.push_back(C == '\\' ? '/' : C);

    if (HasScheme(Ref) || Ref.starts_with("//") || Base.External) {
        Target.External = true;
        return Target;
    }
    std::string_view Path = Ref;
    // The fragment goes before the query: in "a#b?c" the "?" belongs to the fragment "b?c".
    if (const std::size_t Hash = Path.find('#'); Hash != std::string_view::npos) {
        Target.HasFragment = true;
        Target.Fragment.assign(Path.substr(Hash + 1));
        Path = Path.substr(0, Hash);
    }
    if (const std::size_t Query = Path.find('?'); Query != std::string_view::npos)
        Path = Path.substr(0, Query);
    if (Path.empty()) {
        Target.Place = Base;
        return Target;
    }

    std::vector<std::string>& Out = Target.Place.Segments;
    // From a/b.html, "../c/" starts as {a, b.html}, drops the document to {a}, drops a for "..",
    // then adds "c" and a last "".
    if (Path.front() != '/') {
        Out = Base.Segments;
        if (!Out.empty())
            Out.pop_back(); // the document's own name gives way to the reference
    } else {
        Path.remove_prefix(1);
    }
    // Each segment in turn; the last one stays as the document's name, "" when the path ends
    // in "/" or in a dot segment.
    ForEachSegment(Path, [&Out](std::string_view Segment, bool Last) {
        if (IsDoubleDot(Segment)) {
            if (!Out.empty())
                Out.pop_back();
            if (Last)
                Out.emplace_back();
        } else if (IsSingleDot(Segment)) {
            if (Last)
                Out.emplace_back();
        } else {
            // Decoded only after the split, so a "%2f" stays inside its segment and adds no level.
            Out.push_back(PercentDecode(Segment));
        }
    });
    return Target;
}

bool StaysBelowRoot(const SitePlace& Place) {
    // The length 2 is given because a view made from the bare literal would end at the NUL.
    for (const std::string& Segment : Place.Segments)
        if (Segment == "." || Segment == ".." ||
            Segment.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            return false;
    return true;
}

// The views point into Srcset, whose text must outlive them.
std::vector<std::string_view> SrcsetUrls(std::string_view Srcset) {
    std::vector<std::string_view> Urls;
    std::size_t At = 0;
    const std::size_t End = Srcset.size();
    while (At < End) {
        while (At < End && (IsBlank(Srcset[At]) || Srcset[At] == ','))
            ++At;
        if (At == End)
            break;
        const std::size_t Start = At;
        // Only a blank ends a URL, so "a,b.png 2x" gives "a,b.png".
        while (At < End && !IsBlank(Srcset[At]))
            ++At;
        std::string_view Url = Srcset.substr(Start, At - Start);
        if (Url.ends_with(',')) {
            while (Url.ends_with(','))
                Url.remove_suffix(1);
            if (!Url.empty())
                Urls.push_back(Url);
            continue; // no descriptors
        }
        Urls.push_back(Url);
        // Descriptors run to the next comma outside parentheses.
        int Depth = 0;
        // An unclosed "(" hides each later comma, so the rest of the attribute is skipped.
        while (At < End) {
            const char C = Srcset[At++];
            if (C == '(')
                ++Depth;
            else if (C == ')' && Depth > 0)
                --Depth;
            else if (C == ',' && Depth == 0)
                break;
        }
    }
    return Urls;
}

} // namespace tamrisk
