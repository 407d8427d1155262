#pragma once

#include "rtl/Record.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace tamrisk {

enum class Level : std::uint8_t { Error, Warning, Note };

// Which counted findings fail the run: those at or above a level, or none.
enum class FailLevel : std::uint8_t { Error, Warning, Note, Never };

// What the machine formats say of a finding. The ids are stable: CI configurations, baselines
// and fingerprints name them.
struct RuleInfo {
    FindingRule Rule;
    std::string_view Id;
    Level Severity;
    std::string_view ShortDescription;
    std::string_view FullDescription;
    std::string_view Help;
};

inline constexpr std::size_t RuleCount = 30;

// Every rule, in the order of FindingRule: the entry of a rule is AllRules()[Rule - 1].
const std::array<RuleInfo, RuleCount>& AllRules();

// The rule's entry; null for FindingRule::None.
const RuleInfo* FindRule(FindingRule Rule);
// The rule of an id ("broken-link"); null for none.
const RuleInfo* FindRuleById(std::string_view Id);

std::string_view LevelName(Level Severity); // "error", "warning", "note"

// The rules of the external link check.
constexpr bool IsExternalRule(FindingRule Rule) {
    return Rule >= FindingRule::ExternalBroken && Rule <= FindingRule::ExternalMoved;
}

// The rules of the content check.
constexpr bool IsContentRule(FindingRule Rule) {
    return Rule >= FindingRule::DuplicateId && Rule <= FindingRule::FolderLinkNoSlash;
}

// True when a finding at Severity fails a run under FailOn.
bool FailsAt(Level Severity, FailLevel FailOn);

// The rules a record reports, none, one or two (a listed line with a capital and an unknown size).
struct RecordRules {
    std::array<const RuleInfo*, 2> Rules{};
    std::size_t Count = 0;
    const RuleInfo* const* begin() const { return Rules.data(); }
    const RuleInfo* const* end() const { return Rules.data() + Count; }
};
RecordRules RulesOf(const Record& Line);

} // namespace tamrisk
