/*
 * Turns the arguments and an optional configuration file into a run, an answer or a usage error,
 * and gives the exit code. RunCommandLine parses the arguments twice: first alone, to find --help
 * and --version, then on top of what the file set, so that the command line wins. ChooseConfig
 * reads the arguments in between to learn which file that is. The parser walks the option table's
 * entries, whose Set and Clear do the storing.
 */
#include "cli/CommandLine.h"

#include "audit/AsciiCase.h"
#include "cli/ConfigFile.h"
#include "cli/ExternalOptions.h"
#include "cli/Messages.h"
#include "cli/Options.h"
#include "cli/PrintConfig.h"
#include "cli/Settings.h"

#include <vector>

#include <sys/stat.h>

namespace tamrisk {

namespace {

// Starts from a fresh CommandLine, so nothing parsed so far travels with the error. ShowUsage
// picks between the full usage text and a one-line hint.
CommandLine Usage(std::string Error, bool ShowUsage = true) {
    CommandLine Parsed;
    Parsed.What = CommandLine::Action::UsageError;
    Parsed.Error = std::move(Error);
    Parsed.ShowUsage = ShowUsage;
    return Parsed;
}

// What the usage error says when a value is missing at the end: "--jobs needs a number".
std::string ValueMissing(const OptionInfo& Option) {
    // An optional part in brackets is cut off: "FILE[,FILE]" would end as "file".
    const std::string_view Value = Option.ValueName.substr(0, Option.ValueName.find('['));
    std::string Words = Value == "N" ? "number" : std::string(Value);
    for (char& C : Words)
        C = AsciiLower(C);
    return "--" + std::string(Option.Name) + " needs a " + Words;
}

std::string UnknownOption(std::string_view Arg) {
    std::vector<std::string> Names;
    for (const OptionInfo& Option : OptionTable()) {
        Names.push_back("--" + std::string(Option.Name));
        if (Option.Kind == OptionKind::Flag)
            Names.push_back("--no-" + std::string(Option.Name));
    }
    // Made only once Names is complete: growing the vector could move the strings from under these
    // views. NearestName's answer is used while Names still lives.
    const std::vector<std::string_view> Candidates(Names.begin(), Names.end());
    std::string Error = "unknown option " + std::string(Arg);
    if (const std::string_view Near = NearestName(Arg, Candidates); !Near.empty())
        Error += " (did you mean " + std::string(Near) + "?)";
    return Error;
}

// Where the options are read from besides the command line: --config, --no-config.
struct ConfigChoice {
    std::string Path = std::string(DefaultConfigFile);
    bool Required = false; // named by --config: missing is an error
    bool None = false;     // --no-config
};

// Has to step over option values just as ParseCommandLine does, or a value that looks like
// --no-config would count as the option. Of several --config the last wins, and --no-config holds
// wherever it stands before "--".
ConfigChoice ChooseConfig(const std::vector<std::string_view>& Args) {
    ConfigChoice Choice;
    for (std::size_t I = 0; I < Args.size() && Args[I] != "--"; ++I) {
        const std::size_t Equals = Args[I].find('=');
        // For "--config=x" Equals is 8, so the name is the 6 characters from position 2. Without
        // "=", npos - 2 is still longer than any argument, and the rest is taken.
        const OptionInfo* Option =
            Args[I].starts_with("--") ? FindOption(Args[I].substr(2, Equals - 2)) : nullptr;
        if (Option == nullptr || Option->ValueName.empty()) {
            Choice.None = Choice.None || Args[I] == "--no-config";
            continue;
        }
        std::string_view Value;
        if (Equals != std::string_view::npos)
            Value = Args[I].substr(Equals + 1);
        else if (I + 1 < Args.size())
            Value = Args[++I];
        if (Option->Name == "config" && !Value.empty()) { // "": the parser's usage error
            Choice.Path = Value;
            Choice.Required = true;
        }
    }
    return Choice;
}

} // namespace

// FromFile is the ground on which the arguments are laid: what they do not mention keeps the
// file's value. The first wrong argument ends the parse, and the checks across options wait until
// all are read.
CommandLine ParseCommandLine(const std::vector<std::string_view>& Args, CommandLine FromFile) {
    CommandLine Parsed = std::move(FromFile);
    bool OptionsDone = false;
    bool PrintConfig = false;
    std::vector<std::string_view> Operands;
    std::set<std::string_view> ListsGiven;        // by the command line, so far
    std::vector<const OptionInfo*> SwitchesGiven; // likewise
    for (std::size_t I = 0; I < Args.size(); ++I) {
        const std::string_view Arg = Args[I];
        // Operands and options may be mixed; only "--" makes everything after it an operand.
        if (OptionsDone || Arg.size() < 2 || Arg[0] != '-') {
            Operands.push_back(Arg); // "" and "-" are site directories too
            continue;
        }
        if (Arg == "--") {
            OptionsDone = true;
            continue;
        }
        // Only the first "=" splits, so "--name=a=b" has the value "a=b".
        const std::size_t Equals = Arg.find('=');
        const bool HasValue = Equals != std::string_view::npos;
        const std::string_view Name = Arg.substr(0, Equals);
        // A name with a single dash is never looked up and ends as an unknown option.
        const OptionInfo* Option = Name.starts_with("--") ? FindOption(Name.substr(2)) : nullptr;
        bool Negated = false;
        // A table name that itself starts with "no-" was found above. Here "--no-" only negates a
        // Flag; before any other kind it makes the option unknown.
        if (Option == nullptr && Name.starts_with("--no-")) {
            Option = FindOption(Name.substr(5));
            Negated = true;
            if (Option != nullptr && Option->Kind != OptionKind::Flag)
                Option = nullptr;
        }
        if (Option == nullptr)
            return Usage(UnknownOption(Name), false);
        if (Option->ValueName.empty() && HasValue)
            return Usage(std::string(Name) + " takes no value");
        // The next argument is taken as the value even when it starts with a dash. "--name=" gives
        // an empty value, which is not the same as a missing one.
        std::string_view Value;
        if (HasValue)
            Value = Arg.substr(Equals + 1);
        else if (!Option->ValueName.empty() && I + 1 < Args.size())
            Value = Args[++I];
        else if (!Option->ValueName.empty())
            return Usage(ValueMissing(*Option));

        std::string Error;
        switch (Option->Kind) {
        case OptionKind::Action:
            // Answers at once, so mistakes further along the line go unnoticed, while an earlier
            // one has already returned its error.
            if (Option->Name == "help" || Option->Name == "version") {
                CommandLine Answer;
                Answer.What = Option->Name == "help" ? CommandLine::Action::Help
                                                     : CommandLine::Action::Version;
                return Answer;
            }
            PrintConfig = PrintConfig || Option->Name == "print-config";
            if (Option->Name == "config" && Value.empty())
                return Usage(ValueMissing(*Option));
            // Goes on with the next argument, so an Action never gets into Keys.
            continue; // --config and --no-config were taken before the file was read
        case OptionKind::Switch:
            // Two switches clash when they set the same key to different values; repeating one is
            // fine. Only the command line's own are compared, so a switch may override the file's
            // choice.
            for (const OptionInfo* Earlier : SwitchesGiven)
                if (Earlier->Key == Option->Key && Earlier->SwitchValue != Option->SwitchValue)
                    return Usage("--" + std::string(Earlier->Name) + " and " + std::string(Name) +
                                 " exclude each other");
            SwitchesGiven.push_back(Option);
            Error = Option->Set(Parsed, Option->SwitchValue);
            break;
        case OptionKind::Flag:
            Error = Option->Set(Parsed, Negated ? "false" : "true");
            break;
        case OptionKind::Value:
            if (Option->List) {
                if (HasValue && Value.empty()) { // "--format=": back to the default
                    Option->Clear(Parsed);
                    // The key goes too, even if the file had given it, so the option no longer
                    // counts as set.
                    Parsed.Keys.erase(std::string(Option->Key));
                    ListsGiven.insert(Option->Name);
                    continue;
                }
                // A list that does not repeat is replaced each time. One that repeats is cleared
                // only at its first use here, to drop the file's values: with a in the file and b,
                // then c on the command line, b and c remain.
                if (!Option->Repeats || ListsGiven.insert(Option->Name).second)
                    Option->Clear(Parsed);
            }
            Error = Option->Set(Parsed, Value);
            break;
        }
        if (!Error.empty())
            return Usage(std::move(Error));
        Parsed.Keys.emplace(Option->Key);
    }
    // --print-config is the one action that gets this far without a site, and it may still be
    // given one.
    if (Operands.size() > 1 || (Operands.empty() && !PrintConfig))
        return Usage(Operands.empty() ? "SITE_DIR is missing" : "only one SITE_DIR may be given");
    if (Parsed.CheckList && Parsed.CheckList->empty())
        return Usage("--checklist needs a file");
    // Looks at the file's and the command line's options together, so a clash may come from one of
    // each.
    if (std::string Wrong = CheckAuditOptions(Parsed.Audit); !Wrong.empty())
        return Usage(std::move(Wrong));
    if (std::string Wrong = external::CheckTogether(Parsed); !Wrong.empty())
        return Usage(std::move(Wrong));
    Parsed.What = PrintConfig ? CommandLine::Action::PrintConfig : CommandLine::Action::Run;
    Parsed.SiteDirectory = Operands.empty() ? std::string() : std::string(Operands.front());
    return Parsed;
}

int RunCommandLine(const std::vector<std::string_view>& Args, int OutFd, int ErrFd) {
    // --help and --version answer whatever the file says, even one that cannot be read.
    CommandLine Parsed = ParseCommandLine(Args);
    // Only Help and Version are used from the first parse. A usage error found there may vanish
    // once the file is read, as when the file gives the --check that an --entry needs.
    if (Parsed.What != CommandLine::Action::Help && Parsed.What != CommandLine::Action::Version) {
        CommandLine FromFile;
        const ConfigChoice Config = ChooseConfig(Args);
        std::string FileError;
        if (!Config.None) {
            try {
                FileError = ReadConfigFile(Config.Path, Config.Required, FromFile);
            } catch (...) {
                // An exception while reading ends with ExitIoError, whereas a text returned by
                // ReadConfigFile becomes a usage error below.
                WriteAll(ErrFd, "tamrisk-cli: " + CurrentErrorText() + "\n");
                return ExitIoError;
            }
        }
        // A wrong command line is told before the file's wrong key.
        Parsed = ParseCommandLine(Args, std::move(FromFile));
        if (!FileError.empty() && Parsed.What != CommandLine::Action::UsageError)
            Parsed = Usage(std::move(FileError), false);
        struct stat Info;
        // The default file counts as well, but only if it exists as a regular file.
        if (!Config.None && ::stat(Config.Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode))
            Parsed.ConfigFile = Config.Path; // an input: no output may replace it
    }
    switch (Parsed.What) {
    case CommandLine::Action::Help:
        WriteAll(OutFd, UsageText());
        return ExitClean;
    case CommandLine::Action::Version:
        WriteAll(OutFd, "tamrisk-cli " TAMRISK_VERSION "\n");
        return ExitClean;
    case CommandLine::Action::UsageError:
        // Errors go to ErrFd, so OutFd carries only what was asked for.
        WriteAll(ErrFd, "tamrisk-cli: " + Parsed.Error + "\n" +
                            (Parsed.ShowUsage ? UsageText() : "Try 'tamrisk-cli --help'.\n"));
        return ExitUsage;
    case CommandLine::Action::PrintConfig:
        WriteAll(OutFd, PrintedConfig(Parsed, ResolveSettings(Parsed)));
        return ExitClean;
    case CommandLine::Action::Run:
        break;
    }
    // Settings are resolved only after the usage errors have been dealt with, and the exit code is
    // whatever RunSite returns.
    return RunSite(ResolveSettings(Parsed), OutFd, ErrFd);
}

} // namespace tamrisk
