#pragma once

#include "audit/AuditRun.h"
#include "audit/SiteAudit.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// The command line's name and link checks: their options (AuditRun runs them).
struct AuditOptions {
    AuditSettings Settings;
    bool IndexNamesGiven = false;
    bool Enabled() const { return ChecksAnything(Settings); }
};

// Takes Args[I] (and the value after it) when it is --check or --index-names, moving I past what
// it took; false when it is neither. A wrong value sets Error.
bool TakeAuditOption(const std::vector<std::string_view>& Args, std::size_t& I,
                     AuditOptions& Options, std::string& Error);
// What is wrong with the options together, or "".
std::string CheckAuditOptions(const AuditOptions& Options);

} // namespace tamrisk
