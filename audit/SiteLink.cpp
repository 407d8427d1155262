/*
 * Turns a link under the site's own URLs into a local target by resolving it, taking the path
 * below the site and splitting that into segments.
 */
#include "audit/SiteLink.h"

namespace tamrisk {

std::optional<LinkTarget> SiteLinkTarget(const net::SiteUrls& Site, std::string_view Base,
                                         std::string_view Href) {
    const net::ResolvedLink Resolved = net::ResolveLink(Base, Href);
    if (Resolved.Kind != net::LinkKind::Requested)
        return std::nullopt;
    const std::optional<std::string> Path = Site.PathBelowSite(Resolved.Url);
    if (!Path)
        return std::nullopt;
    LinkTarget Target;
    // Decoded already: split at "/" only, so a "%2f" stays in its segment and StaysBelowRoot
    // refuses it.
    std::string_view Rest = *Path;
    // The piece after the last "/" is kept even when empty: "docs/" gives "docs" and "".
    for (;;) {
        const std::size_t Slash = Rest.find('/');
        Target.Place.Segments.emplace_back(Rest.substr(0, Slash));
        if (Slash == std::string_view::npos)
            break;
        Rest.remove_prefix(Slash + 1);
    }
    // HasFragment tells "page#", whose fragment is empty, from "page".
    if (const std::size_t Hash = Href.find('#'); Hash != std::string_view::npos) {
        Target.HasFragment = true;
        Target.Fragment = Href.substr(Hash + 1);
    }
    return Target;
}

} // namespace tamrisk
