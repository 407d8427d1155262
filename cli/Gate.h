#pragma once

#include "cli/FormatWriter.h"
#include "cli/Rules.h"
#include "rtl/ReportView.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// Which counted findings fail the run: those at or above a level, or none.
enum class FailLevel : std::uint8_t { Error, Warning, Never };

// The command line's gate: --fail-on, --ignore-file, --baseline.
struct GateOptions {
    FailLevel FailOn = FailLevel::Warning;
    std::string IgnoreFile = ".tamriskignore";
    bool IgnoreFileGiven = false; // else the default is read only when it exists
    std::string BaselineFile;     // empty: no baseline
};

// Takes Args[I] (and the value after it) when it is a gate option, moving I past what it took;
// false when it is none. A wrong value sets Error.
bool TakeGateOption(const std::vector<std::string_view>& Args, std::size_t& I, GateOptions& Options,
                    std::string& Error);

// An ignore file or a baseline that holds a line it cannot read: a usage error, its message
// naming the file and the line.
class GateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lines of "RULE PATTERN": RULE a rule id or "*", PATTERN matched by fnmatch(3) without
// FNM_PATHNAME against the path below the site, without a leading "/" or a folder's trailing "/".
// A line whose first non-blank is "#" is a comment; blank lines are skipped; blanks around the
// pattern are not part of it.
class IgnoreList {
public:
    struct Entry {
        const RuleInfo* Rule = nullptr; // null: every rule
        std::string Pattern;
        std::string Where;    // "FILE:LINE"
        bool Matched = false; // by a finding of the run
    };

    // Raises IoError when File cannot be read, GateFileError for a line that is no rule.
    static IgnoreList Read(const std::string& File);

    // The first entry that ignores Rule at Path, or null. Every entry that matches is marked.
    const Entry* Match(const RuleInfo& Rule, std::string_view Path);
    bool Empty() const { return Entries.empty(); }
    const std::string& File() const { return Name; }
    const std::vector<Entry>& All() const { return Entries; }

private:
    void AddLine(std::string_view Line, std::size_t Number);
    std::string Name;
    std::vector<Entry> Entries;
};

// The findings of an earlier run's jsonl, by fingerprint. Only finding objects count; each must
// carry its fingerprint (and also_fingerprint with also_rule), a known rule, and strings where
// the fixed records print strings. Of each finding only what matching and its fixed record need
// is kept, not its line.
class Baseline {
public:
    // Raises IoError when File cannot be read, GateFileError for a line that is not such an
    // object, and for the error object of a run that did not complete.
    static Baseline Read(const std::string& File);

    // Sets the rules the run looks for (by FindingRule, less one); the findings of the others are
    // not checked: neither met nor fixed.
    void Checking(const std::array<bool, RuleCount>& Checked) { Looked = Checked; }

    // True when Fingerprint is in the baseline; it is then no longer among the fixed.
    bool Take(std::string_view Fingerprint);
    // Each finding of a checked rule that was not taken, in the baseline's order.
    void EachFixed(const std::function<void(const FixedFinding&)>& Add) const;
    std::size_t FixedCount() const;
    std::size_t NotCheckedCount() const;

private:
    void AddLine(std::string_view Line, std::size_t Number);
    void Index();
    // One fingerprint: the fields of its line in the store, which of the line's rules it is.
    struct Entry {
        std::uint64_t At = 0;
        std::uint8_t Rule = 0; // index into AllRules()
        bool Also = false;
        bool Taken = false;
        bool Repeated = false; // an earlier entry has the same fingerprint
    };
    std::string_view Field(std::uint64_t At, std::size_t Which, bool* Present = nullptr) const;
    std::string_view PrintOf(const Entry& Each) const;
    char* Room(std::size_t Size);

    std::string Name;
    // The kept fields, line after line, in blocks that never move.
    std::vector<std::unique_ptr<char[]>> Blocks;
    std::size_t BlockUsed = 0;
    std::size_t BlockSize = 0;
    std::vector<Entry> Entries; // in the baseline's order
    // (hash of the fingerprint, index into Entries), sorted, one per fingerprint.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ByPrint;
    std::array<bool, RuleCount> Looked = [] {
        std::array<bool, RuleCount> All{};
        All.fill(true);
        return All;
    }();
};

// Whether the run looks for the findings of Rule: the name and link rules only with their
// --check.
bool RuleChecked(const RuleInfo& Rule, const RunContext& Run);

// Between the run's views and the writers: marks each finding's rules as ignored, new or known,
// and counts what counts for the exit status. Fingerprints are made here, once, for every writer.
class Gate {
public:
    // With WithFingerprints false, none are made unless the baseline needs them.
    Gate(const RunContext& Run, FailLevel Fail, IgnoreList Ignoring, Baseline* Earlier,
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
    const RunContext& Context;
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

// Shows every record to the gate on its way to a view.
class GateTap : public ReportView {
public:
    GateTap(Gate& Filter, ViewName Which, ReportView& Shown)
        : Through(Filter), View(Which), Inner(Shown) {}

    void Clear() override { Inner.Clear(); }
    void MakeReadOnly() override { Inner.MakeReadOnly(); }
    void Add(const Record& Line) override {
        Through.Mark(View, Line);
        Inner.Add(Line);
    }

private:
    Gate& Through;
    ViewName View;
    ReportView& Inner;
};

} // namespace tamrisk
