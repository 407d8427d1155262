#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// How --print-config writes values: a TOML basic string, a list of them, and a path made
// absolute by the run's folder ("" stays "", as do absolute paths).
std::string Quoted(std::string_view Text);
std::string QuotedList(const std::vector<std::string>& Items);
std::string Absolute(const std::string& Folder, const std::string& Path);

} // namespace tamrisk
