#include "cli/CommandLine.h"

#include "cli/Messages.h"
#include "cli/Settings.h"

#include <charconv>

namespace tamrisk {

namespace {

CommandLine Usage(std::string Error) {
    CommandLine Parsed;
    Parsed.What = CommandLine::Action::UsageError;
    Parsed.Error = std::move(Error);
    return Parsed;
}

// A thread count: a decimal number from 1 to MaxJobs.
bool ParseJobs(std::string_view Text, unsigned& Jobs) {
    unsigned Value = 0;
    const auto Done = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Done.ec != std::errc() || Done.ptr != Text.data() + Text.size() || Value == 0 ||
        Value > MaxJobs)
        return false;
    Jobs = Value;
    return true;
}

// "FORMAT" or "FORMAT=FILE"; false with Error set when it is neither.
bool ParseFormat(std::string_view Text, FormatRequest& Request, std::string& Error) {
    const std::size_t Equals = Text.find('=');
    const std::string_view Name = Text.substr(0, Equals);
    if (!FormatByName(Name, Request.Which)) {
        Error = "unknown format \"" + std::string(Name) + "\"";
        return false;
    }
    Request.File.clear();
    if (Equals != std::string_view::npos) {
        Request.File = Text.substr(Equals + 1);
        if (Request.File.empty()) {
            Error = "--format " + std::string(Name) + "= needs a file";
            return false;
        }
    }
    return true;
}

// The options that take a value, "--NAME VALUE" or "--NAME=VALUE": what the usage error says when
// the value is missing at the end ("a file"); "" where an empty value stands in for it; null for
// any other name.
const char* ValueNeeded(std::string_view Name) {
    if (Name == "--checklist" || Name == "--ignore-file" || Name == "--baseline")
        return "a file";
    if (Name == "--jobs")
        return "a number";
    if (Name == "--format")
        return "a format";
    if (Name == "--fail-on")
        return "";
    return nullptr;
}

// Sets the option Name, one that ValueNeeded knows, to Value; the usage error, or "".
std::string SetOption(CommandLine& Given, std::string_view Name, std::string_view Value) {
    if (Name == "--checklist") {
        Given.CheckList = Value; // an empty one is refused once every option is known
    } else if (Name == "--jobs") {
        unsigned Jobs = 0;
        if (!ParseJobs(Value, Jobs))
            return "--jobs needs a number from 1 to 1024, not " + std::string(Value);
        Given.Jobs = Jobs;
    } else if (Name == "--format") {
        FormatRequest Request;
        std::string Error;
        if (!ParseFormat(Value, Request, Error))
            return Error;
        for (const FormatRequest& Earlier : Given.Formats) {
            if (Request.File.empty() && Earlier.File.empty())
                return "only one format may go to stdout";
            if (!Request.File.empty() && Earlier.File == Request.File)
                return "two formats name the file " + Request.File;
        }
        Given.Formats.push_back(std::move(Request));
    } else if (Name == "--fail-on") {
        if (Value == "error")
            Given.FailOn = FailLevel::Error;
        else if (Value == "warning")
            Given.FailOn = FailLevel::Warning;
        else if (Value == "never")
            Given.FailOn = FailLevel::Never;
        else
            return "--fail-on takes error, warning or never, not \"" + std::string(Value) + "\"";
    } else if (Value.empty()) {
        return std::string(Name) + " needs a file";
    } else if (Name == "--ignore-file") {
        Given.IgnoreFile = Value;
    } else {
        Given.Baseline = Value;
    }
    return {};
}

} // namespace

std::string UsageText() {
    return "Usage: tamrisk-cli [--checklist FILE] [--report | --listing] [--format "
           "FORMAT[=FILE]]...\n"
           "                   [--check LIST] [--index-names LIST] [--jobs N] [--fail-on LEVEL]\n"
           "                   [--ignore-file FILE] [--baseline FILE] SITE_DIR\n"
           "\n"
           "Checks the pages that the check list names (\"filetest.txt\" in the current folder\n"
           "unless --checklist is given) below SITE_DIR, then lists every file and folder there.\n"
           "SITE_DIR is used exactly as given: each check-list line is appended to it directly.\n"
           "\n"
           "  --checklist FILE  read the check list from FILE\n"
           "  --jobs N          look up and read on N threads (default: one per CPU); the\n"
           "                    output is the same for every N\n"
           "  --report          print only the analysis report\n"
           "  --listing         print only the site listing\n"
           "  --format FORMAT   write the run in FORMAT: text (the default), jsonl, sarif, junit,\n"
           "                    github or codequality; FORMAT=FILE writes it to FILE, whole when "
           "the\n"
           "                    run ends, else it goes to stdout (one format at most). Give it "
           "again\n"
           "                    for more formats: --format text --format sarif=tamrisk.sarif\n"
           "  --check LIST      also check names (names), links (links) or both (names,links);\n"
           "                    the findings follow the listing\n"
           "  --index-names LIST  what a link to a folder opens, in order (index.html,index.htm)\n"
           "  --fail-on LEVEL   exit 1 for a counted finding at LEVEL or above: error, warning\n"
           "                    (the default) or never\n"
           "  --ignore-file FILE  findings not to count, a line \"RULE PATTERN\" each (RULE or "
           "*);\n"
           "                    default .tamriskignore when it exists\n"
           "  --baseline FILE   count only the findings that the jsonl FILE of an earlier run\n"
           "                    does not hold\n"
           "  --help            print this text\n"
           "  --version         print the version\n"
           "\n"
           "Exit status: 0 nothing found that counts, 1 a counted finding at --fail-on's level,\n"
           "2 an I/O error ended the run, 64 wrong command line or ignore or baseline file.\n";
}

CommandLine ParseCommandLine(const std::vector<std::string_view>& Args) {
    CommandLine Parsed;
    bool OptionsDone = false;
    std::vector<std::string_view> Operands;
    for (std::size_t I = 0; I < Args.size(); ++I) {
        const std::string_view Arg = Args[I];
        const std::size_t Equals = Arg.find('=');
        const std::string_view Name = Arg.substr(0, Equals);
        if (OptionsDone || Arg.size() < 2 || Arg[0] != '-') {
            Operands.push_back(Arg); // "" and "-" are site directories too
        } else if (Arg == "--") {
            OptionsDone = true;
        } else if (Arg == "--help") {
            Parsed.What = CommandLine::Action::Help;
            return Parsed;
        } else if (Arg == "--version") {
            Parsed.What = CommandLine::Action::Version;
            return Parsed;
        } else if (Arg == "--report") {
            Parsed.ReportOnly = true;
        } else if (Arg == "--listing") {
            Parsed.ListingOnly = true;
        } else if (TakeAuditOption(Args, I, Parsed.Audit, Parsed.Error)) {
            if (!Parsed.Error.empty())
                return Usage(Parsed.Error);
        } else if (const char* Needed = ValueNeeded(Name)) {
            std::string_view Value;
            if (Equals != std::string_view::npos)
                Value = Arg.substr(Equals + 1);
            else if (I + 1 < Args.size())
                Value = Args[++I];
            else if (*Needed != '\0')
                return Usage(std::string(Name) + " needs " + Needed);
            if (std::string Error = SetOption(Parsed, Name, Value); !Error.empty())
                return Usage(std::move(Error));
        } else {
            return Usage("unknown option " + std::string(Arg));
        }
    }
    if (Parsed.ReportOnly && Parsed.ListingOnly)
        return Usage("--report and --listing exclude each other");
    if (Operands.size() != 1)
        return Usage(Operands.empty() ? "SITE_DIR is missing" : "only one SITE_DIR may be given");
    if (Parsed.CheckList && Parsed.CheckList->empty())
        return Usage("--checklist needs a file");
    if (std::string Wrong = CheckAuditOptions(Parsed.Audit); !Wrong.empty())
        return Usage(std::move(Wrong));
    Parsed.What = CommandLine::Action::Run;
    Parsed.SiteDirectory = Operands.front();
    return Parsed;
}

int RunCommandLine(const std::vector<std::string_view>& Args, int OutFd, int ErrFd) {
    const CommandLine Parsed = ParseCommandLine(Args);
    switch (Parsed.What) {
    case CommandLine::Action::Help:
        WriteAll(OutFd, UsageText());
        return ExitClean;
    case CommandLine::Action::Version:
        WriteAll(OutFd, "tamrisk-cli " TAMRISK_VERSION "\n");
        return ExitClean;
    case CommandLine::Action::UsageError:
        WriteAll(ErrFd, "tamrisk-cli: " + Parsed.Error + "\n" + UsageText());
        return ExitUsage;
    case CommandLine::Action::Run:
        break;
    }
    return RunSite(ResolveSettings(Parsed), OutFd, ErrFd);
}

} // namespace tamrisk
