#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamrisk {

// A header of the external link check, "NAME: VALUE", as tamrisk.toml and the command line give
// it. Its value may name environment variables as ${NAME}, so no secret need stand in the file.

using VariableLookup = std::function<const char*(const std::string& Name)>; // null: unset

// Header with each ${NAME} replaced by the variable's value, when the request is made ("$" alone
// stays). Without a value: Missing is set to the first unset NAME and nothing is returned.
std::optional<std::string> ExpandVariables(std::string_view Header, const VariableLookup& Lookup,
                                           std::string& Missing);

// The header as --print-config shows it: an Authorization, Cookie or Proxy-Authorization value
// given literally (naming no variable) is HiddenValue.
inline constexpr std::string_view HiddenValue = "<hidden>";
inline constexpr std::string_view HiddenValuesComment = "# hidden values: not the same run";
std::string ShownHeader(std::string_view Header);

} // namespace tamrisk
