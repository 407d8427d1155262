#pragma once

#include <string>
#include <string_view>

namespace tamrisk {

// %XX sequences decoded, other bytes kept as they are; a "%" not followed by two hex digits stays.
std::string PercentDecode(std::string_view Text);

} // namespace tamrisk
