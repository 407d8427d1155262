#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tamrisk {

struct CommandLine;
struct RunSettings;

// Where an option stands in --help and in the manual page.
enum class OptionGroup { Input, Checks, ExternalLinks, Output, Gate, Performance };
// The groups in the order --help and the manual page show them.
inline constexpr OptionGroup OptionGroups[] = {
    OptionGroup::Input,  OptionGroup::Checks, OptionGroup::ExternalLinks,
    OptionGroup::Output, OptionGroup::Gate,   OptionGroup::Performance};

enum class OptionKind {
    Value,  // --NAME VALUE or --NAME=VALUE
    Switch, // --NAME alone: sets its key to SwitchValue (--report: view = "report")
    Flag,   // --NAME and --no-NAME: key NAME = true | false
    Action, // --help, --config FILE...: what the front end does, no key
};

// How a value is read from tamrisk.toml, and what bash completes for it.
enum class ValueType {
    Word,   // a string; Completion lists the words bash offers, if any
    Number, // a TOML integer, a decimal number on the command line
    Path,   // a file, relative to the folder of the file that names it
    Format, // FORMAT[=FILE]: FILE is a path as above
};

// Sets one value of the option, as the command line gives it (one of a list at a time); returns
// what is wrong with it, or "".
using OptionSetter = std::string (*)(CommandLine& Given, std::string_view Value);

// One option of tamrisk-cli. The parser, the reader of tamrisk.toml, --help, --print-config, the
// manual page and the bash completion are all made from the table of these.
struct OptionInfo {
    std::string_view Name{}; // the long name, without "--"
    OptionKind Kind = OptionKind::Value;
    OptionGroup Group = OptionGroup::Input;
    std::string_view ValueName{}; // "FILE", "N", "FORMAT[=FILE]"; "" for no value
    ValueType Type = ValueType::Word;
    bool List = false;             // tamrisk.toml takes a list or one string; "--NAME=" empties it
    bool Repeats = false;          // each --NAME adds to the list; else the last one given wins
    std::string_view Completion{}; // the words bash offers for the value (a shell word list)
    std::string_view CompleteExtension{}; // a Path's file extension bash prefers; "" any
    std::string_view Help{};              // the --help text, one paragraph, wrapped to fit
    std::string_view Manual{};      // the manual page's text of the entry, roff below its tag line
    std::string_view Key{};         // in tamrisk.toml; "" where the option has none
    std::string_view Setting{};     // the RunSettings member it fills, for the reader of the code
    std::string_view SwitchValue{}; // Switch: what it sets the key to
    OptionSetter Set = nullptr;     // null for an Action
    void (*Clear)(CommandLine& Given) = nullptr; // a List's: back to unset
    // The TOML value the run uses, for --print-config: Folder makes paths absolute.
    std::string (*Show)(const RunSettings& Run, const std::string& Folder) = nullptr;
};

std::span<const OptionInfo> OptionTable();

// The option whose long name is Name (without "--"), or null; exact names only, no prefixes.
const OptionInfo* FindOption(std::string_view Name);
// The first option whose key is Key, or null.
const OptionInfo* FindOptionByKey(std::string_view Key);

// Of Candidates, the one nearest to Wrong (edits of one byte each, a swap of two neighbours
// one), when it is near enough to be what was meant; else "".
std::string_view NearestName(std::string_view Wrong, std::span<const std::string_view> Candidates);

std::string_view GroupTitle(OptionGroup Group); // "Input", ...

} // namespace tamrisk
