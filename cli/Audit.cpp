#include "cli/Audit.h"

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

bool TakeAuditOption(const std::vector<std::string_view>& Args, std::size_t& I,
                     AuditOptions& Options, std::string& Error) {
    const std::string_view Arg = Args[I];
    std::string_view Name = Arg;
    std::string_view Value;
    bool HasValue = false;
    if (const std::size_t Equals = Arg.find('='); Equals != std::string_view::npos) {
        Name = Arg.substr(0, Equals);
        Value = Arg.substr(Equals + 1);
        HasValue = true;
    }
    if (Name != "--check" && Name != "--index-names")
        return false;
    if (!HasValue) {
        if (I + 1 == Args.size()) {
            Error = std::string(Name) + " needs a list";
            return true;
        }
        Value = Args[++I];
    }
    if (Name == "--check") {
        for (const std::string_view Word : Split(Value)) {
            if (Word == "names")
                Options.Settings.Names = true;
            else if (Word == "links")
                Options.Settings.Links = true;
            else
                Error =
                    "--check takes names, links or names,links, not \"" + std::string(Value) + "\"";
        }
        return true;
    }
    Options.IndexNamesGiven = true;
    Options.Settings.IndexNames.clear();
    for (const std::string_view Word : Split(Value)) {
        if (Word.empty() || Word == "." || Word == ".." ||
            Word.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
            Error = "--index-names takes file names separated by commas, not \"" +
                    std::string(Value) + "\"";
            return true;
        }
        Options.Settings.IndexNames.emplace_back(Word);
    }
    return true;
}

std::string CheckAuditOptions(const AuditOptions& Options) {
    if (Options.IndexNamesGiven && !Options.Settings.Links)
        return "--index-names needs --check links";
    return {};
}

} // namespace tamrisk
