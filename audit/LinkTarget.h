#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// A document's place on the site as a browser resolves links against it: the path's segments
// below the site folder, percent-decoded, the last one the document's name ("" for a folder's
// index). External when a <base> points off the site.
struct SitePlace {
    bool External = false;
    std::vector<std::string> Segments;
};

// What a link names.
struct LinkTarget {
    bool External = false; // has a scheme ("http:", "mailto:", "data:", ...) or starts with "//"
    SitePlace Place;       // the document, for a local link
    bool HasFragment = false;
    std::string Fragment; // after "#", as written
};

// Resolves Href against Base the way a browser does (RFC 3986 with the browsers' leniencies):
// blanks around it dropped, tabs and line ends in it dropped, "\" read as "/", the query dropped,
// the fragment kept apart, dot segments removed (".." stops at the site folder, also when written
// "%2e%2e"), each segment percent-decoded ("+" stays "+"). A path starting with "/" starts at the
// site folder; an empty one names Base itself.
LinkTarget ResolveLink(std::string_view Href, const SitePlace& Base);

// True when each segment of Place is one name below the one before: none holds a "/" (a "%2f"
// decoded) or a NUL, none is "." or "..". Only such a place is looked up or opened, so a link never
// leaves its page's root, judged on the path alone (links on the way are taken as they are).
bool StaysBelowRoot(const SitePlace& Place);

// The URLs of a srcset attribute, in order, as the HTML standard splits its candidates.
std::vector<std::string_view> SrcsetUrls(std::string_view Srcset);

} // namespace tamrisk
