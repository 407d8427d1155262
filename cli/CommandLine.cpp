#include "cli/CommandLine.h"

#include "analysis/RunAnalysis.h"
#include "audit/AuditRun.h"
#include "cli/Audit.h"
#include "cli/Encoding.h"
#include "cli/OutputFile.h"
#include "cli/RecordView.h"
#include "cli/StreamView.h"
#include "listing/ListAllFiles.h"
#include "rtl/IoError.h"
#include "rtl/TextFile.h"
#include "rtl/WorkerPool.h"

#include <algorithm>
#include <charconv>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <sys/stat.h>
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
    Run.CheckNames = Parsed.Audit.Settings.Names;
    Run.CheckLinks = Parsed.Audit.Settings.Links;
    return Run;
}

// A message of the table as stderr says it: where the table has only the number, the words for it.
std::string MessageWords(int Code, std::string Message) {
    if (Message.starts_with("I/O error "))
        if (const char* Words = ::strerrordesc_np(Code))
            Message = Words;
    return ErrorDisplayText(Message);
}

// The error being handled, as stderr says it after "tamrisk-cli: ": "FILE: MESSAGE." for an error
// about a file, else "MESSAGE.".
std::string CurrentErrorText() {
    try {
        throw;
    } catch (const IoError& Error) {
        const std::string Message = MessageWords(Error.ErrorCode(), Error.what());
        return Error.File().empty() ? Message : PrintedPathText(Error.File()) + ": " + Message;
    } catch (...) {
        return ErrorDisplayText(CurrentErrorMessage());
    }
}

// What a failure of the output Name says on stderr.
std::string OutputErrorLine(std::string_view Name, int Error,
                            const std::string& Message = std::string()) {
    return "tamrisk-cli: " + PrintedPathText(Name) + ": " +
           MessageWords(Error, Message.empty() ? IoErrorMessage(Error) : Message) + "\n";
}

// The listing of tamrisk-cli: a top folder that cannot be opened is an error, never an empty
// listing that passes; this run's own outputs are not part of the site.
ListingOptions CliListingOptions(std::vector<ListingSkip> Skip) {
    ListingOptions Options;
    Options.TopMustOpen = true;
    Options.Skip = std::move(Skip);
    return Options;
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
        // The line says what is wrong, and where: the whole usage would bury it.
        WriteAll(ErrFd,
                 "tamrisk-cli: " + std::string(Wrong.what()) + "\nTry 'tamrisk-cli --help'.\n");
        return ExitUsage;
    } catch (IoError& Failed) {
        // Never an empty baseline in its place: every finding would count as new, or none as known.
        Failed.About(Reading);
        WriteAll(ErrFd, "tamrisk-cli: " + CurrentErrorText() + "\n");
        return ExitIoError;
    } catch (...) {
        WriteAll(ErrFd,
                 "tamrisk-cli: " + PrintedPathText(Reading) + ": " + CurrentErrorText() + "\n");
        return ExitIoError;
    }
    return -1;
}

// After a completed run, a warning for each ignore line that matched nothing, in the file's order.
void WarnUnmatched(const Gate& Filter, int ErrFd) {
    std::string Text;
    for (const IgnoreList::Entry* Each : Filter.Unmatched())
        Text.append("tamrisk-cli: " + Each->Where + ": warning: \"" + Each->Pattern +
                    "\" matched nothing\n");
    WriteAll(ErrFd, Text);
}

// The end of a completed run: the unmatched ignore lines and then the gate's line on stderr, and
// the exit status it gives.
int GateStatus(const Gate& Filter, std::size_t Fixed, int ErrFd) {
    WarnUnmatched(Filter, ErrFd);
    if (const std::string Summary = Filter.Summary(Fixed); !Summary.empty())
        WriteAll(ErrFd, "tamrisk-cli: " + Summary + "\n");
    return Filter.Fails() ? ExitFindings : ExitClean;
}

// A usage error found on the file system, before the run: one line, and where help is.
int RefuseBeforeRun(int ErrFd, const std::string& Why) {
    WriteAll(ErrFd, "tamrisk-cli: " + Why + "\nTry 'tamrisk-cli --help'.\n");
    return ExitUsage;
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
    AuditRun Audit(Parsed.Audit.Settings, Parsed.SiteDirectory, ChecksTap, ReportTap, ListingTap);
    try {
        Report.PrintHeading();
        RunAnalysis(
            Parsed.SiteDirectory, Audit.Report(), Audit.Listing(), [] {}, Parsed.CheckListPath,
            Parsed.Jobs, CliListingOptions({}));
        Listing.PrintHeading();
        if (Parsed.Audit.Enabled()) {
            Checks.PrintHeading();
            Audit.Finish();
        }
        Out.Flush();
    } catch (...) {
        // Stdout that fails is the end: nothing else is written. A reader that went away is told
        // nothing, as the shell expects of a program whose output it cut.
        if (const int Failed = Out.FailedWith(); Failed != 0) {
            if (Failed == EPIPE)
                return ExitPipeClosed;
            WriteAll(ErrFd, OutputErrorLine("stdout", Failed));
            return ExitIoError;
        }
        const std::string Error = CurrentErrorText();
        try {
            Out.Flush(); // the lines printed so far stay, before the message
        } catch (...) {
        }
        WriteAll(ErrFd, "tamrisk-cli: " + Error + "\n");
        return ExitIoError;
    }
    return GateStatus(Filter, Inputs.Known ? Inputs.Known->FixedCount() : 0, ErrFd);
}

// One place the run writes to, and the writer that fills it. A write that fails ends this output
// alone: the others go on, and it is named once at the end.
struct Output {
    std::string Name; // in messages: the file as given, "stdout", "GITHUB_STEP_SUMMARY=FILE"
    bool ToStdout = false;
    OutputPlace Place;
    std::unique_ptr<OutputFile> File; // null for stdout
    std::unique_ptr<FormatWriter> Writer;
    bool IsBaseline = false; // the baseline the run read: left as it was unless the run completes
    int Failed = 0;          // the errno that ended it
    std::string FailedText;  // or the message, for a failure that is no I/O error
};

// Every output has failed: nothing is left to write the run to.
struct NothingLeftToWrite {};

// Hands each record to the writers of the outputs that have not failed.
class OutputWriters final : public FormatWriter {
public:
    explicit OutputWriters(std::vector<Output>& All) : Outputs(All) {}

    void Begin() override {
        Each([](FormatWriter& Writer) { Writer.Begin(); });
    }
    void Add(ViewName View, const Record& Line, const RecordMarks& Marks) override {
        Each([&](FormatWriter& Writer) { Writer.Add(View, Line, Marks); });
    }
    void AddFixed(const FixedFinding& Gone) override {
        Each([&](FormatWriter& Writer) { Writer.AddFixed(Gone); });
    }
    void Finish(std::string_view) override {}

private:
    template <typename Fn> void Each(Fn&& Call) {
        bool AnyLeft = false;
        for (Output& Each : Outputs) {
            if (Each.Failed != 0)
                continue;
            try {
                Call(*Each.Writer);
                AnyLeft = true;
            } catch (const IoError& Error) {
                Each.Failed = Error.ErrorCode();
            }
        }
        if (!AnyLeft)
            throw NothingLeftToWrite{};
    }
    std::vector<Output>& Outputs;
};

// Where each output's name leads, and a usage error when two of them, or an output and an input,
// are one file; "" when all is well.
std::string CheckOutputPlaces(const CommandLine& Parsed, std::vector<Output>& Outputs, int OutFd) {
    const auto Described = [](const Output& One) { return PrintedPathText(One.Name); };
    struct stat Info {};
    const bool StdoutUsed =
        std::any_of(Outputs.begin(), Outputs.end(), [](const Output& One) { return One.ToStdout; });
    OutputPlace Stdout;
    if (StdoutUsed && OutFd >= 0 && ::fstat(OutFd, &Info) == 0 && S_ISREG(Info.st_mode)) {
        Stdout.What = OutputPlace::Kind::Regular;
        Stdout.Device = Info.st_dev;
        Stdout.Inode = Info.st_ino;
    }
    for (std::size_t I = 0; I < Outputs.size(); ++I) {
        Output& One = Outputs[I];
        if (One.ToStdout)
            continue;
        if (One.Place.What == OutputPlace::Kind::Stdout && StdoutUsed)
            return Described(One) + " is stdout, where another format goes already";
        if (One.Place.SameFile(Stdout))
            return Described(One) + " is the file that stdout writes to, where another format "
                                    "goes already";
        for (std::size_t J = 0; J < I; ++J)
            if (!Outputs[J].ToStdout && One.Place.SameFile(Outputs[J].Place))
                return Described(Outputs[J]) + " and " + Described(One) +
                       " are one file: give each format a file of its own";
    }
    // The inputs read before the run; the baseline may be written over, as it is read whole first.
    std::vector<std::pair<OutputPlace, std::string_view>> Inputs{
        {PlaceOfOutput(Parsed.CheckListPath), "the check list"}};
    if (Parsed.Gate.IgnoreFileGiven || ::access(Parsed.Gate.IgnoreFile.c_str(), F_OK) == 0)
        Inputs.emplace_back(PlaceOfOutput(Parsed.Gate.IgnoreFile), "the ignore file");
    const OutputPlace Known =
        Parsed.Gate.BaselineFile.empty() ? OutputPlace{} : PlaceOfOutput(Parsed.Gate.BaselineFile);
    const bool AnyExisting = std::any_of(Outputs.begin(), Outputs.end(), [](const Output& One) {
        return One.Place.What == OutputPlace::Kind::Regular;
    });
    for (Output& One : Outputs) {
        if (One.ToStdout)
            continue;
        One.IsBaseline = One.Place.SameFile(Known); // no baseline: a place that is no file
        for (const auto& [Input, What] : Inputs)
            if (One.Place.SameFile(Input))
                return Described(One) + " is " + std::string(What) +
                       ": an output may not replace an input";
    }
    // A page of the check list, which the run reads: only an existing file can be one.
    if (!AnyExisting)
        return {};
    // A pipe is read once, by the run; and opening it here would wait for its writer.
    if (::stat(Parsed.CheckListPath.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode))
        return {};
    try {
        TextFile List(Parsed.CheckListPath);
        std::string Page;
        while (!List.Eof()) {
            Page.assign(Parsed.SiteDirectory);
            Page.append(List.ReadLine());
            if (Page.find('\0') != std::string::npos || ::stat(Page.c_str(), &Info) != 0 ||
                !S_ISREG(Info.st_mode))
                continue;
            for (const Output& One : Outputs)
                if (!One.ToStdout && One.Place.What == OutputPlace::Kind::Regular &&
                    One.Place.Device == Info.st_dev && One.Place.Inode == Info.st_ino)
                    return Described(One) + " is a page of the check list: an output may not "
                                            "replace an input";
        }
    } catch (...) {
        // The run meets the same error, and says so in its place.
    }
    return {};
}

// Every format asked for, each over the same records. Files are made before the run, so one that
// cannot be written stops it before anything is read, and put in place after it, with the error
// recorded when one ended the run.
int RunFormats(const CommandLine& Parsed, GateFiles& Inputs, int OutFd, int ErrFd) {
    const RunContext Run = ContextOf(Parsed);
    Gate Filter(Run, Parsed.Gate.FailOn, std::move(Inputs.Ignore),
                Inputs.Known ? &*Inputs.Known : nullptr, true);
    std::unique_ptr<LineOutput> StdOut;
    std::vector<Output> Outputs;
    for (const FormatRequest& Request : Parsed.Formats) {
        Output One;
        One.Name = Request.File.empty() ? "stdout" : Request.File;
        One.ToStdout = Request.File.empty();
        if (!One.ToStdout)
            One.Place = PlaceOfOutput(Request.File);
        Outputs.push_back(std::move(One));
    }
    const char* Summary = std::getenv("GITHUB_STEP_SUMMARY");
    const bool WithSummary =
        Summary != nullptr && *Summary != '\0' &&
        std::any_of(Parsed.Formats.begin(), Parsed.Formats.end(),
                    [](const FormatRequest& Request) { return Request.Which == Format::Github; });
    if (const std::string Wrong = CheckOutputPlaces(Parsed, Outputs, OutFd); !Wrong.empty())
        return RefuseBeforeRun(ErrFd, Wrong);
    if (WithSummary) {
        Output One;
        One.Name = std::string("GITHUB_STEP_SUMMARY=") + Summary;
        One.Place = PlaceOfOutput(Summary);
        Outputs.push_back(std::move(One));
    }
    for (std::size_t I = 0; I < Outputs.size(); ++I) {
        Output& One = Outputs[I];
        const bool IsSummary = I >= Parsed.Formats.size();
        try {
            LineOutput* Target;
            if (One.ToStdout) {
                StdOut = std::make_unique<LineOutput>(OutFd);
                Target = StdOut.get();
            } else {
                One.File = std::make_unique<OutputFile>(
                    IsSummary ? std::string(Summary) : One.Name, One.Place,
                    IsSummary ? OutputFile::Mode::Append : OutputFile::Mode::Replace);
                Target = &One.File->Output();
            }
            if (IsSummary) {
                One.Writer = MakeGithubSummaryWriter(*Target, Run);
            } else {
                WriterPlace Place;
                Place.ToFile = One.File != nullptr;
                Place.SpoolFolder = SpoolFolderFor(One.File ? &One.Place : nullptr);
                One.Writer = MakeWriter(Parsed.Formats[I].Which, *Target, Run, Place);
            }
        } catch (const IoError& Failed) {
            WriteAll(ErrFd, OutputErrorLine(One.Name, Failed.ErrorCode(), Failed.what()));
            return ExitIoError;
        }
    }
    std::vector<ListingSkip> Skip;
    for (const Output& One : Outputs)
        if (One.File && One.Place.FolderKnown) {
            Skip.push_back({One.Place.FolderDevice, One.Place.FolderInode, One.Place.Name});
            if (!One.File->TemporaryName().empty())
                Skip.push_back(
                    {One.Place.FolderDevice, One.Place.FolderInode, One.File->TemporaryName()});
        }

    OutputWriters Writers(Outputs);
    std::vector<FormatWriter*> Taking{&Writers};
    RecordView Report(ViewName::Report, Filter,
                      Parsed.PrintReport ? Taking : std::vector<FormatWriter*>{});
    RecordView Listing(ViewName::Listing, Filter,
                       Parsed.PrintListing ? Taking : std::vector<FormatWriter*>{});
    RecordView Checks(ViewName::Checks, Filter, Taking);
    AuditRun Audit(Parsed.Audit.Settings, Parsed.SiteDirectory, Checks, Report, Listing);

    std::string Error;
    bool Stopped = false;
    try {
        Writers.Begin();
        RunAnalysis(
            Parsed.SiteDirectory, Audit.Report(), Audit.Listing(), [] {}, Parsed.CheckListPath,
            Parsed.Jobs, CliListingOptions(std::move(Skip)));
        Audit.Finish();
    } catch (const NothingLeftToWrite&) {
        Stopped = true;
    } catch (...) {
        Error = CurrentErrorText();
    }
    // What the baseline held and the run did not meet; after an error the run did not look everywhere.
    const bool Completed = Error.empty() && !Stopped;
    const Baseline* Fixed = Completed && Inputs.Known ? &*Inputs.Known : nullptr;
    // Each output is finished on its own: one that fails leaves the others whole.
    std::string Notes;
    for (Output& One : Outputs) {
        if (One.Failed != 0)
            continue;
        if (!Completed && One.IsBaseline) {
            One.File->Discard(); // the next run still has the baseline it needs
            Notes.append("tamrisk-cli: " + PrintedPathText(One.Name) +
                         ": left as it was: the run did not complete.\n");
            continue;
        }
        try {
            if (Fixed != nullptr) // made again for each writer: a baseline can be huge
                Fixed->EachFixed([&](const FixedFinding& Gone) { One.Writer->AddFixed(Gone); });
            One.Writer->Finish(Error);
            if (One.File)
                One.File->Commit();
            else
                StdOut->Flush();
        } catch (const IoError& Failed) {
            One.Failed = Failed.ErrorCode();
        } catch (...) {
            One.Failed = -1;
            One.FailedText = CurrentErrorText();
        }
    }
    bool OutputFailed = false;
    bool PipeClosed = false;
    for (Output& One : Outputs) {
        if (One.Failed == 0)
            continue;
        if (One.File)
            One.File->Discard(); // whole or not there
        if (One.ToStdout && One.Failed == EPIPE) {
            PipeClosed = true; // the reader went away: nothing to say, and nobody to say it to
            continue;
        }
        OutputFailed = true;
        Notes.append(One.Failed > 0 ? OutputErrorLine(One.Name, One.Failed)
                                    : "tamrisk-cli: " + PrintedPathText(One.Name) + ": " +
                                          One.FailedText + "\n");
    }
    for (Output& One : Outputs)
        One.Writer.reset(); // before the outputs they write to
    Outputs.clear();
    StdOut.reset();
    if (!Error.empty()) {
        WriteAll(ErrFd, "tamrisk-cli: " + Error + "\n");
        WriteAll(ErrFd, Notes);
        return ExitIoError;
    }
    const int Status = Completed
                           ? GateStatus(Filter, Fixed != nullptr ? Fixed->FixedCount() : 0, ErrFd)
                           : ExitClean;
    WriteAll(ErrFd, Notes);
    if (OutputFailed)
        return ExitIoError;
    return PipeClosed ? ExitPipeClosed : Status;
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
    // --jobs bounds every thread the run starts: the link check parses on half of them while the
    // listing goes on with the rest.
    if (Parsed.Audit.Settings.Links) {
        Parsed.Audit.Settings.Jobs = Parsed.Jobs / 2;
        Parsed.Jobs -= Parsed.Audit.Settings.Jobs;
    }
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
