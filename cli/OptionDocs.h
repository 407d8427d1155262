#pragma once

#include <string>
#include <string_view>

namespace tamrisk {

// What the build makes from the option table (the tamrisk-cli-docs program).

// The manual page's OPTIONS entries, grouped as --help groups them, in roff.
std::string ManualOptions();

// Template with its line "@OPTIONS@" replaced by ManualOptions() and "@PROJECT_VERSION@" by
// Version: the manual page.
std::string ManualPage(std::string_view Template, std::string_view Version);

// Template with "@VALUE_CASES@" replaced by the case branches that complete each option's value,
// and "@OPTIONS@" by the lines that offer the options: the bash completion.
std::string CompletionScript(std::string_view Template);

} // namespace tamrisk
