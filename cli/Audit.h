#pragma once

#include "audit/AuditRun.h"
#include "audit/SiteAudit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// The name and link checks as the options give them (AuditRun runs them).
struct AuditOptions {
    AuditSettings Settings;
    bool IndexNamesGiven = false;
    std::vector<std::string> Statuses; // the --status values, as given
    std::string CacheFile;
    std::int64_t CacheMaxAge = 86400;
    std::optional<bool> Progress;
    bool HostStats = false;
    bool Enabled() const { return ChecksAnything(Settings); }
};

// One --check: "names", "links", "external", "orphans", "content", comma-separated, added to those given. A wrong value
// gives its usage error, else "".
std::string AddChecks(AuditOptions& Options, std::string_view List);
void ClearChecks(AuditOptions& Options);
// One --entry: a path below the site folder, "." segments and repeated "/"s dropped.
std::string AddEntry(AuditOptions& Options, std::string_view Path);
void ClearEntries(AuditOptions& Options);
// One --index-names: file names, comma-separated, after those given since the last clear.
std::string AddIndexNames(AuditOptions& Options, std::string_view List);
void ClearIndexNames(AuditOptions& Options); // back to the default
// What is wrong with the options together, or "".
std::string CheckAuditOptions(const AuditOptions& Options);

} // namespace tamrisk
