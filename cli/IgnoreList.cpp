/*
 * Parses rule-and-path patterns into entries and tells which entry, if any, covers a finding.
 * Reading throws at the first bad line, so a caller gets the whole list or none. Matching writes
 * marks back into the entries, so they are complete only after the last finding was asked about.
 */
#include "cli/IgnoreList.h"

#include "cli/GateFile.h"

#include <fnmatch.h>

namespace tamrisk {

IgnoreList IgnoreList::Read(const std::string& File) {
    IgnoreList List;
    List.Name = File;
    EachLineOf(File,
               [&List](std::string_view Line, std::size_t Number) { List.AddLine(Line, Number); });
    return List;
}

void IgnoreList::AddLine(std::string_view Line, std::size_t Number) {
    Line = TrimmedBlanks(Line);
    if (Line.empty() || Line.starts_with('#'))
        return;
    const std::size_t Blank = Line.find_first_of(Blanks);
    const std::string_view Id = Line.substr(0, Blank);
    // For "* *.html" the pattern is "*.html"; an id alone has no blank after it, so its pattern is
    // empty and the line is refused.
    const std::string_view Pattern =
        Blank == std::string_view::npos ? "" : TrimmedBlanks(Line.substr(Blank));
    if (Pattern.empty())
        throw GateFileError(LinePlace(Name, Number) +
                            "a rule id or \"*\" and a pattern expected, not \"" +
                            std::string(Line) + "\"");
    Entry Made;
    Made.Where = Name + ":" + std::to_string(Number);
    Made.Pattern = Pattern;
    if (Id != "*") {
        Made.Rule = FindRuleById(Id);
        if (Made.Rule == nullptr)
            throw GateFileError(LinePlace(Name, Number) + "unknown rule \"" + std::string(Id) +
                                "\"");
    }
    Entries.push_back(std::move(Made));
}

const IgnoreList::Entry* IgnoreList::Match(const RuleInfo& Rule, std::string_view Path) {
    const std::string Text(Path);
    const Entry* First = nullptr;
    for (Entry& Each : Entries) {
        if (First != nullptr && Each.Matched)
            continue; // the answer is known, and so is this line's use
        // Rules compare by address: Rule must be the very object FindRuleById returns, not a copy.
        if ((Each.Rule == nullptr || Each.Rule == &Rule) &&
            ::fnmatch(Each.Pattern.c_str(), Text.c_str(), 0) == 0) {
            Each.Matched = true;
            if (First == nullptr)
                First = &Each;
        }
    }
    return First;
}

} // namespace tamrisk
