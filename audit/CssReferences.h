#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// The URLs a style sheet loads, in order: each url(...), quoted or not, and each @import "...".
// Escapes are resolved as CSS resolves them; comments and other strings name nothing. A URL keeps
// any "?" or "#" suffix: resolving it drops them.
std::vector<std::string> CssReferences(std::string_view Css);

} // namespace tamrisk
