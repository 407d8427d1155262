/*
 * Turns the option table into documentation: the roff OPTIONS section of the manual page and the
 * parts of the bash completion that depend on the options. ManualOptions walks the groups and,
 * within each, the table, and the small roff helpers build one entry at a time. CompletionScript
 * walks the table once, collecting value options by the shell code that completes them and
 * switches by their key, then writes both collections as bash. The results go into templates
 * through Replaced, which puts them where the markers stand. Nothing is kept between calls.
 */
#include "cli/OptionDocs.h"

#include "audit/AsciiCase.h"
#include "cli/Options.h"

#include <map>
#include <vector>

namespace tamrisk {

namespace {

// An option name as roff writes it: "\-\-fail\-on", not broken at its hyphens.
std::string RoffName(std::string_view Name) {
    // The leading \% stops hyphenation of the word, and \- prints a real minus, so a name copied
    // from the page works in a shell.
    std::string Out = "\\%\\-\\-";
    for (const char C : Name)
        Out += C == '-' ? std::string("\\-") : std::string(1, C);
    return Out;
}

// A value name in italics: "format\fR[\fP=file\fR]" for FORMAT[=FILE].
std::string RoffValue(std::string_view Value) {
    // The bracket itself is roman, and \fP returns to the italics before it. After ] the font
    // stays roman, which suits a value that ends there.
    std::string Out;
    for (const char C : Value) {
        if (C == '[')
            Out += "\\fR[\\fP";
        else if (C == ']')
            Out += "\\fR]";
        else
            Out += AsciiLower(C);
    }
    return Out;
}

// For jobs this gives .BI \%\-\-jobs " n\fR, " \%\-\-jobs= n, bold and italic in turn. ValueName
// is tested before Kind, so --config, an Action with a value, gets this form too.
std::string TagLine(const OptionInfo& Option) {
    const std::string Name = RoffName(Option.Name);
    if (!Option.ValueName.empty()) {
        const std::string Value = RoffValue(Option.ValueName);
        return ".BI " + Name + " \" " + Value + "\\fR, \" " + Name + "= " + Value;
    }
    if (Option.Kind == OptionKind::Flag)
        return ".BR " + Name + " \", \" " + RoffName("no-" + std::string(Option.Name));
    return ".B " + Name;
}

// How the configuration file gives the option, after its text.
std::string KeyText(const OptionInfo& Option) {
    if (Option.Key.empty())
        return {};
    // The quote opened here is closed by the pieces appended below.
    std::string Out = ".IP\nIn the configuration file:\n.B \"" + std::string(Option.Key) + " = ";
    if (Option.Kind == OptionKind::Switch)
        return ".IP\nIn the configuration file:\n.BR \"" + std::string(Option.Key) + " = \\(dq" +
               std::string(Option.SwitchValue) + "\\(dq\" .\n";
    if (Option.Kind == OptionKind::Flag)
        return Out + "true\"\nor\n.BR \"" + std::string(Option.Key) + " = false\" .\n";
    Out += Option.Type == ValueType::Number ? "8\"" : Option.List ? "[...]\"" : "\\(dq...\\(dq\"";
    if (Option.List)
        Out += "\n(a list of strings, or one string); an empty\n.B " + RoffName(Option.Name) +
               "=\nempties the list it gives";
    if (Option.Type == ValueType::Path || Option.Type == ValueType::Format)
        Out += std::string(Option.List ? "; a" : " (a") +
               " relative path starts at the file's folder" + (Option.List ? "" : ")");
    return Out + ".\n";
}

// The search resumes after the inserted text, so a By that holds Marker cannot loop. Marker must
// not be empty.
std::string Replaced(std::string Text, std::string_view Marker, std::string_view By) {
    for (std::size_t At = Text.find(Marker); At != std::string::npos;
         At = Text.find(Marker, At + By.size()))
        Text.replace(At, Marker.size(), By);
    return Text;
}

} // namespace

std::string ManualOptions() {
    std::string Out;
    for (const OptionGroup Group : OptionGroups) {
        Out += ".SS " + std::string(GroupTitle(Group)) + "\n";
        // The whole table is scanned for each group, so entries keep the table's order within a
        // group wherever their records stand.
        for (const OptionInfo& Option : OptionTable())
            if (Option.Group == Group)
                Out += ".TP\n" + TagLine(Option) + "\n" + std::string(Option.Manual) + "\n" +
                       KeyText(Option);
    }
    return Out;
}

std::string ManualPage(std::string_view Template, std::string_view Version) {
    std::string Options = ManualOptions();
    Options.pop_back(); // the line end of "@OPTIONS@" stays
    // The options go in first, so a version marker inside an option's text is filled in as well.
    return Replaced(Replaced(std::string(Template), "@OPTIONS@", Options), "@PROJECT_VERSION@",
                    Version);
}

std::string CompletionScript(std::string_view Template) {
    // The value options by how bash completes their values; options alike share one branch.
    std::map<std::string, std::vector<std::string>> Branches;
    std::string Offered;
    std::map<std::string_view, std::vector<std::string>> Switches; // by key
    for (const OptionInfo& Option : OptionTable()) {
        const std::string Name = "--" + std::string(Option.Name);
        if (Option.Kind == OptionKind::Switch) {
            // Held back from Offered, as a switch is offered only under a condition.
            Switches[Option.Key].push_back(Name);
            continue;
        }
        Offered += Name + " ";
        if (Option.Kind == OptionKind::Flag)
            Offered += "--no-" + std::string(Option.Name) + " ";
        if (Option.ValueName.empty())
            continue;
        // Stays empty for a value that cannot be guessed, such as that of --retries; its branch
        // then just returns without a proposal.
        std::string Body;
        if (Option.Type == ValueType::Format)
            Body = "            if [[ $cur == *=* ]]; then\n"
                   "                cur=${cur#*=}\n"
                   "                _filedir\n"
                   "            else\n"
                   "                COMPREPLY=($(compgen -W \"" +
                   std::string(Option.Completion) +
                   "\" -- \"$cur\"))\n"
                   "            fi\n";
        else if (Option.Type == ValueType::Path)
            Body =
                "            _filedir" +
                (Option.CompleteExtension.empty() ? std::string()
                                                  : " " + std::string(Option.CompleteExtension)) +
                "\n";
        else if (!Option.Completion.empty())
            Body = "            COMPREPLY=($(compgen -W \"" + std::string(Option.Completion) +
                   "\" -- \"$cur\"))\n";
        // The shell code is the map's key, so options with equal code end up in one case label.
        Branches[Body].push_back(Name);
    }
    std::string Cases;
    for (const auto& [Body, Names] : Branches) {
        std::string Label;
        for (const std::string& Name : Names)
            Label += (Label.empty() ? "" : " | ") + Name;
        Cases.append("        ").append(Label).append(")\n").append(Body);
        Cases += "            return\n            ;;\n";
    }
    std::string Lines = "        local opts=\"" + Offered + "--\"\n";
    for (const auto& [Key, Names] : Switches) {
        // The switches of one key exclude each other: offer none once one is given.
        std::string Given;
        std::string Words;
        for (const std::string& Name : Names) {
            // The blanks around the words and the name make only a whole word match.
            Given += (Given.empty() ? "" : " || ") + std::string("\" ${words[*]} \" == *\" ") +
                     Name + " \"*";
            Words += " " + Name;
        }
        Lines.append("        [[ ").append(Given).append(" ]] ||\n            opts+=\"");
        Lines.append(Words).append("\"\n");
    }
    // The marker's own line supplies the last line end.
    Cases.pop_back();
    Lines.pop_back();
    return Replaced(Replaced(std::string(Template), "@VALUE_CASES@", Cases), "@OPTIONS@", Lines);
}

} // namespace tamrisk
