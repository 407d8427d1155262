#include "cli/CommandLine.h"

#include "analysis/RunAnalysis.h"
#include "cli/Audit.h"
#include "cli/OutputFile.h"
#include "cli/RecordView.h"
#include "cli/StreamView.h"
#include "rtl/IoError.h"
#include "rtl/WorkerPool.h"

#include <algorithm>
#include <charconv>

#include <cerrno>
#include <climits>
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <unistd.h>

namespace tamrisk {

namespace {

CommandLine Usage(std::string Error) {
    CommandLine Parsed;
    Parsed.What = CommandLine::Action::UsageError;
    Parsed.Error = std::move(Error);
    return Parsed;
}

void WriteAll(int Fd, std::string_view Text) {
    while (!Text.empty()) {
        const ssize_t Count = ::write(Fd, Text.data(), Text.size());
        if (Count <= 0)
            return; // the front end's own messages: nothing better to do
        Text.remove_prefix(static_cast<std::size_t>(Count));
    }
}

constexpr unsigned MaxJobs = 1024;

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

std::string CurrentFolder() {
    std::string Folder(PATH_MAX, '\0');
    while (::getcwd(Folder.data(), Folder.size()) == nullptr) {
        if (errno != ERANGE)
            return "/"; // the folder is gone: the locations stay relative all the same
        Folder.resize(Folder.size() * 2);
    }
    Folder.resize(std::char_traits<char>::length(Folder.c_str()));
    return Folder;
}

RunContext ContextOf(const CommandLine& Parsed) {
    RunContext Run;
    Run.SiteDirectory = Parsed.SiteDirectory;
    Run.CheckListPath = Parsed.CheckListPath;
    Run.CurrentFolder = CurrentFolder();
    Run.PrintReport = Parsed.PrintReport;
    Run.PrintListing = Parsed.PrintListing;
    Run.Checks = Parsed.Audit.Enabled();
    return Run;
}

// What the gate reads before the run: the ignore file and the baseline.
struct GateFiles {
    IgnoreList Ignore;
    std::optional<Baseline> Known;
};

// The exit status when a file cannot be read or holds a line that is no rule, else -1.
int ReadGateFiles(const GateOptions& Options, GateFiles& Files, int ErrFd) {
    std::string Reading;
    try {
        if (Options.IgnoreFileGiven || ::access(Options.IgnoreFile.c_str(), F_OK) == 0) {
            Reading = Options.IgnoreFile;
            Files.Ignore = IgnoreList::Read(Reading);
        }
        if (!Options.BaselineFile.empty()) {
            Reading = Options.BaselineFile;
            Files.Known = Baseline::Read(Reading);
        }
    } catch (const GateFileError& Wrong) {
        WriteAll(ErrFd, "tamrisk-cli: " + std::string(Wrong.what()) + "\n" + UsageText());
        return ExitUsage;
    } catch (...) {
        // Never an empty baseline in its place: every finding would count as new, or none as known.
        WriteAll(ErrFd,
                 "tamrisk-cli: " + Reading + ": " + ErrorDisplayText(CurrentErrorMessage()) + "\n");
        return ExitIoError;
    }
    return -1;
}

// The end of a completed run: the gate's line on stderr, and the exit status it gives.
int GateStatus(const Gate& Filter, std::size_t Fixed, int ErrFd) {
    if (const std::string Summary = Filter.Summary(Fixed); !Summary.empty())
        WriteAll(ErrFd, "tamrisk-cli: " + Summary + "\n");
    return Filter.Fails() ? ExitFindings : ExitClean;
}

// The plain run: text to stdout, as it has always been printed.
int RunText(const CommandLine& Parsed, GateFiles& Inputs, int OutFd, int ErrFd) {
    const RunContext Run = ContextOf(Parsed);
    Gate Filter(Run, Parsed.Gate.FailOn, std::move(Inputs.Ignore),
                Inputs.Known ? &*Inputs.Known : nullptr, false);
    LineOutput Out(OutFd);
    const bool Both = Parsed.PrintReport && Parsed.PrintListing;
    StreamView Report(Parsed.PrintReport ? &Out : nullptr, Both ? std::string(ReportHeading) : "");
    StreamView Listing(Parsed.PrintListing ? &Out : nullptr,
                       Both ? std::string(ListingHeading) : "");
    StreamView Checks(&Out, std::string(ChecksHeading));
    GateTap ReportTap(Filter, ViewName::Report, Report);
    GateTap ListingTap(Filter, ViewName::Listing, Listing);
    GateTap ChecksTap(Filter, ViewName::Checks, Checks);
    AuditRun Audit(Parsed.Audit, Parsed.SiteDirectory, ChecksTap, ReportTap, ListingTap);
    try {
        Report.PrintHeading();
        RunAnalysis(
            Parsed.SiteDirectory, Audit.Report(), Audit.Listing(), [] {}, Parsed.CheckListPath,
            Parsed.Jobs);
        Listing.PrintHeading();
        if (Parsed.Audit.Enabled()) {
            Checks.PrintHeading();
            Audit.Finish();
        }
        Out.Flush();
    } catch (...) {
        const std::string Message = CurrentErrorMessage();
        try {
            Out.Flush(); // the lines printed so far stay, before the message
        } catch (...) {
        }
        WriteAll(ErrFd, "tamrisk-cli: " + ErrorDisplayText(Message) + "\n");
        return ExitIoError;
    }
    return GateStatus(Filter, Inputs.Known ? Inputs.Known->FixedCount() : 0, ErrFd);
}

// Every format asked for, each over the same records. Files are made before the run, so one that
// cannot be written stops it before anything is read, and renamed into place after it, with the
// error recorded when one ended the run.
int RunFormats(const CommandLine& Parsed, GateFiles& Inputs, int OutFd, int ErrFd) {
    const RunContext Run = ContextOf(Parsed);
    Gate Filter(Run, Parsed.Gate.FailOn, std::move(Inputs.Ignore),
                Inputs.Known ? &*Inputs.Known : nullptr, true);
    // A reader that goes away must end the run as an I/O error, not kill it: the files still get
    // written, with the error in them.
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<LineOutput> StdOut;
    std::vector<std::unique_ptr<OutputFile>> Files;
    std::vector<std::unique_ptr<FormatWriter>> Writers;
    for (const FormatRequest& Request : Parsed.Formats) {
        LineOutput* Target;
        if (Request.File.empty()) {
            StdOut = std::make_unique<LineOutput>(OutFd);
            Target = StdOut.get();
        } else {
            try {
                Files.push_back(std::make_unique<OutputFile>(Request.File));
            } catch (...) {
                WriteAll(ErrFd, "tamrisk-cli: " + Request.File + ": " +
                                    ErrorDisplayText(CurrentErrorMessage()) + "\n");
                return ExitIoError;
            }
            Target = &Files.back()->Output();
        }
        Writers.push_back(MakeWriter(Request.Which, *Target, Run));
    }
    std::vector<FormatWriter*> Taking;
    Taking.reserve(Writers.size());
    for (const auto& Writer : Writers)
        Taking.push_back(Writer.get());
    RecordView Report(ViewName::Report, Filter,
                      Parsed.PrintReport ? Taking : std::vector<FormatWriter*>{});
    RecordView Listing(ViewName::Listing, Filter,
                       Parsed.PrintListing ? Taking : std::vector<FormatWriter*>{});
    RecordView Checks(ViewName::Checks, Filter, Taking);
    AuditRun Audit(Parsed.Audit, Parsed.SiteDirectory, Checks, Report, Listing);

    // A writer that cannot begin (its summary file, say) leaves every file unwritten.
    try {
        for (FormatWriter* Writer : Taking)
            Writer->Begin();
    } catch (...) {
        WriteAll(ErrFd, "tamrisk-cli: " + ErrorDisplayText(CurrentErrorMessage()) + "\n");
        return ExitIoError;
    }
    std::string Error;
    try {
        RunAnalysis(
            Parsed.SiteDirectory, Audit.Report(), Audit.Listing(), [] {}, Parsed.CheckListPath,
            Parsed.Jobs);
        Audit.Finish();
    } catch (...) {
        Error = ErrorDisplayText(CurrentErrorMessage());
    }
    // What the baseline held and the run did not meet; after an error the run did not look everywhere.
    const std::vector<FixedFinding> Fixed =
        Error.empty() && Inputs.Known ? Inputs.Known->Fixed() : std::vector<FixedFinding>{};
    // Each output is finished on its own: one that fails to write leaves the others whole.
    std::string OutputErrors;
    std::size_t FileIndex = 0;
    for (std::size_t I = 0; I < Writers.size(); ++I) {
        OutputFile* File = Parsed.Formats[I].File.empty() ? nullptr : Files[FileIndex++].get();
        try {
            for (const FixedFinding& Gone : Fixed)
                Writers[I]->AddFixed(Gone);
            Writers[I]->Finish(Error);
            if (File != nullptr)
                File->Commit();
            else
                StdOut->Flush();
        } catch (...) {
            const std::string Message = ErrorDisplayText(CurrentErrorMessage());
            if (File != nullptr)
                OutputErrors.append("tamrisk-cli: " + File->Path() + ": " + Message + "\n");
            else if (Error.empty())
                Error = Message; // stdout failed: the run's error, as in the plain run
        }
    }
    Writers.clear(); // before the outputs they write to
    Files.clear();
    if (!Error.empty()) {
        WriteAll(ErrFd, "tamrisk-cli: " + Error + "\n");
        WriteAll(ErrFd, OutputErrors);
        return ExitIoError;
    }
    const int Status = GateStatus(Filter, Fixed.size(), ErrFd);
    WriteAll(ErrFd, OutputErrors);
    return OutputErrors.empty() ? Status : ExitIoError;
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
    Parsed.Jobs = std::min(WorkerPool::ProcessorCount(), MaxJobs);
    bool Report = false;
    bool Listing = false;
    bool OptionsDone = false;
    std::vector<std::string_view> Operands;
    for (std::size_t I = 0; I < Args.size(); ++I) {
        const std::string_view Arg = Args[I];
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
            Report = true;
        } else if (Arg == "--listing") {
            Listing = true;
        } else if (TakeAuditOption(Args, I, Parsed.Audit, Parsed.Error) ||
                   TakeGateOption(Args, I, Parsed.Gate, Parsed.Error)) {
            if (!Parsed.Error.empty())
                return Usage(Parsed.Error);
        } else if (Arg == "--checklist") {
            if (I + 1 == Args.size())
                return Usage("--checklist needs a file");
            Parsed.CheckListPath = Args[++I];
        } else if (Arg == "--jobs" || Arg.starts_with("--jobs=")) {
            if (Arg == "--jobs" && I + 1 == Args.size())
                return Usage("--jobs needs a number");
            const std::string_view Count =
                Arg == "--jobs" ? Args[++I] : Arg.substr(std::string_view("--jobs=").size());
            if (!ParseJobs(Count, Parsed.Jobs))
                return Usage("--jobs needs a number from 1 to 1024, not " + std::string(Count));
        } else if (Arg == "--format" || Arg.starts_with("--format=")) {
            std::string_view Value;
            if (Arg == "--format") {
                if (I + 1 == Args.size())
                    return Usage("--format needs a format");
                Value = Args[++I];
            } else {
                Value = Arg.substr(std::string_view("--format=").size());
            }
            FormatRequest Request;
            std::string Error;
            if (!ParseFormat(Value, Request, Error))
                return Usage(Error);
            for (const FormatRequest& Earlier : Parsed.Formats) {
                if (Request.File.empty() && Earlier.File.empty())
                    return Usage("only one format may go to stdout");
                if (!Request.File.empty() && Earlier.File == Request.File)
                    return Usage("two formats name the file " + Request.File);
            }
            Parsed.Formats.push_back(std::move(Request));
        } else if (Arg.starts_with("--checklist=")) {
            Parsed.CheckListPath = Arg.substr(std::string_view("--checklist=").size());
        } else {
            return Usage("unknown option " + std::string(Arg));
        }
    }
    if (Report && Listing)
        return Usage("--report and --listing exclude each other");
    if (Operands.size() != 1)
        return Usage(Operands.empty() ? "SITE_DIR is missing" : "only one SITE_DIR may be given");
    if (Parsed.CheckListPath.empty())
        return Usage("--checklist needs a file");
    if (std::string Wrong = CheckAuditOptions(Parsed.Audit); !Wrong.empty())
        return Usage(std::move(Wrong));
    Parsed.What = CommandLine::Action::Run;
    Parsed.Audit.Settings.Jobs = Parsed.Jobs;
    Parsed.SiteDirectory = Operands.front();
    Parsed.PrintReport = !Listing;
    Parsed.PrintListing = !Report;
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

    GateFiles Files;
    if (const int Status = ReadGateFiles(Parsed.Gate, Files, ErrFd); Status >= 0)
        return Status;
    const bool PlainText =
        Parsed.Formats.empty() ||
        (Parsed.Formats.size() == 1 && Parsed.Formats[0] == FormatRequest{Format::Text, ""});
    return PlainText ? RunText(Parsed, Files, OutFd, ErrFd)
                     : RunFormats(Parsed, Files, OutFd, ErrFd);
}

} // namespace tamrisk
