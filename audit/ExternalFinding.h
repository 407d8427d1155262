#pragma once

#include "net/CheckResult.h"
#include "rtl/Record.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// The rule an external link's result calls for, FindingRule::None for none. FragmentMissing: the
// link names a fragment that the ids read from its page lack.
FindingRule ExternalRule(net::Verdict Class, bool FragmentMissing);

// True when Result read an HTML body whose ids hold no Fragment.
bool FragmentMissing(const net::CheckResult& Result, std::string_view Fragment);

// The finding of the link Href on line Line of page Path: Text is filled with the line after the
// path, and Finding points into Text, Reason and Result. Rule is not None.
struct ExternalFinding {
    std::string Text;
    std::string Reason;
    Record Finding;
};
void MakeExternalFinding(ExternalFinding& Out, FindingRule Rule, std::string_view Path,
                         std::int64_t Line, std::string_view Href, const net::CheckResult& Result,
                         int TimeoutSeconds);

} // namespace tamrisk
