#include "cli/CommandLine.h"

#include "analysis/RunAnalysis.h"
#include "cli/StreamView.h"
#include "rtl/IoError.h"
#include "rtl/WorkerPool.h"

#include <charconv>

#include <exception>
#include <unistd.h>

namespace tamrisk {

namespace {

constexpr std::string_view ReportHeading = "== Вывод файлов ==";
constexpr std::string_view ListingHeading = "== Вывод всех файлов ==";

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

// A thread count: a decimal number from 1 to 1024.
bool ParseJobs(std::string_view Text, unsigned& Jobs) {
    unsigned Value = 0;
    const auto Done = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Done.ec != std::errc() || Done.ptr != Text.data() + Text.size() || Value == 0 || Value > 1024)
        return false;
    Jobs = Value;
    return true;
}

} // namespace

std::string UsageText() {
    return "Usage: tamrisk-cli [--checklist FILE] [--jobs N] [--report | --listing] SITE_DIR\n"
           "\n"
           "Checks the pages that the check list names (\"filetest.txt\" in the current folder\n"
           "unless --checklist is given) below SITE_DIR, then lists every file and folder there.\n"
           "SITE_DIR is used exactly as given: each check-list line is appended to it directly.\n"
           "\n"
           "  --checklist FILE  read the check list from FILE\n"
           "  --jobs N          run on N threads (default: one per processor); the output is\n"
           "                    the same for every N\n"
           "  --report          print only the analysis report\n"
           "  --listing         print only the site listing\n"
           "  --help            print this text\n"
           "  --version         print the version\n"
           "\n"
           "Exit status: 0 nothing found, 1 something found, 2 an I/O error ended the run,\n"
           "64 wrong command line.\n";
}

CommandLine ParseCommandLine(const std::vector<std::string_view>& Args) {
    CommandLine Parsed;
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
        } else if (Arg == "--checklist") {
            if (I + 1 == Args.size())
                return Usage("--checklist needs a file");
            Parsed.CheckListPath = Args[++I];
        } else if (Arg == "--jobs" || Arg.starts_with("--jobs=")) {
            if (Arg == "--jobs" && I + 1 == Args.size())
                return Usage("--jobs needs a number");
            const std::string_view Count = Arg == "--jobs" ? Args[++I] : Arg.substr(std::string_view("--jobs=").size());
            if (!ParseJobs(Count, Parsed.Jobs))
                return Usage("--jobs needs a number from 1 to 1024, not " + std::string(Count));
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
    Parsed.What = CommandLine::Action::Run;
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

    LineOutput Out(OutFd);
    const bool Both = Parsed.PrintReport && Parsed.PrintListing;
    StreamView Report(Parsed.PrintReport ? &Out : nullptr, Both ? std::string(ReportHeading) : "");
    StreamView Listing(Parsed.PrintListing ? &Out : nullptr, Both ? std::string(ListingHeading) : "");
    try {
        Report.PrintHeading();
        RunAnalysis(Parsed.SiteDirectory, Report, Listing, [] {}, Parsed.CheckListPath,
                    Parsed.Jobs == 0 ? WorkerPool::ProcessorCount() : Parsed.Jobs);
        Listing.PrintHeading();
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
    return Report.Findings() + Listing.Findings() > 0 ? ExitFindings : ExitClean;
}

} // namespace tamrisk
