#pragma once

#include "cli/FormatWriter.h"
#include "cli/Rules.h"
#include "rtl/ReportView.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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
        std::string Where; // "FILE:LINE"
    };

    // Raises IoError when File cannot be read, GateFileError for a line that is no rule.
    static IgnoreList Read(const std::string& File);
    // From text, for the tests; Name stands for the file in messages.
    static IgnoreList Parse(std::string_view Text, const std::string& Name);

    // The first entry that ignores Rule at Path, or null.
    const Entry* Match(const RuleInfo& Rule, std::string_view Path) const;
    bool Empty() const { return Entries.empty(); }
    const std::string& File() const { return Name; }

private:
    void AddLine(std::string_view Line, std::size_t Number);
    std::string Name;
    std::vector<Entry> Entries;
};

// The findings of an earlier run's jsonl, by fingerprint. Only finding objects count; each must
// carry its fingerprint (and also_fingerprint with also_rule).
class Baseline {
public:
    // Raises IoError when File cannot be read, GateFileError for a line that is not such an object.
    static Baseline Read(const std::string& File);
    static Baseline Parse(std::string_view Text, const std::string& Name);

    // True when Fingerprint is in the baseline; it is then no longer among the fixed.
    bool Take(const std::string& Fingerprint);
    // What was not taken, in the baseline's order.
    std::vector<FixedFinding> Fixed() const;
    std::size_t FixedCount() const;
    std::size_t Size() const { return Known.size(); }

private:
    void AddLine(std::string_view Line, std::size_t Number);
    struct Entry {
        std::size_t Line = 0; // index into Lines
        bool Also = false;    // the line's also_rule
        bool Taken = false;
    };
    std::string Name;
    std::vector<std::string> Lines; // the finding objects as read
    std::unordered_map<std::string, Entry> Known;
    std::vector<std::string> Order; // fingerprints in the baseline's order
};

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
    void Append(std::string_view Line, LineKind Kind) override;
    void AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) override;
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
