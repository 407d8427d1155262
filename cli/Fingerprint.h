#pragma once

#include "cli/FormatWriter.h"
#include "cli/Rules.h"
#include "rtl/Record.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tamrisk {

// Fingerprints that stay the same across runs: a hash of the rule, the site-relative path, the
// tag, and the finding's ordinal among findings of the same three, never the line. The ordinals
// are counted for the report only, whose keys repeat (frames of a page, a page listed twice);
// the memory grows with the check list, never with the listing, whose paths are unique.
class Fingerprints {
public:
    std::string Next(ViewName View, const RuleInfo& Rule, const Record& Line,
                     const RunSettings& Run);

private:
    std::unordered_map<std::uint64_t, std::uint64_t> Seen;
};

} // namespace tamrisk
