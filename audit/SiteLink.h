#pragma once

#include "audit/LinkTarget.h"
#include "net/Url.h"

#include <optional>
#include <string_view>

namespace tamrisk {

// A link with a scheme that names the site itself (under one of Site's URLs, resolved against the
// page's <base> Base), as the local link check takes it: the path below the site folder, the
// fragment as written. Nothing for any other link.
std::optional<LinkTarget> SiteLinkTarget(const net::SiteUrls& Site, std::string_view Base,
                                         std::string_view Href);

} // namespace tamrisk
