/*
 * Holds the documents made for the options against the option table itself. The manual page must
 * equal what ManualPage makes of its template, have an entry for each option and pass groff. The
 * completion is sourced in a real bash by Offered, and the words it answers are compared with what
 * the table says.
 */
#include "cli/OptionDocs.h"
#include "CliRun.h"
#include "cli/Options.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace tamrisk {
namespace {

std::set<std::string> Words(const std::string& Text) {
    std::set<std::string> Found;
    std::istringstream In(Text);
    for (std::string Word; In >> Word;)
        Found.insert(Word);
    return Found;
}

// The build made the manual page from the table, and groff renders it without a warning.
TEST(OptionDocs, TheManualPageIsTheTablesAndRendersCleanly) {
    const std::string Page = test::ReadFile(TAMRISK_MAN_PAGE);
    EXPECT_EQ(Page, ManualPage(test::ReadFile(TAMRISK_MAN_TEMPLATE), TAMRISK_VERSION));
    for (const OptionInfo& Option : OptionTable()) {
        // This is groff's spelling: \% before a word forbids hyphenation and \- is a minus sign,
        // so fail-on is looked for as \%\-\-fail\-on.
        std::string Name = "\\%\\-\\-";
        for (const char C : Option.Name)
            Name += C == '-' ? std::string("\\-") : std::string(1, C);
        const std::string Tag = !Option.ValueName.empty()         ? "I "
                                : Option.Kind == OptionKind::Flag ? "R "
                                                                  : " ";
        EXPECT_NE(Page.find(".TP\n.B" + Tag + Name), std::string::npos) << Option.Name;
    }
    // -z drops the rendered page and -ww turns the warnings on, so whatever is left in Out is a
    // complaint.
    const test::Outcome R =
        test::RunProgram(TAMRISK_GROFF, {"-k", "-Tutf8", "-man", "-ww", "-z", TAMRISK_MAN_PAGE});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, ""); // stdout and stderr: no warning
}

// The completion, run in bash with the bash-completion helpers it calls standing in.
std::set<std::string> Offered(const std::vector<std::string>& Words) {
    // The stubs must be defined before the completion is sourced. The shell finds a function
    // before a builtin of the same name, so complete and compopt do nothing here.
    std::string Script = "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD;"
                         " cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]};"
                         " split=false; }\n"
                         "_filedir() { COMPREPLY=(FILES \"$@\"); }\n"
                         "compopt() { :; }\n"
                         "complete() { :; }\n"
                         ". '" TAMRISK_COMPLETION "'\n"
                         "COMP_WORDS=(tamrisk-cli";
    for (const std::string& Word : Words)
        Script += " '" + Word + "'";
    // Word 0 is tamrisk-cli, so the index Words.size() is the last word given, the one being
    // completed.
    Script += ")\nCOMP_CWORD=" + std::to_string(Words.size()) +
              "\n_tamrisk_cli\necho \"${COMPREPLY[*]}\"\n";
    const test::Outcome R = test::RunProgram("/bin/bash", {"-c", Script});
    EXPECT_EQ(R.Status, 0) << R.Out;
    // Qualified, since the parameter Words hides the function.
    return tamrisk::Words(R.Out);
}

TEST(OptionDocs, TheCompletionOffersEveryOptionAndItsValues) {
    std::set<std::string> Every = {"--"};
    for (const OptionInfo& Option : OptionTable()) {
        Every.insert("--" + std::string(Option.Name));
        if (Option.Kind == OptionKind::Flag)
            Every.insert("--no-" + std::string(Option.Name));
    }
    EXPECT_EQ(Offered({"-"}), Every);
    // A switch given, its key's other switches are no more offered.
    std::set<std::string> AfterReport = Offered({"--report", "-"});
    EXPECT_FALSE(AfterReport.contains("--listing"));
    EXPECT_TRUE(AfterReport.contains("--format"));
    for (const OptionInfo& Option : OptionTable()) {
        if (Option.ValueName.empty())
            continue;
        SCOPED_TRACE(Option.Name);
        const std::set<std::string> Values = Offered({"--" + std::string(Option.Name), ""});
        if (Option.Type == ValueType::Path) {
            std::set<std::string> Files = {"FILES"};
            if (!Option.CompleteExtension.empty())
                Files.insert(std::string(Option.CompleteExtension));
            EXPECT_EQ(Values, Files);
        }
        // A substitution such as $(a b) falls apart into "$(a" and "b)", which are passed over; a
        // word between those two would still be looked for.
        for (const std::string& Word : Words(std::string(Option.Completion)))
            if (!Word.starts_with("$(") && !Word.ends_with(")")) {
                EXPECT_TRUE(Values.contains(Word)) << Word;
            }
    }
    EXPECT_EQ(Offered({"--format", "sarif=o"}), (std::set<std::string>{"FILES"}));
}

} // namespace
} // namespace tamrisk
