#include "cli/Encoding.h"
#include "cli/FormatWriter.h"
#include "cli/LineOutput.h"
#include "cli/Settings.h"
#include "rtl/PrintedPath.h"

#include <array>
#include <cctype>

namespace tamrisk {

namespace {

// The runner shows no more annotations than this of each level.
constexpr std::uint64_t AnnotationsPerLevel = 10;

// As the Actions toolkit escapes a command's message.
void AppendMessage(std::string& Out, std::string_view Text) {
    for (const char C : Text) {
        switch (C) {
        case '%':
            Out.append("%25");
            break;
        case '\r':
            Out.append("%0D");
            break;
        case '\n':
            Out.append("%0A");
            break;
        default:
            Out.push_back(C);
        }
    }
}

// As the toolkit escapes a property's value: also ":" and ",", which end a property.
void AppendProperty(std::string& Out, std::string_view Text) {
    for (const char C : Text) {
        if (C == ':')
            Out.append("%3A");
        else if (C == ',')
            Out.append("%2C");
        else
            AppendMessage(Out, std::string_view(&C, 1));
    }
}

// A file name for the runner: its bytes, but for the control bytes other than CR and LF, which the
// runner could not take back; those are given as the text prints them.
std::string FileProperty(std::string_view Path) {
    std::string Out;
    for (const char C : Path) {
        const auto Byte = static_cast<unsigned char>(C);
        if ((Byte < 0x20 && C != '\r' && C != '\n') || Byte == 0x7F)
            AppendPrintedPath(Out, std::string_view(&C, 1));
        else
            Out.push_back(C);
    }
    return Out;
}

// Markdown that shows Text as it is: every ASCII punctuation escaped, so no "<tr>" turns into
// markup and no "|" ends a cell.
std::string MarkdownCell(std::string_view Text) {
    std::string Out;
    for (const char C : Text) {
        const auto Byte = static_cast<unsigned char>(C);
        if (Byte < 0x80 && std::ispunct(Byte))
            Out.push_back('\\');
        Out.push_back(C);
    }
    return Out;
}

// What both the commands and the step summary end with: the findings counted per rule.
class RuleCounts {
public:
    // Counts the finding; true while its level has annotations left to show.
    bool Count(const RuleInfo& Rule) {
        ++PerRule[static_cast<std::size_t>(Rule.Rule) - 1];
        std::uint64_t& Shown = Rule.Severity == Level::Error     ? ErrorsShown
                               : Rule.Severity == Level::Warning ? WarningsShown
                                                                 : NotesShown;
        if (Shown >= AnnotationsPerLevel) {
            ++NotShown;
            return false;
        }
        ++Shown;
        return true;
    }

    // "tamrisk: N findings (rule n, ...)", what was not shown, and the error that ended the run.
    std::string Notice(std::string_view Error) const {
        std::string Counts;
        std::uint64_t Total = 0;
        for (const RuleInfo& Rule : AllRules()) {
            const std::uint64_t Count = PerRule[static_cast<std::size_t>(Rule.Rule) - 1];
            Total += Count;
            if (Count > 0)
                Counts.append(Counts.empty() ? "" : ", ")
                    .append(Rule.Id)
                    .append(" ")
                    .append(std::to_string(Count));
        }
        std::string Notice =
            "tamrisk: " + std::to_string(Total) + (Total == 1 ? " finding" : " findings");
        if (Total > 0)
            Notice.append(" (").append(Counts).append(")");
        if (NotShown > 0)
            Notice.append("; ")
                .append(std::to_string(NotShown))
                .append(" not shown as annotations");
        if (!Error.empty())
            Notice.append("; the run ended early: ").append(Error);
        return Notice;
    }

private:
    std::array<std::uint64_t, RuleCount> PerRule{};
    std::uint64_t ErrorsShown = 0;
    std::uint64_t WarningsShown = 0;
    std::uint64_t NotesShown = 0;
    std::uint64_t NotShown = 0;
};

// Workflow commands: an annotation per finding, up to the runner's limit per level, then one
// notice with the counts. Text that is no UTF-8 has U+FFFD for each bad byte: the runner reads
// the log as UTF-8.
class GithubWriter final : public FormatWriter {
public:
    GithubWriter(LineOutput& Target, const RunSettings& Context) : Out(Target), Run(Context) {}

    void Add(ViewName, const Record& Line, const RecordMarks& Marks) override {
        const RecordRules Rules = RulesOf(Line);
        for (std::size_t I = 0; I < Rules.Count; ++I) {
            const RuleInfo* Rule = Rules.Rules[I];
            if (Marks.Rules[I].Suppressed())
                continue;
            if (!Counts.Count(*Rule))
                continue;
            const FindingPlace Place = PlaceOf(*Rule, Line, Run);
            std::string Command = "::";
            // The runner's word for a note is "notice".
            Command.append(Rule->Severity == Level::Note ? "notice" : LevelName(Rule->Severity))
                .append(" file=");
            AppendProperty(Command, Utf8Replaced(FileProperty(Place.Path)));
            if (Place.Line > 0)
                Command.append(",line=").append(std::to_string(Place.Line));
            if (Place.Column > 0)
                Command.append(",col=").append(std::to_string(Place.Column));
            Command.append(",title=");
            AppendProperty(Command, Rule->Id);
            Command.append("::");
            AppendMessage(Command, Utf8Replaced(PrintedLine(Line)));
            Out.WriteLine(Command);
        }
    }

    void Finish(std::string_view Error) override {
        if (!Error.empty()) {
            std::string Command = "::error title=tamrisk-cli::";
            AppendMessage(Command, Utf8Replaced(Error));
            Out.WriteLine(Command);
        }
        std::string Command = "::notice::";
        AppendMessage(Command, Utf8Replaced(Counts.Notice(Error)));
        Out.WriteLine(Command);
    }

private:
    LineOutput& Out;
    const RunSettings& Run;
    RuleCounts Counts;
};

// The step summary: a Markdown table of every finding, then the notice's counts. Its output adds
// it to GITHUB_STEP_SUMMARY whole, when the run ends.
class GithubSummaryWriter final : public FormatWriter {
public:
    GithubSummaryWriter(LineOutput& Target, const RunSettings& Context)
        : Out(Target), Run(Context) {}

    void Add(ViewName, const Record& Line, const RecordMarks& Marks) override {
        const RecordRules Rules = RulesOf(Line);
        for (std::size_t I = 0; I < Rules.Count; ++I) {
            const RuleInfo& Rule = *Rules.Rules[I];
            if (Marks.Rules[I].Suppressed())
                continue;
            Counts.Count(Rule);
            if (!TableStarted) {
                TableStarted = true;
                Out.WriteLine(
                    "### tamrisk\n\n| rule | level | file | line | text |\n|---|---|---|---|---|");
            }
            const FindingPlace Place = PlaceOf(Rule, Line, Run);
            std::string Row = "| ";
            Row.append(Rule.Id).append(" | ").append(LevelName(Rule.Severity)).append(" | ");
            Row.append(MarkdownCell(Utf8Replaced(PrintedPathText(Place.Path)))).append(" | ");
            if (Place.Line > 0)
                Row.append(std::to_string(Place.Line));
            Row.append(" | ").append(MarkdownCell(Utf8Replaced(PrintedLine(Line)))).append(" |");
            Out.WriteLine(Row);
        }
    }

    void Finish(std::string_view Error) override {
        if (!TableStarted)
            Out.WriteLine("### tamrisk\n");
        std::string Closing = TableStarted ? "\n" : "";
        Closing.append(MarkdownCell(Utf8Replaced(Counts.Notice(Error)))).push_back('\n');
        Out.WriteLine(Closing);
    }

private:
    LineOutput& Out;
    const RunSettings& Run;
    RuleCounts Counts;
    bool TableStarted = false;
};

} // namespace

std::unique_ptr<FormatWriter> MakeGithubWriter(LineOutput& Out, const RunSettings& Run) {
    return std::make_unique<GithubWriter>(Out, Run);
}

std::unique_ptr<FormatWriter> MakeGithubSummaryWriter(LineOutput& Out, const RunSettings& Run) {
    return std::make_unique<GithubSummaryWriter>(Out, Run);
}

} // namespace tamrisk
