/*
 * Takes the tamrisk-cli command lines out of the README and the manual page and proves that they
 * work as printed. ReadmeRecipes and ManualRecipes turn a document's text into recipes; RunRecipe
 * then lays out a fresh copy of the demo site for a recipe, runs its commands in order under bash
 * and checks their exit status. The same command text is split into words again to learn which
 * output files it writes and in what format, and ExpectParses reads those files back. Commands of
 * one recipe share a folder, so a later one can use what an earlier one wrote.
 */
#include "CliRun.h"
#include "TestUtil.h"
#include "cli/CommandLine.h"
#include "cli/ConfigFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tamrisk {
namespace {

// The tamrisk-cli command lines of one code block of a document, with the files that a block
// before it lays out ("# tamrisk.toml, ..." as its first line).
struct Recipe {
    std::vector<std::pair<std::string, std::string>> Files;
    std::vector<std::string> Commands;
};

// Strips leading spaces only; a line of nothing but spaces becomes empty.
std::string Trimmed(std::string_view Line) {
    const std::size_t Start = Line.find_first_not_of(' ');
    return Start == std::string_view::npos ? std::string() : std::string(Line.substr(Start));
}

// The README's sh and yaml blocks; in yaml, the folded "run: >" and "- >" commands.
std::vector<Recipe> ReadmeRecipes(const std::string& Text) {
    std::vector<Recipe> Recipes;
    // Collected from toml blocks and held until a block with a command takes them, so blocks
    // without commands in between do not lose them.
    std::vector<std::pair<std::string, std::string>> Files;
    const std::vector<std::string> Lines = test::SplitLines(Text);
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        // Only a fence that names a language opens a block; a bare one is passed over.
        if (!Lines[I].starts_with("```") || Lines[I].size() == 3)
            continue;
        const std::string Language = Lines[I].substr(3);
        std::vector<std::string> Block;
        // Stops on the closing fence, which the outer loop's own step then passes, so it is not
        // taken for an opening. A block never closed ends with the text.
        for (++I; I < Lines.size() && Lines[I] != "```"; ++I)
            Block.push_back(Lines[I]);
        Recipe Found;
        if (Language == "toml" && !Block.empty() && Block.front().starts_with("# ")) {
            // The name runs from after "# " to the first comma or space: in "# tamrisk.toml, ..."
            // the comma is at 14, which gives 12 characters. With neither present the rest of the
            // line is the name.
            std::string Name = Block.front().substr(2, Block.front().find_first_of(", ", 2) - 2);
            std::string Content;
            for (const std::string& Line : Block)
                Content += Line + "\n";
            Files.emplace_back(std::move(Name), std::move(Content));
            continue;
        }
        for (std::size_t J = 0; J < Block.size(); ++J) {
            std::string Command = Trimmed(Block[J]);
            if (Language == "yaml") {
                if (!Command.ends_with("run: >") && Command != "- >")
                    continue;
                // Lines indented deeper than the one holding the ">" belong to the folded command
                // and are joined with single spaces, as YAML folds them. An empty line has no
                // first non-space, and the npos it gives counts as deeper, so it does not end the
                // command.
                const std::size_t Indent = Block[J].find_first_not_of(' ');
                Command.clear();
                while (J + 1 < Block.size() && Block[J + 1].find_first_not_of(' ') > Indent)
                    Command += (Command.empty() ? "" : " ") + Trimmed(Block[++J]);
            }
            if (Command.starts_with("tamrisk-cli "))
                Found.Commands.push_back(Command);
        }
        if (!Found.Commands.empty()) {
            Found.Files = std::move(Files);
            // The vector was moved from; clearing it gives it a known empty state for the next
            // recipe.
            Files.clear();
            Recipes.push_back(std::move(Found));
        }
    }
    return Recipes;
}

// The manual page's examples, roff escapes undone.
std::vector<Recipe> ManualRecipes(const std::string& Text) {
    std::vector<Recipe> Recipes;
    // Starting at the heading keeps examples elsewhere in the page out. If the heading is gone,
    // substr throws std::out_of_range and the test fails.
    const std::vector<std::string> Lines = test::SplitLines(Text.substr(Text.find(".SH EXAMPLES")));
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        if (Lines[I] != ".EX")
            continue;
        Recipe Found;
        for (++I; I < Lines.size() && Lines[I] != ".EE"; ++I) {
            std::string Line;
            for (std::size_t J = 0; J < Lines[I].size(); ++J) {
                // "\-" becomes a plain "-" and "\%" vanishes, so "\-\-format" reads "--format".
                // The extra step of J skips the second character of the escape.
                if (Lines[I].compare(J, 2, "\\-") == 0) {
                    Line += '-';
                    ++J;
                } else if (Lines[I].compare(J, 2, "\\%") == 0) {
                    ++J;
                } else {
                    Line += Lines[I][J];
                }
            }
            if (Line.starts_with("tamrisk-cli "))
                Found.Commands.push_back(Line);
        }
        if (!Found.Commands.empty())
            Recipes.push_back(std::move(Found));
    }
    return Recipes;
}

// Splits at white space only and knows no quotes, so a quoted argument with a blank in it comes
// out as several words.
std::vector<std::string> Words(const std::string& Command) {
    std::vector<std::string> Found;
    std::istringstream In(Command);
    for (std::string Word; In >> Word;)
        Found.push_back(Word);
    return Found;
}

// Whether the output file Path, written in Format, is whole.
void ExpectParses(const std::string& Path, const std::string& Format) {
    SCOPED_TRACE(Path + " (" + Format + ")");
    const std::string Text = test::ReadFile(Path);
    // A failed ASSERT leaves only this function; the caller goes on to the next output file.
    ASSERT_NE(Text, "<missing>");
    ASSERT_FALSE(Text.empty());
    if (Format == "jsonl") {
        EXPECT_NO_THROW(test::JsonLines(Text));
    } else if (Format == "sarif" || Format == "codequality") {
        EXPECT_TRUE(nlohmann::json::accept(Text));
    } else if (Format == "junit") {
        // NONET keeps the parser off the network and NOERROR keeps its messages out of the test
        // output; a document that is not well-formed gives null, which xmlFreeDoc accepts.
        xmlDocPtr Doc = xmlReadMemory(Text.data(), static_cast<int>(Text.size()), Path.c_str(),
                                      nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
        EXPECT_NE(Doc, nullptr);
        xmlFreeDoc(Doc);
    } else if (Format == "github") {
        for (const std::string& Line : test::SplitLines(Text))
            EXPECT_TRUE(Line.starts_with("::")) << Line;
    } else if (Format == "toml") {
        CommandLine Given;
        // A printed configuration must be accepted again as the text of a configuration file.
        EXPECT_EQ(ApplyConfigText(Text, Path, Given), "");
    } else {
        EXPECT_NE(Text.find(" - "), std::string::npos); // a text line of the demo site
    }
}

// Runs each command of Recipe in a new layout of the demo site as the recipes expect it: the site
// in public/, its check list as filetest.txt and ci/pages.txt.
void RunRecipe(const Recipe& Found) {
    test::TempDir Layout;
    std::filesystem::copy(TAMRISK_EXAMPLES "/site", Layout.Path() / "public",
                          std::filesystem::copy_options::recursive);
    const std::string Pages = test::ReadFile(TAMRISK_EXAMPLES "/filetest.txt");
    Layout.Write("filetest.txt", Pages);
    Layout.Write("ci/pages.txt", Pages);
    for (const auto& [Name, Content] : Found.Files)
        Layout.Write(Name, Content);
    const std::string Programs = std::filesystem::path(TAMRISK_CLI).parent_path().string();
    for (const std::string& Line : Found.Commands) {
        SCOPED_TRACE(Line);
        // The command alone: what the shell does with its status is the recipe's own.
        const std::string Command = Line.substr(0, Line.find(" || "));
        const test::CurrentFolder Here(Layout.Path());
        // Puts the folder of the program under test first, so the bare name "tamrisk-cli" in a
        // recipe finds it before any installed one.
        std::string Script = "PATH='" + Programs + "':$PATH\n";
        Script += Command;
        const test::Outcome R = test::RunProgram("/bin/bash", {"-c", Script});
        // Three options are expected to turn the status to 0 despite the findings; any other
        // command has to end with 1.
        const bool Passes = Command.find("--fail-on never") != std::string::npos ||
                            Command.find("--baseline") != std::string::npos ||
                            Command.find("--print-config") != std::string::npos;
        EXPECT_EQ(R.Status, Passes ? 0 : 1) << R.Out; // the demo site has findings
        const std::vector<std::string> Args = Words(Command);
        // The format that a later ">" receives. With --print-config it is set from the start, so
        // no --format can replace it; otherwise the first --format without a file name sets it.
        std::string ToStdout = Command.find("--print-config") != std::string::npos ? "toml" : "";
        // Stops one word early so that Args[I + 1] exists.
        for (std::size_t I = 0; I + 1 < Args.size(); ++I) {
            std::string Format;
            if (Args[I] == "--format")
                Format = Args[I + 1];
            else if (Args[I].starts_with("--format="))
                Format = Args[I].substr(9);
            // A format with "=" names its own file: "sarif=out.sarif" has out.sarif checked as
            // sarif and leaves the format of the standard output alone.
            if (const std::size_t Equals = Format.find('='); Equals != std::string::npos)
                ExpectParses(Layout.Prefix() + Format.substr(Equals + 1), Format.substr(0, Equals));
            else if (!Format.empty() && ToStdout.empty())
                ToStdout = Format;
            if (Args[I] == ">")
                ExpectParses(Layout.Prefix() + Args[I + 1], ToStdout.empty() ? "text" : ToStdout);
        }
        // The file's formats, where the command line gives none.
        for (const auto& [Name, Content] : Found.Files)
            if (Command.find("--format") == std::string::npos)
                for (const std::string& Word : Words(Content))
                    if (const std::size_t Equals = Word.find('='); Equals != std::string::npos &&
                                                                   Word.starts_with("\"") &&
                                                                   Word.size() > Equals + 3)
                        ExpectParses(
                            Layout.Prefix() +
                                Word.substr(Equals + 1, Word.find('"', Equals) - Equals - 1),
                            Word.substr(1, Equals - 1));
    }
}

TEST(Recipes, TheReadmesCommandsRunOnTheDemoSite) {
    const std::vector<Recipe> Recipes = ReadmeRecipes(test::ReadFile(TAMRISK_README));
    // Counted over all recipes so that a change in the document's markup that hides the commands
    // from the extraction fails the test instead of passing with nothing run.
    std::size_t Commands = 0;
    for (const Recipe& Found : Recipes) {
        RunRecipe(Found);
        Commands += Found.Commands.size();
    }
    EXPECT_GE(Commands, 7u); // each recipe of the README was found
}

TEST(Recipes, TheManualPagesExamplesRunOnTheDemoSite) {
    // These recipes carry no files of their own; their commands see only the demo site and its
    // check list.
    const std::vector<Recipe> Recipes = ManualRecipes(test::ReadFile(TAMRISK_MAN_TEMPLATE));
    std::size_t Commands = 0;
    for (const Recipe& Found : Recipes) {
        RunRecipe(Found);
        Commands += Found.Commands.size();
    }
    EXPECT_GE(Commands, 7u);
}

} // namespace
} // namespace tamrisk
