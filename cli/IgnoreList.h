#pragma once

#include "cli/Rules.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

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

} // namespace tamrisk
