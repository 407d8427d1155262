#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::net {

// What a link from a page names, once resolved against the page's URL or its <base>.
enum class LinkKind {
    NotRequested, // another scheme, or a relative link with no absolute base
    Invalid,      // an http(s) URL that does not parse
    Requested,    // an absolute http or https URL
};

struct ResolvedLink {
    LinkKind Kind = LinkKind::NotRequested;
    std::string Url; // absolute, fragment kept; empty unless Requested
};

// True for the schemes that are checked: http, https, and a "//host/path" link (taken as https).
bool IsRequestedScheme(std::string_view Link);

// Resolves Link against Base (the page's URL or its <base>, perhaps empty). A "//host/path" link
// is https; a link with a scheme other than http(s) is never requested.
ResolvedLink ResolveLink(std::string_view Base, std::string_view Link);

// An absolute URL as de-duplication keys it: the host in lower case, the default port dropped,
// the fragment split off.
struct NormalUrl {
    std::string Url;      // without the fragment
    std::string Fragment; // decoded as written, without "#"
    bool HasFragment = false;
    std::string Host; // HostKey of Url
};

// Nothing when Absolute does not parse as an http(s) URL.
std::optional<NormalUrl> NormaliseUrl(std::string_view Absolute);

// The host as the per-host rules count it: its name in lower case, with ":PORT" only when the
// port is not the scheme's default. Empty when Absolute does not parse.
std::string HostKey(std::string_view Absolute);

// Where a link to the site itself lies below SITE_DIR: the site URLs given by the user, the first
// under which Absolute falls. The rest of the path is percent-decoded; query and fragment are left
// off. Nothing when Absolute is under none of them.
class SiteUrls {
public:
    // Throws std::invalid_argument for a site URL that is not an absolute http(s) URL.
    explicit SiteUrls(const std::vector<std::string>& Urls);

    std::optional<std::string> PathBelowSite(std::string_view Absolute) const;

private:
    struct Root {
        std::string Host; // HostKey
        std::string Path; // ends in "/"
    };
    std::vector<Root> Roots;
};

} // namespace tamrisk::net
