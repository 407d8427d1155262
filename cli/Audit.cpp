#include "cli/Audit.h"

#include <vector>

namespace tamrisk {

namespace {

std::vector<std::string_view> Split(std::string_view List) {
    std::vector<std::string_view> Words;
    for (;;) {
        const std::size_t Comma = List.find(',');
        Words.push_back(List.substr(0, Comma));
        if (Comma == std::string_view::npos)
            return Words;
        List.remove_prefix(Comma + 1);
    }
}

} // namespace

std::string AddChecks(AuditOptions& Options, std::string_view List) {
    for (const std::string_view Word : Split(List)) {
        if (Word == "names")
            Options.Settings.Names = true;
        else if (Word == "links")
            Options.Settings.Links = true;
        else if (Word == "external")
            Options.Settings.External = true;
        else if (Word == "content")
            Options.Settings.Content = true;
        else
            return "--check takes names, links, external, content or a list of them, not \"" +
                   std::string(List) + "\"";
    }
    return {};
}

void ClearChecks(AuditOptions& Options) {
    Options.Settings.Names = false;
    Options.Settings.Links = false;
    Options.Settings.External = false;
    Options.Settings.Content = false;
}

std::string AddIndexNames(AuditOptions& Options, std::string_view List) {
    if (!Options.IndexNamesGiven)
        Options.Settings.IndexNames.clear(); // the default gives way
    Options.IndexNamesGiven = true;
    for (const std::string_view Word : Split(List)) {
        if (Word.empty() || Word == "." || Word == ".." ||
            Word.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
            return "--index-names takes file names separated by commas, not \"" +
                   std::string(List) + "\"";
        Options.Settings.IndexNames.emplace_back(Word);
    }
    return {};
}

void ClearIndexNames(AuditOptions& Options) {
    Options.Settings.IndexNames = AuditSettings().IndexNames;
    Options.IndexNamesGiven = false;
}

std::string CheckAuditOptions(const AuditOptions& Options) {
    // The checks that resolve local links, where a folder opens its index page.
    if (Options.IndexNamesGiven && !Options.Settings.Links && !Options.Settings.Content)
        return "--index-names needs --check links, orphans or content";
    return {};
}

} // namespace tamrisk
