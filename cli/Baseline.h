#pragma once

#include "cli/FormatWriter.h"
#include "cli/Rules.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrisk {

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

} // namespace tamrisk
