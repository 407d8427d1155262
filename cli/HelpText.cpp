/*
 * Builds the text of --help: the usage lines, two paragraphs, the options under their group titles
 * and the exit statuses. Every paragraph and option text goes through AppendWrapped, which must be
 * told how long the output's last line already is, because it does not look back into the string.
 */
#include "cli/CommandLine.h"
#include "cli/Options.h"

namespace tamrisk {

namespace {

constexpr std::size_t Width = 100;     // a terminal of 100 columns holds every line
constexpr std::size_t TextColumn = 24; // where an option's text begins

// Text's words after Out, in lines of at most Width bytes, the lines after the first indented by
// Indent blanks; Out's last line is as long as Column bytes.
void AppendWrapped(std::string& Out, std::string_view Text, std::size_t Column,
                   std::size_t Indent) {
    // The first word gets no blank and no line break before it, whatever its length: the caller
    // has already placed the column.
    bool First = true;
    while (!Text.empty()) {
        const std::size_t End = Text.find(' ');
        const std::string_view Word = Text.substr(0, End);
        Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
        // The 1 is the blank before the word. From column 95 a word of 4 bytes ends at 100 and
        // fits; one of 5 would end at 101 and goes to the next line. A word is never cut, so one
        // longer than the line stands out over it.
        if (!First && Column + 1 + Word.size() > Width) {
            Out.append("\n").append(Indent, ' ');
            Column = Indent;
        } else if (!First) {
            Out += ' ';
            ++Column;
        }
        Out += Word;
        Column += Word.size();
        First = false;
    }
    Out += '\n';
}

void AppendParagraph(std::string& Out, std::string_view Text) {
    AppendWrapped(Out, Text, 0, 0);
}

} // namespace

std::string UsageText() {
    std::string Out = "Usage: tamrisk-cli [OPTION]... SITE_DIR\n"
                      "       tamrisk-cli --print-config [OPTION]... [SITE_DIR]\n\n";
    AppendParagraph(Out, "Checks the pages that the check list names (\"filetest.txt\" in the "
                         "current folder unless --checklist is given) below SITE_DIR, then lists "
                         "every file and folder there. SITE_DIR is used exactly as given: each "
                         "check-list line is appended to it directly.");
    Out += '\n';
    AppendParagraph(Out, "The options are read from tamrisk.toml in the current folder too, when "
                         "it exists, each under its long name (fail-on = \"error\"); the command "
                         "line wins over the file. See man tamrisk-cli.");
    for (const OptionGroup Group : OptionGroups) {
        Out.append("\n").append(GroupTitle(Group)).append(":\n");
        // The table is gone through once per group: groups come in the order of OptionGroups,
        // options within a group in table order.
        for (const OptionInfo& Option : OptionTable()) {
            if (Option.Group != Group)
                continue;
            std::string Left("  --");
            Left.append(Option.Name);
            if (!Option.ValueName.empty())
                Left.append(" ").append(Option.ValueName);
            if (Option.Kind == OptionKind::Flag)
                Left.append(", --no-").append(Option.Name);
            Out += Left;
            std::size_t Column = Left.size();
            // At least two blanks part the option from its text. A left side of 22 bytes is padded
            // to column 24; one of 23 gets two blanks, its text begins at 25, and the lines after
            // still begin at 24.
            if (Column + 2 > TextColumn) {
                Out += "  ";
                Column += 2;
            } else {
                Out.append(TextColumn - Column, ' ');
                Column = TextColumn;
            }
            AppendWrapped(Out, Option.Help, Column, TextColumn);
        }
    }
    Out += '\n';
    AppendParagraph(Out, "Exit status: 0 nothing found that counts, 1 a counted finding at "
                         "--fail-on's level, 2 an I/O error ended the run, 64 wrong command line, "
                         "configuration, ignore or baseline file.");
    return Out;
}

} // namespace tamrisk
