/*
 * Turns the values of --check, --entry and --index-names into fields of AuditOptions and judges
 * how they fit together. The adding functions return "" or the text of a usage error; the clearing
 * ones reset a setting so that a later source can replace an earlier one. CheckAuditOptions
 * belongs after all of them, since it looks at the combination and not at one value.
 */
#include "cli/Audit.h"

#include <vector>

namespace tamrisk {

namespace {

// The pieces are views into List, whose text must outlive them. Empty pieces are kept: "a,,b"
// gives "a", "" and "b", and an empty List gives one empty piece.
std::vector<std::string_view> Split(std::string_view List, char Separator = ',') {
    std::vector<std::string_view> Words;
    for (;;) {
        const std::size_t Comma = List.find(Separator);
        Words.push_back(List.substr(0, Comma));
        if (Comma == std::string_view::npos)
            return Words;
        List.remove_prefix(Comma + 1);
    }
}

} // namespace

std::string AddChecks(AuditOptions& Options, std::string_view List) {
    // "names,x" has already set Names when "x" is refused, so after an error Options is half
    // changed. An empty word is refused too.
    for (const std::string_view Word : Split(List)) {
        if (Word == "names")
            Options.Settings.Names = true;
        else if (Word == "links")
            Options.Settings.Links = true;
        else if (Word == "external")
            Options.Settings.External = true;
        else if (Word == "orphans")
            Options.Settings.Orphans = true;
        else if (Word == "content")
            Options.Settings.Content = true;
        else
            return "--check takes names, links, external, orphans, content or a list of them, not "
                   "\"" +
                   std::string(List) + "\"";
    }
    return {};
}

void ClearChecks(AuditOptions& Options) {
    Options.Settings.Names = false;
    Options.Settings.Links = false;
    Options.Settings.External = false;
    Options.Settings.Orphans = false;
    Options.Settings.Content = false;
}

std::string AddEntry(AuditOptions& Options, std::string_view Path) {
    // Kept as a path below the site folder: no "." or "" segment, so that it names the listed path.
    std::string Kept;
    bool Wrong = Path.empty() || Path.front() == '/';
    for (const std::string_view Segment : Split(Path, '/')) {
        if (Segment == "..")
            Wrong = true;
        // "./a//b" becomes "a/b", while "a/../b" is refused, not resolved.
        if (Segment.empty() || Segment == ".")
            continue;
        if (!Kept.empty())
            Kept.push_back('/');
        Kept.append(Segment);
    }
    // The loop drops the final "/" as an empty segment, so it is put back: "docs/" stays "docs/".
    if (Path.ends_with('/') && !Kept.empty())
        Kept.push_back('/');
    if (Wrong || Path.find('\0') != std::string_view::npos)
        return "--entry takes a path below the site folder, not \"" + std::string(Path) + "\"";
    Options.Settings.Entries.push_back(std::move(Kept));
    return {};
}

void ClearEntries(AuditOptions& Options) {
    Options.Settings.Entries.clear();
}

std::string AddIndexNames(AuditOptions& Options, std::string_view List) {
    if (!Options.IndexNamesGiven)
        Options.Settings.IndexNames.clear(); // the default gives way
    Options.IndexNamesGiven = true;
    for (const std::string_view Word : Split(List)) {
        // The length of 2 makes the NUL part of the set; a plain literal would end before it.
        if (Word.empty() || Word == "." || Word == ".." ||
            Word.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
            return "--index-names takes file names separated by commas, not \"" +
                   std::string(List) + "\"";
        Options.Settings.IndexNames.emplace_back(Word);
    }
    return {};
}

void ClearIndexNames(AuditOptions& Options) {
    // A fresh AuditSettings supplies the default. With the flag reset, the next --index-names
    // drops that default again.
    Options.Settings.IndexNames = AuditSettings().IndexNames;
    Options.IndexNamesGiven = false;
}

std::string CheckAuditOptions(const AuditOptions& Options) {
    // The checks that resolve local links, where a folder opens its index page.
    if (Options.IndexNamesGiven && !Options.Settings.Links && !Options.Settings.Orphans &&
        !Options.Settings.Content)
        return "--index-names needs --check links, orphans or content";
    // Reachability starts there, and the content check looks for the site's icon there.
    if (!Options.Settings.Entries.empty() && !Options.Settings.Orphans && !Options.Settings.Content)
        return "--entry needs --check orphans or content";
    return {};
}

} // namespace tamrisk
