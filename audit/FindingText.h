#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrisk {

// Sets Text to what follows a page's path in a finding at one of its lines: ":LINE - ", Lead,
// then Quoted (a link, an id, a URL) printed as paths are.
void SetLineFindingText(std::string& Text, std::int64_t Line, std::string_view Lead,
                        std::string_view Quoted);

} // namespace tamrisk
