#pragma once

#include "cli/Baseline.h"
#include "cli/Fingerprint.h"
#include "cli/FormatWriter.h"
#include "cli/IgnoreList.h"
#include "cli/Rules.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamrisk {

// Whether the run looks for the findings of Rule: the name and link rules only with their
// --check.
bool RuleChecked(const RuleInfo& Rule, const RunSettings& Run);

// Between the run's views and the writers: marks each finding's rules as ignored, new or known,
// and counts what counts for the exit status. Fingerprints are made here, once, for every writer.
class Gate {
public:
    // With WithFingerprints false, none are made unless the baseline needs them.
    Gate(const RunSettings& Run, FailLevel Fail, IgnoreList Ignoring, Baseline* Earlier,
         bool WithFingerprints);

    // The record's marks, valid until the next call; empty marks for a line that is no finding.
    const RecordMarks& Mark(ViewName View, const Record& Line);

    // Whether a counted finding is at or above the level that fails the run.
    bool Fails() const;
    // The line for stderr, without "tamrisk-cli: " and line end; empty when there is nothing to say.
    std::string Summary(std::size_t Fixed) const;
    // The ignore lines that matched no finding, in the file's order, of rules the run checks.
    std::vector<const IgnoreList::Entry*> Unmatched() const;

private:
    const RunSettings& Context;
    FailLevel FailOn;
    IgnoreList Ignore;
    Baseline* Known;
    bool Prints;
    Fingerprints Table;
    RecordMarks Marks;
    std::array<std::uint64_t, RuleCount> Counted{};
    std::uint64_t Unnamed = 0; // findings without a rule, counted as warnings
    std::uint64_t Ignored = 0;
    std::uint64_t KnownCount = 0;
};

} // namespace tamrisk
