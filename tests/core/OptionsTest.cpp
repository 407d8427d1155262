/*
 * Follows settings from tamrisk.toml and the command line to the RunSettings of a run, and back
 * out through --print-config. The tests on single settings go through Parse, which lays the
 * arguments over a text standing for the file, without a process. The tests on messages, exit
 * statuses and the choice of file run the program in a temporary folder through RunIn. OptionCases
 * is the shared list of samples, checked against the option table in both directions, so a new
 * option with a key fails here until it has a case. The last tests call the helpers for help, near
 * names and header values directly.
 */
#include "cli/Options.h"
#include "CliRun.h"
#include "TestUtil.h"
#include "cli/CommandLine.h"
#include "cli/ConfigFile.h"
#include "cli/HeaderValue.h"
#include "cli/PrintConfig.h"
#include "cli/Settings.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace tamrisk {
namespace {

using test::Outcome;
using test::RunIn;

// A command line over a configuration file's Text, as RunCommandLine puts them together.
struct Parsed {
    std::string Error; // the usage error, or ""
    // What was said, file and arguments together, before defaults are filled in; its Keys tell
    // which settings were given at all.
    CommandLine Given;
    // Resolved only when there was no error; after one it still holds its defaults and says
    // nothing about the input.
    RunSettings Run;
};

// The file's text is applied first and the result is handed to ParseCommandLine as its starting
// point, which is how an argument can win over the file. An error in the file returns at once, so
// the arguments are not looked at then. File is the name used in messages and the folder that the
// file's relative paths start from; the text itself comes from the caller.
Parsed Parse(const std::vector<std::string_view>& Args, std::string_view Text = {},
             const std::string& File = "tamrisk.toml") {
    Parsed Out;
    CommandLine FromFile;
    Out.Error = ApplyConfigText(Text, File, FromFile);
    if (!Out.Error.empty())
        return Out;
    Out.Given = ParseCommandLine(Args, std::move(FromFile));
    // Only a usage error stops here; any other action is resolved like a run.
    if (Out.Given.What == CommandLine::Action::UsageError)
        Out.Error = Out.Given.Error;
    else
        Out.Run = ResolveSettings(Out.Given);
    return Out;
}

// How each option with a key is given, on the command line and in the file, and where it lands.
// Every such option of the table must have its case here.
struct OptionCase {
    // The long name without its dashes, as FindOption takes it.
    std::string_view Name;
    std::string Value;     // on the command line ("" for a switch)
    std::string FileValue; // the same in tamrisk.toml, as TOML
    // Tells from the resolved settings whether the value arrived. It is asked about the command
    // line's forms and about the file alike, so both must end in the same field.
    std::function<bool(const RunSettings&)> Landed;
};

// The samples must differ from the defaults, or a value that got lost would still pass: timeout is
// 7 against a default of 20, retries 0 against 2, max-redirects 3 against 10. Units are part of
// the check: 64K must become 64 * 1024 = 65536 bytes and 2h must become 2 * 3600 = 7200 seconds.
// The list is static, so it is built once and the reference stays valid.
const std::vector<OptionCase>& OptionCases() {
    static const std::vector<OptionCase> Cases = {
        {"checklist", "pages.txt", "\"pages.txt\"",
         [](const RunSettings& Run) { return Run.CheckListPath == "pages.txt"; }},
        {"check", "names,links,content", "[\"names\", \"links\", \"content\"]",
         [](const RunSettings& Run) {
             // External is left out of the sample on purpose of the check: naming three checks
             // must not switch on the fourth.
             return Run.Audit.Names && Run.Audit.Links && !Run.Audit.External && Run.Audit.Content;
         }},
        {"index-names", "a.htm,b.htm", "[\"a.htm\", \"b.htm\"]",
         [](const RunSettings& Run) {
             // The two names replace the default pair, index.html and index.htm, and do not join
             // it.
             return Run.Audit.IndexNames == std::vector<std::string>{"a.htm", "b.htm"};
         }},
        {"report", "", "\"report\"",
         [](const RunSettings& Run) { return Run.PrintReport && !Run.PrintListing; }},
        {"listing", "", "\"listing\"",
         [](const RunSettings& Run) { return !Run.PrintReport && Run.PrintListing; }},
        {"format", "sarif=out.sarif", "\"sarif=out.sarif\"",
         [](const RunSettings& Run) {
             // The part before the equals sign picks the format and the part after it is the path.
             // The list must hold this one entry, so the default text output is gone once a format
             // is given.
             return Run.Formats == std::vector<FormatRequest>{{Format::Sarif, "out.sarif"}};
         }},
        {"fail-on", "error", "\"error\"",
         [](const RunSettings& Run) { return Run.FailOn == FailLevel::Error; }},
        {"ignore-file", "mine.txt", "\"mine.txt\"",
         [](const RunSettings& Run) { return Run.IgnoreFile == "mine.txt"; }},
        {"baseline", "old.jsonl", "\"old.jsonl\"",
         [](const RunSettings& Run) { return Run.BaselineFile == "old.jsonl"; }},
        {"jobs", "3", "3", [](const RunSettings& Run) { return Run.Jobs == 3; }},
        {"timeout", "7", "7",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.TimeoutSeconds == 7; }},
        {"retries", "0", "0",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.Retries == 0; }},
        {"max-concurrency", "9", "9",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.MaxConcurrency == 9; }},
        {"host-concurrency", "2", "2",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.HostConcurrency == 2; }},
        {"host-interval", "250", "250",
         [](const RunSettings& Run) {
             // The plain number 250 counts milliseconds.
             return Run.Audit.Http.Checker.HostInterval == std::chrono::milliseconds(250);
         }},
        {"max-redirects", "3", "3",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.MaxRedirects == 3; }},
        {"max-body", "64K", "\"64K\"",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.MaxBody == 65536; }},
        {"status", "403:ok", "[\"403:ok\"]",
         [](const RunSettings& Run) {
             // The rule lands twice: parsed, where the checker asks for the action of a status,
             // and as the text that was written. Both must be filled.
             return Run.Audit.Http.Checker.Statuses.ActionFor(403) == net::StatusAction::Ok &&
                    Run.Statuses == std::vector<std::string>{"403:ok"};
         }},
        {"user-agent", "bot/1", "\"bot/1\"",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.UserAgent == "bot/1"; }},
        {"header", "X-A: b", "[\"X-A: b\"]",
         [](const RunSettings& Run) {
             return Run.Audit.Http.Checker.Headers == std::vector<std::string>{"X-A: b"};
         }},
        {"ca-file", "ca.pem", "\"ca.pem\"",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.CaFile == "ca.pem"; }},
        {"insecure", "", "true",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.Insecure; }},
        {"resolve", "a.test:443:127.0.0.2", "[\"a.test:443:127.0.0.2\"]",
         [](const RunSettings& Run) {
             return Run.Audit.Http.Checker.Resolve ==
                    std::vector<std::string>{"a.test:443:127.0.0.2"};
         }},
        {"remap", "^https://a/ http://b/", "[\"^https://a/ http://b/\"]",
         [](const RunSettings& Run) {
             return Run.Audit.Http.Remaps == std::vector<std::string>{"^https://a/ http://b/"};
         }},
        {"exclude", "\\.pdf$", "[\"\\\\.pdf$\"]",
         [](const RunSettings& Run) {
             // The file's form has one more level of escaping. TOML reads "\\.pdf$" as \.pdf$, the
             // same pattern that the command line gives directly.
             return Run.Audit.Http.Excludes == std::vector<std::string>{"\\.pdf$"};
         }},
        {"exclude-private", "", "true",
         [](const RunSettings& Run) { return Run.Audit.Http.Checker.ExcludePrivate; }},
        {"entry", "./docs//start.html", "[\"./docs//start.html\"]",
         [](const RunSettings& Run) {
             // An entry is normalized on its way in: the leading ./ goes and the double slash
             // becomes one, so ./docs//start.html is kept as docs/start.html.
             return Run.Audit.Entries == std::vector<std::string>{"docs/start.html"};
         }},
        {"site-url", "https://e.org/docs/", "[\"https://e.org/docs/\"]",
         [](const RunSettings& Run) {
             // The slash at the end stays, unlike the extra ones in an entry.
             return Run.Audit.SiteUrls == std::vector<std::string>{"https://e.org/docs/"};
         }},
        {"cache", "links.cache", "\"links.cache\"",
         [](const RunSettings& Run) { return Run.CacheFile == "links.cache"; }},
        {"cache-max-age", "2h", "\"2h\"",
         [](const RunSettings& Run) { return Run.CacheMaxAge == 7200; }},
        {"progress", "", "true", [](const RunSettings& Run) { return Run.Progress == true; }},
        {"host-stats", "", "true", [](const RunSettings& Run) { return Run.HostStats; }},
    };
    return Cases;
}

// The check an option needs, or "".
std::string_view CheckNeeded(std::string_view Option) {
    // CaseArgs and CaseFile both ask this, so that the two ways of giving an option carry the same
    // check and their printed settings can be compared.
    return Option == "index-names" ? "links" : Option == "entry" ? "orphans" : "";
}

// The command line of a case, in one of its two forms, with the check its option needs.
std::vector<std::string> CaseArgs(const OptionCase& C, bool WithEquals) {
    // For max-body this gives "--max-body 64K site/" or, with WithEquals, "--max-body=64K site/".
    // A switch has no value to join, so WithEquals changes nothing for it. The strings are owned
    // by the result; a caller that makes views of them must keep it alive.
    std::vector<std::string> Args;
    const std::string Option = "--" + std::string(C.Name);
    if (C.Value.empty())
        Args = {Option};
    else if (WithEquals)
        Args = {Option + "=" + C.Value};
    else
        Args = {Option, C.Value};
    // The check goes in front and the site folder comes last, so the option under test keeps its
    // value right behind it.
    if (const std::string_view Check = CheckNeeded(C.Name); !Check.empty())
        Args.insert(Args.begin(), {"--check", std::string(Check)});
    Args.push_back("site/");
    return Args;
}

// Writes the option's key, which need not be its name: for --report the line is view = "report".
// The name must be in the table, since the pointer from FindOption is used unchecked; the test
// asserts that before it calls this.
std::string CaseFile(const OptionCase& C) {
    const OptionInfo* Option = FindOption(C.Name);
    std::string Text = std::string(Option->Key) + " = " + C.FileValue + "\n";
    if (const std::string_view Check = CheckNeeded(C.Name); !Check.empty())
        Text += "check = \"" + std::string(Check) + "\"\n";
    return Text;
}

// Each case is run as separate words, with an equals sign and from the file. The loop at the end
// goes the other way, from the table to the cases, so that neither list can grow without the
// other.
TEST(OptionTable, EveryOptionInBothFormsAndInTheFileLandsInItsSetting) {
    test::TempDir Dir;
    const test::CurrentFolder Here(Dir.Path()); // no .tamriskignore to find
    std::set<std::string_view> Covered;
    for (const OptionCase& C : OptionCases()) {
        SCOPED_TRACE(C.Name);
        const OptionInfo* Option = FindOption(C.Name);
        // This has to be fatal, because Option is dereferenced below and again in CaseFile.
        ASSERT_NE(Option, nullptr);
        Covered.insert(C.Name);
        std::vector<std::string> Printed;
        for (const bool WithEquals : {false, true}) {
            // A switch has no form with a value, so the second round checks the refusal instead:
            // --insecure=x must answer "--insecure takes no value".
            if (C.Value.empty() && WithEquals) {
                const std::string Arg = "--" + std::string(C.Name) + "=x";
                EXPECT_EQ(Parse({Arg, "s"}).Error, "--" + std::string(C.Name) + " takes no value");
                continue;
            }
            const std::vector<std::string> Args = CaseArgs(C, WithEquals);
            // The views point into Args, which therefore has to be a named variable that outlives
            // the call.
            const Parsed P = Parse(std::vector<std::string_view>(Args.begin(), Args.end()));
            ASSERT_EQ(P.Error, "") << ::testing::PrintToString(Args);
            EXPECT_TRUE(C.Landed(P.Run)) << ::testing::PrintToString(Args);
            EXPECT_TRUE(P.Given.Keys.contains(Option->Key));
            Printed.push_back(PrintedConfig(P.Given, P.Run));
        }
        // The file gives the same settings: --print-config shows them alike.
        const Parsed FromFile = Parse({"site/"}, CaseFile(C));
        ASSERT_EQ(FromFile.Error, "") << CaseFile(C);
        EXPECT_TRUE(C.Landed(FromFile.Run)) << CaseFile(C);
        // The first entry is the form without an equals sign, or the bare switch, as the loop
        // starts with false. Comparing the whole printed text also catches a case that sets
        // something besides its own field.
        EXPECT_EQ(PrintedConfig(FromFile.Given, FromFile.Run), Printed.front());
    }
    // Options without a key, such as the actions, cannot be given in the file and need no case.
    for (const OptionInfo& Option : OptionTable())
        if (!Option.Key.empty()) {
            EXPECT_TRUE(Covered.contains(Option.Name)) << Option.Name << " has no case here";
        }
}

// Each option is in the table once, by a name of its own, and the switches of one key differ.
TEST(OptionTable, NamesAndKeysAreWhole) {
    std::set<std::string_view> Names;
    for (const OptionInfo& Option : OptionTable()) {
        // insert reports false for a name that is already there, which is how a duplicate shows.
        EXPECT_TRUE(Names.insert(Option.Name).second) << Option.Name;
        EXPECT_FALSE(Option.Help.empty()) << Option.Name;
        EXPECT_FALSE(Option.Manual.empty()) << Option.Name;
        // The comparisons from here on hold in both directions. An action has neither a key nor a
        // setter, and anything else has both.
        EXPECT_EQ(Option.Kind == OptionKind::Action, Option.Key.empty()) << Option.Name;
        EXPECT_EQ(Option.Kind == OptionKind::Action, Option.Set == nullptr) << Option.Name;
        // A list must have a Clear and a single value must not, since "--NAME=" empties a list.
        EXPECT_EQ(Option.List, Option.Clear != nullptr) << Option.Name;
        // A switch stands for a fixed value of its key, as --report does for view = "report", so
        // it must carry that value; the other kinds must not.
        EXPECT_EQ(Option.Kind == OptionKind::Switch, !Option.SwitchValue.empty()) << Option.Name;
        // A key is the long name, but for the switches that share one.
        if (Option.Kind == OptionKind::Value || Option.Kind == OptionKind::Flag) {
            EXPECT_EQ(Option.Key, Option.Name);
        }
    }
}

// Each case is laid over the same file, which sets two formats, one check, four jobs and fail-on.
// What a case leaves alone must come through from the file, and what it names must not be mixed
// with the file's value.
TEST(OptionTable, ListsOfTheFileAndOfTheCommandLine) {
    test::TempDir Dir;
    const test::CurrentFolder Here(Dir.Path());
    const std::string File = "format = [\"jsonl=a.jsonl\", \"sarif=a.sarif\"]\n"
                             "check = \"names\"\n"
                             "jobs = 4\n"
                             "fail-on = \"never\"\n";
    const struct {
        std::vector<std::string_view> Args;
        // Empty here means that the case does not compare its formats, not that none are expected.
        std::vector<FormatRequest> Formats;
        bool Names, Links;
        // The number of jobs for the whole run, however they are divided.
        unsigned Jobs;
    } Cases[] = {
        {{"s"}, {{Format::JsonLines, "a.jsonl"}, {Format::Sarif, "a.sarif"}}, true, false, 4},
        // A list given on the command line replaces the file's; its repeats add up.
        {{"--format", "text", "--format=junit=j.xml", "s"},
         {{Format::Text, ""}, {Format::Junit, "j.xml"}},
         true,
         false,
         4},
        {{"--check", "links", "--check=names", "s"}, {}, true, true, 4},
        {{"--check", "links", "--jobs=2", "s"}, {}, false, true, 2},
        // "--NAME=" empties the file's list: the default again.
        {{"--format=", "--check=", "s"}, {{Format::Text, ""}}, false, false, 4},
        {{"--format=", "--format", "github", "s"}, {{Format::Github, ""}}, true, false, 4},
    };
    // The third and fourth cases show the rule for lists. With "--check links --check=names" both
    // checks are on because the two arguments add up, while "--check links" alone turns names off
    // although the file asks for it.
    for (const auto& C : Cases) {
        const std::string Shown = ::testing::PrintToString(C.Args);
        const Parsed P = Parse(C.Args, File);
        ASSERT_EQ(P.Error, "") << Shown;
        if (!C.Formats.empty()) {
            EXPECT_EQ(P.Run.Formats, C.Formats) << Shown;
        }
        EXPECT_EQ(P.Run.Audit.Names, C.Names) << Shown;
        EXPECT_EQ(P.Run.Audit.Links, C.Links) << Shown;
        // The jobs may be divided between the run and its audit, so the sum is compared: the
        // file's 4, or the 2 of --jobs=2.
        EXPECT_EQ(P.Run.Jobs + P.Run.Audit.Jobs, C.Jobs) << Shown; // the link check's beside
        EXPECT_EQ(P.Run.FailOn, FailLevel::Never) << Shown;        // the file's, unless overridden
    }
    // An emptied list is no key of the run any more.
    EXPECT_FALSE(Parse({"--format=", "s"}, File).Given.Keys.contains("format"));
    // --index-names replaces, the file's and its own earlier one.
    const Parsed P = Parse({"--index-names", "x.htm", "--index-names", "y.htm", "s"},
                           "check = \"links\"\nindex-names = [\"a.htm\", \"b.htm\"]\n");
    EXPECT_EQ(P.Run.Audit.IndexNames, std::vector<std::string>{"y.htm"});
    // A view of the command line wins over the file's; two of its own exclude each other.
    EXPECT_FALSE(Parse({"--listing", "s"}, "view = \"report\"\n").Run.PrintReport);
    // The two switches set the same key to different values, and that is the conflict. The same
    // switch twice, as in the next check, sets one value again and is accepted.
    EXPECT_EQ(Parse({"--report", "--listing", "s"}).Error,
              "--report and --listing exclude each other");
    EXPECT_TRUE(Parse({"--report", "--report", "s"}).Error.empty());
    // "--" ends the options: a site folder named "-x", or named as an option.
    EXPECT_EQ(Parse({"--", "-x"}).Run.SiteDirectory, "-x");
    // The --report before the "--" still counts, while the --listing after it is taken as the
    // folder. Were it read as a switch as well, this would be the usage error above.
    const Parsed Ended = Parse({"--report", "--", "--listing"});
    EXPECT_EQ(Ended.Run.SiteDirectory, "--listing");
    EXPECT_FALSE(Ended.Run.PrintListing);
}

// A path of the file starts at the file's folder; an absolute one stays.
// A [hosts."NAME"] table lands in that host's settings, keyed as the checker keys its hosts.
TEST(ConfigFile, HostTablesLandInTheirHostsSettings) {
    ::setenv("SITE_TOKEN", "t0ken", 1);
    // The variable has to be set before this call, since the header expected below already holds
    // t0ken in place of the reference. The three host names are chosen for how they are keyed:
    // Example.ORG becomes example.org, example.net:8443 keeps its port, and example.com:80 loses
    // it.
    const Parsed P = Parse({"s"}, "[hosts.\"Example.ORG\"]\n"
                                  "host-concurrency = 1\n"
                                  "host-interval = 500\n"
                                  "header = [\"Authorization: Bearer ${SITE_TOKEN}\"]\n"
                                  "[hosts.\"example.net:8443\"]\n"
                                  "header = \"X-A: b\"\n"
                                  "[hosts.\"example.com:80\"]\n"
                                  "host-interval = 0\n");
    ::unsetenv("SITE_TOKEN");
    // The variable is already unset when this assertion may leave the test, so a failure does not
    // hand it on to later tests.
    ASSERT_EQ(P.Error, "");
    const net::CheckerOptions& Checker = P.Run.Audit.Http.Checker;
    // A table for one host must not leak into the general limits, which stay at their defaults of
    // 4 and 0.
    EXPECT_EQ(Checker.HostConcurrency, 4); // the run's own limits stay
    EXPECT_EQ(Checker.HostInterval, std::chrono::milliseconds(0));
    EXPECT_TRUE(Checker.Headers.empty());
    const struct {
        std::string Host;
        // No value means that the table did not set it. That is not the same as zero: example.com
        // says host-interval = 0 and must be found with an interval of 0 ms.
        std::optional<int> Concurrency;
        std::optional<std::chrono::milliseconds> Interval;
        std::vector<std::string> Headers;
    } Cases[] = {
        {"example.org", 1, std::chrono::milliseconds(500), {"Authorization: Bearer t0ken"}},
        {"example.net:8443", std::nullopt, std::nullopt, {"X-A: b"}},
        {"example.com", std::nullopt, std::chrono::milliseconds(0), {}},
    };
    for (const auto& C : Cases) {
        const auto Limits = Checker.PerHost.find(C.Host);
        // A host that is not in the map counts as one without limits, so example.net:8443, whose
        // table has only a header, can go through the same comparison.
        const net::HostLimits Found =
            Limits != Checker.PerHost.end() ? Limits->second : net::HostLimits{};
        EXPECT_EQ(Found.Concurrency, C.Concurrency) << C.Host;
        EXPECT_EQ(Found.Interval, C.Interval) << C.Host;
        const auto Headers = Checker.HostHeaders.find(C.Host);
        EXPECT_EQ(Headers != Checker.HostHeaders.end() ? Headers->second
                                                       : std::vector<std::string>{},
                  C.Headers)
            << C.Host;
    }
    // Limits exist for example.org and example.com, headers for example.org and example.net:8443:
    // 2 + 2 = 4. A fifth would be a host under a second key, or an empty entry made for a table
    // that did not set that kind of value.
    EXPECT_EQ(Checker.PerHost.size() + Checker.HostHeaders.size(), 4u); // no other host
}

// The same text is read under two file names, ci/tamrisk.toml and tamrisk.toml, so that the folder
// in the name is the only difference.
TEST(ConfigFile, PathsStartAtTheFilesFolder) {
    const std::string Text = "checklist = \"pages.txt\"\n"
                             "ignore-file = \"/etc/ignore\"\n"
                             "baseline = \"../old.jsonl\"\n"
                             "format = [\"text\", \"sarif=out/t.sarif\", \"jsonl=/tmp/t.jsonl\"]\n";
    Parsed P = Parse({"s"}, Text, "ci/tamrisk.toml");
    ASSERT_EQ(P.Error, "");
    EXPECT_EQ(P.Run.CheckListPath, "ci/pages.txt");
    EXPECT_EQ(P.Run.IgnoreFile, "/etc/ignore");
    // The folder is put in front and nothing more: the ".." stays in the path and is not resolved.
    EXPECT_EQ(P.Run.BaselineFile, "ci/../old.jsonl");
    // Only the part after the equals sign is a path. For sarif=out/t.sarif the folder goes in
    // front of out, "text" has no path to change, and the absolute path stays as it is.
    EXPECT_EQ(P.Run.Formats, (std::vector<FormatRequest>{{Format::Text, ""},
                                                         {Format::Sarif, "ci/out/t.sarif"},
                                                         {Format::JsonLines, "/tmp/t.jsonl"}}));
    P = Parse({"s"}, Text, "tamrisk.toml"); // the current folder's: as written
    EXPECT_EQ(P.Run.CheckListPath, "pages.txt");
    // The command line's paths are the current folder's.
    P = Parse({"--checklist", "mine.txt", "s"}, Text, "ci/tamrisk.toml");
    EXPECT_EQ(P.Run.CheckListPath, "mine.txt");
}

// Each bad input of the file or the command line: its exact message, status 64 and the Try line.
TEST(ConfigFile, EveryBadInputIsToldWithItsPlace) {
    // The places follow one rule, as the cases show: a bad key is told at the key, a bad value at
    // the value. In "jobs = 0" the value is the eighth character, so the place is 1:8, and the
    // indented chek of the second line is told at 2:3. In a list the place is that of the element,
    // so the second format is told at column 19 and not at the bracket.
    const struct {
        std::string File; // tamrisk.toml
        std::vector<std::string_view> Args;
        // The message alone; the program's name before it and the Try line after it are added in
        // the comparison below.
        std::string Error;
    } Cases[] = {
        {"", {"--failon", "error", "s"}, "unknown option --failon (did you mean --fail-on?)"},
        {"", {"--jbos=2", "s"}, "unknown option --jbos (did you mean --jobs?)"},
        {"", {"--fail", "s"}, "unknown option --fail"}, // no prefixes, and too far from a name
        {"", {"--no-report", "s"}, "unknown option --no-report (did you mean --report?)"},
        {"", {"-x", "s"}, "unknown option -x"},
        {"fail_on = \"error\"\n",
         {"s"},
         "tamrisk.toml:1:1: unknown key \"fail_on\" (did you mean \"fail-on\"?)"},
        {"jobs = 2\n  chek = \"names\"\n",
         {"s"},
         "tamrisk.toml:2:3: unknown key \"chek\" (did you mean \"check\"?)"},
        {"config = \"other.toml\"\n", {"s"}, "tamrisk.toml:1:1: unknown key \"config\""},
        {"report = true\n", {"s"}, "tamrisk.toml:1:1: unknown key \"report\""},
        {"jobs = \"4\"\n", {"s"}, "tamrisk.toml:1:8: jobs takes a number, not a string"},
        {"jobs = 0\n", {"s"}, "tamrisk.toml:1:8: jobs needs a number from 1 to 1024, not 0"},
        {"checklist = 5\n", {"s"}, "tamrisk.toml:1:13: checklist takes a string, not an integer"},
        {"checklist = \"\"\n", {"s"}, "tamrisk.toml:1:13: checklist needs a file"},
        {"baseline = \"\"\n", {"s"}, "tamrisk.toml:1:12: baseline needs a file"},
        {"check = 5\n",
         {"s"},
         "tamrisk.toml:1:9: check takes a string or a list of strings, not an integer"},
        {"check = [\"names\", 5]\n",
         {"s"},
         "tamrisk.toml:1:19: check takes a string, not an integer"},
        {"fail-on = \"sometimes\"\n",
         {"s"},
         "tamrisk.toml:1:11: fail-on takes error, warning, note or never, not \"sometimes\""},
        {"view = \"all\"\n",
         {"s"},
         "tamrisk.toml:1:8: view takes report, listing or both, not \"all\""},
        {"format = [\"text\", \"jsonl\"]\n",
         {"s"},
         "tamrisk.toml:1:19: only one format may go to stdout"},
        {"jobs = 2\njobs = 3\n",
         {"s"},
         "tamrisk.toml:2:8: cannot redefine existing integer 'jobs'"},
        {"jobs = 2\nthis is not toml\n", {"s"}, "tamrisk.toml:2:6: expected '=', saw 'i'"},
        {"hosts = 1\n",
         {"s"},
         "tamrisk.toml:1:9: hosts takes a table for each host, not an integer"},
        {"[hosts]\n\"example.org\" = 1\n",
         {"s"},
         "tamrisk.toml:2:17: hosts.\"example.org\" takes a table, not an integer"},
        {"[hosts.\"example.org\"]\nhost-concurency = 1\n",
         {"s"},
         "tamrisk.toml:2:1: unknown key \"host-concurency\" (did you mean \"host-concurrency\"?)"},
        {"[hosts.\"example.org\"]\ntimeout = 5\n",
         {"s"},
         "tamrisk.toml:2:1: unknown key \"timeout\""},
        {"[hosts.\"example.org\"]\nhost-interval = \"5\"\n",
         {"s"},
         "tamrisk.toml:2:17: host-interval takes a number, not a string"},
        {"[hosts.\"example.org\"]\nhost-concurrency = 0\n",
         {"s"},
         "tamrisk.toml:2:20: host-concurrency needs a number from 1 to 1024, not 0"},
        {"[hosts.\"example.org\"]\nheader = [\"X-A\"]\n",
         {"s"},
         "tamrisk.toml:2:11: header takes \"Name: value\", not \"X-A\""},
        {"[hosts.\"a b\"]\nheader = \"X-A: b\"\n",
         {"s"},
         "tamrisk.toml:1:8: hosts.\"a b\" is not a host name"},
        {"[hosts.\"Example.org\"]\nhost-interval = 5\n[hosts.\"example.org:80\"]\nhost-interval = "
         "9\n",
         {"s"},
         "tamrisk.toml:3:8: hosts.\"example.org:80\" names the same host as hosts.\"Example.org\""},
    };
    for (const auto& C : Cases) {
        test::TempDir Dir;
        // Cases about the command line leave the file out altogether, so its absence is part of
        // what they check.
        if (!C.File.empty())
            Dir.Write("tamrisk.toml", C.File);
        const Outcome R = RunIn(Dir.Path(), C.Args);
        EXPECT_EQ(R.Status, 64) << C.File;
        // Standard output stays empty on a usage error, so something reading the report from a
        // pipe gets no stray text.
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, "tamrisk-cli: " + C.Error + "\nTry 'tamrisk-cli --help'.\n") << C.File;
    }
}

// A tamrisk.toml changes a run only where it says something; --no-config and --config choose.
TEST(ConfigFile, WhichFileIsRead) {
    // The site has one finding, the capital letter in Page.htm, and the check list is empty. That
    // finding is a warning: the status is 1 by default and 0 once the file says fail-on = "error".
    // The statuses below therefore show which setting was in force.
    test::TempDir Dir;
    Dir.Write("site/Page.htm", "");
    Dir.Write("filetest.txt", "");
    const Outcome Plain = RunIn(Dir.Path(), {"site/"});
    EXPECT_EQ(Plain.Status, 1); // the capital letter
    Dir.Write("tamrisk.toml", "# nothing said\n");
    const Outcome Empty = RunIn(Dir.Path(), {"site/"});
    // A file with nothing but a comment must leave the status and both streams exactly as they
    // were without a file.
    EXPECT_EQ(Empty.Status, Plain.Status);
    EXPECT_EQ(Empty.Out, Plain.Out);
    EXPECT_EQ(Empty.Err, Plain.Err);

    Dir.Write("tamrisk.toml", "fail-on = \"error\"\nview = \"listing\"\n");
    Outcome R = RunIn(Dir.Path(), {"site/"});
    EXPECT_EQ(R.Status, 0);
    // The file asks for the listing alone, so the heading of the report must be gone.
    EXPECT_EQ(R.Out.find("== Вывод файлов =="), std::string::npos);
    R = RunIn(Dir.Path(), {"--no-config", "site/"});
    EXPECT_EQ(R.Status, 1);
    // tamrisk.toml is still in the folder here; equal output shows that it had no say.
    EXPECT_EQ(R.Out, Plain.Out);
    Dir.Write("ci/strict.toml", "fail-on = \"warning\"\n");
    EXPECT_EQ(RunIn(Dir.Path(), {"--config", "ci/strict.toml", "site/"}).Status, 1);
    // The chosen file would give 1, so the 0 shows that the command line wins over a file named by
    // --config as well.
    EXPECT_EQ(RunIn(Dir.Path(), {"--config=ci/strict.toml", "--fail-on", "never", "site/"}).Status,
              0);
    // --help and --version answer whatever the file says.
    Dir.Write("tamrisk.toml", "nonsense");
    // The file is not valid TOML by now, and reading it for a run would be a usage error, status
    // 64.
    EXPECT_EQ(RunIn(Dir.Path(), {"--help"}).Status, 0);
    EXPECT_EQ(RunIn(Dir.Path(), {"--no-config", "site/"}).Status, 1);
}

// What cannot be read is an I/O error about the file: status 2.
TEST(ConfigFile, AFileThatCannotBeReadIsAnIoError) {
    // Status 2 sets these apart from the status 64 of a file that can be read but says something
    // wrong. The messages also lack the Try line, as the usage is not at fault.
    test::TempDir Dir;
    Dir.Write("filetest.txt", "");
    Dir.MakeFolder("site");
    Dir.MakeFolder("folder.toml");
    const struct {
        std::vector<std::string_view> Args;
        std::string Err;
    } Cases[] = {
        {{"--config", "missing.toml", "site/"}, "tamrisk-cli: missing.toml: File not found.\n"},
        {{"--config", "no/such/file.toml", "site/"},
         "tamrisk-cli: no/such/file.toml: Invalid filename.\n"},
        {{"--config=folder.toml", "site/"}, "tamrisk-cli: folder.toml: File access denied.\n"},
    };
    // The first two differ in what is missing: for missing.toml it is just the file, for
    // no/such/file.toml the folder too, and each has its own message.
    for (const auto& C : Cases) {
        const Outcome R = RunIn(Dir.Path(), C.Args);
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, C.Err);
    }
    // A missing tamrisk.toml is simply not read, but one that is a folder is an error.
    EXPECT_EQ(RunIn(Dir.Path(), {"site/"}).Status, 0);
    // From here on the default name is taken by a folder. Only a missing file may be passed over
    // in silence; one that is there but cannot be read has to stop the run.
    Dir.MakeFolder("tamrisk.toml");
    Outcome R = RunIn(Dir.Path(), {"site/"});
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "tamrisk-cli: tamrisk.toml: File access denied.\n");
    EXPECT_EQ(RunIn(Dir.Path(), {"--no-config", "site/"}).Status, 0);
    // --version answers although the folder is still in the way, just as --help does with a broken
    // file.
    R = RunIn(Dir.Path(), {"--version"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, "tamrisk-cli 1.0.0\n");

    // A second folder, because in the first one the name tamrisk.toml is already taken by a
    // folder.
    test::TempDir Locked;
    Locked.Write("filetest.txt", "");
    Locked.MakeFolder("site");
    const std::string File = Locked.Write("tamrisk.toml", "jobs = 1\n");
    ASSERT_EQ(::chmod(File.c_str(), 0), 0);
    // Mode 0 does not keep root from reading a file, so without dropping privileges this part
    // would fail wherever the tests run as root.
    test::RunUnprivileged(Locked, [&] {
        const Outcome Denied = test::RunCli(Locked.Path(), {"site/"});
        EXPECT_EQ(Denied.Status, 2);
        EXPECT_EQ(Denied.Err, "tamrisk-cli: tamrisk.toml: File access denied.\n");
    });
}

// --print-config: the keys given as keys, the rest as comments with their defaults, paths
// absolute; fed back with --config it gives the same run.
TEST(PrintConfig, ShowsTheRunAndGivesItBack) {
    // Follows one configuration in a circle: print it, run with the original, run with the printed
    // file, then print the printed file again from another folder. The site is made to give
    // findings of several kinds, so that a lost setting has something to change.
    test::TempDir Dir;
    Dir.Write("site/Page.htm", "<p>\n");
    Dir.Write("ci/pages.txt", "Page.htm\nnone.htm\n");
    Dir.Write("ci/tamrisk.toml", "checklist = \"pages.txt\"\n"
                                 "check = [\"names\"]\n"
                                 "format = [\"text\", \"jsonl=out.jsonl\"]\n");
    const std::string Root = Dir.Path().string();
    // No site folder is given: printing the settings does not need one.
    Outcome R = RunIn(Dir.Path(), {"--config", "ci/tamrisk.toml", "--fail-on", "error", "--jobs",
                                   "2", "--print-config"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "");
    // The text is compared whole, so the order of the keys and each default are fixed here, and a
    // new option with a key needs its line. Keys that came from the file or the command line stand
    // bare, the others behind "# ". The paths had started at ci/, so pages.txt is printed as
    // Root/ci/pages.txt and the path inside format is completed in the same way.
    EXPECT_EQ(R.Out, "# tamrisk-cli 1.0.0: the settings of this run; a comment line is a default\n"
                     "checklist = \"" +
                         Root +
                         "/ci/pages.txt\"\n"
                         "check = [\"names\"]\n"
                         "# index-names = [\"index.html\", \"index.htm\"]\n"
                         "# entry = []\n"
                         "# timeout = 20\n"
                         "# retries = 2\n"
                         "# max-concurrency = 64\n"
                         "# host-concurrency = 4\n"
                         "# host-interval = 0\n"
                         "# max-redirects = 10\n"
                         "# max-body = \"8M\"\n"
                         "# status = []\n"
                         "# user-agent = \"tamrisk/1.0.0\"\n"
                         "# header = []\n"
                         "# ca-file = \"\"\n"
                         "# insecure = false\n"
                         "# resolve = []\n"
                         "# remap = []\n"
                         "# exclude = []\n"
                         "# exclude-private = false\n"
                         "# site-url = []\n"
                         "# cache = \"\"\n"
                         "# cache-max-age = \"1d\"\n"
                         "# progress = false  # unset: on when stderr is a terminal\n"
                         "# host-stats = false\n"
                         "# view = \"both\"\n"
                         "format = [\"text\", \"jsonl=" +
                         Root +
                         "/ci/out.jsonl\"]\n"
                         "fail-on = \"error\"\n"
                         "# ignore-file = \"\"\n"
                         "# baseline = \"\"\n"
                         "jobs = 2\n");
    Dir.Write("printed.toml", R.Out);

    // The same run: the same text, the same findings; only the check list is named absolute.
    const auto Findings = [&] {
        // A finding is reduced to its rule and its fingerprint, kept in the order of the file.
        // Both runs write to the same ci/out.jsonl, so this must be called after each run and
        // before the next.
        std::vector<std::string> Found;
        for (const auto& Object : test::JsonLines(test::ReadFile(Dir.Prefix() + "ci/out.jsonl")))
            if (Object["type"] == "finding")
                Found.push_back(Object["rule"].get<std::string>() + " " +
                                Object["fingerprint"].get<std::string>());
        return Found;
    };
    const Outcome First = RunIn(
        Dir.Path(), {"--config", "ci/tamrisk.toml", "--fail-on", "error", "--jobs", "2", "site/"});
    const std::vector<std::string> FirstFindings = Findings();
    // Without this, a second run that wrote no file would be compared with the findings of the
    // first and pass.
    ASSERT_TRUE(std::filesystem::remove(Dir.Prefix() + "ci/out.jsonl"));
    // No --fail-on and no --jobs this time: both now come from the printed file.
    const Outcome Again = RunIn(Dir.Path(), {"--config", "printed.toml", "site/"});
    EXPECT_EQ(First.Status, 1);
    EXPECT_EQ(Again.Status, First.Status);
    EXPECT_EQ(Again.Out, First.Out);
    EXPECT_EQ(Again.Err, First.Err);
    EXPECT_EQ(Findings(), FirstFindings);
    // Makes sure that the equal lists above were not both empty.
    EXPECT_EQ(FirstFindings.size(), 4u); // misuse, left open, missing, the capital letter
    test::TempDir Elsewhere;             // the printed file means the same from any folder
    // The same settings: printed again, the same file.
    EXPECT_EQ(
        RunIn(Elsewhere.Path(), {"--config", Dir.Prefix() + "printed.toml", "--print-config"}).Out,
        R.Out);
    // No file, no option: every line a default.
    R = RunIn(Elsewhere.Path(), {"--print-config"});
    // A line without the mark would be a key that counts as given although nobody gave it.
    for (const std::string& Line : test::SplitLines(R.Out))
        EXPECT_TRUE(Line.starts_with("# ")) << Line;
}

TEST(PrintConfig, GivesTheHostTablesBack) {
    test::TempDir Dir;
    Dir.Write("tamrisk.toml",
              "[hosts.\"Example.ORG\"]\n"
              "host-concurrency = 1\n"
              "header = [\"Authorization: Bearer ${SITE_TOKEN}\", \"Cookie: a=b\"]\n"
              "[hosts.\"127.0.0.2:8080\"]\n"
              "host-interval = 500\n");
    ::setenv("SITE_TOKEN", "t0ken", 1);
    // The variable is set, yet the printed header must show the reference and not t0ken.
    const Outcome R = RunIn(Dir.Path(), {"--print-config"});
    EXPECT_EQ(R.Status, 0);
    const std::string Tables = "\n[hosts.\"127.0.0.2:8080\"]\n"
                               "host-interval = 500\n"
                               "\n[hosts.\"example.org\"]\n"
                               "host-concurrency = 1\n"
                               "header = [\"Authorization: Bearer ${SITE_TOKEN}\", \"Cookie: "
                               "<hidden>\"]\n"
                               "# hidden values: not the same run\n";
    EXPECT_TRUE(R.Out.ends_with(Tables)) << R.Out;
    // Tables starts with a line break, so its first "[hosts." stands one character after its
    // start. If the first one in the whole output is at that very place, there is no other table
    // before it.
    EXPECT_EQ(R.Out.find("[hosts."), R.Out.size() - Tables.size() + 1); // nothing else
    // Fed back, the same tables; "<hidden>" is now the value given, so nothing is hidden.
    Dir.Write("printed.toml", R.Out);
    // The variable stays set until after this second run, so that both see the same environment.
    const Outcome Again = RunIn(Dir.Path(), {"--config", "printed.toml", "--print-config"});
    ::unsetenv("SITE_TOKEN");
    EXPECT_EQ(Again.Status, 0);
    // The one difference is the last line, the remark on hidden values. Its length and its line
    // break, the final 1, are cut off the first output.
    EXPECT_EQ(Again.Out,
              R.Out.substr(0, R.Out.size() - std::string(HiddenValuesComment).size() - 1));
}

// The remark matters because a printed file with "<hidden>" in it would send that word as the
// value when fed back.
TEST(PrintConfig, SaysWhenAHeaderOfTheRunIsHidden) {
    test::TempDir Dir;
    const Outcome R = RunIn(Dir.Path(), {"--header", "Authorization: Bearer abc", "--header",
                                         "X-A: 1", "--print-config"});
    EXPECT_EQ(R.Status, 0);
    // The line break in front makes sure that the key is not commented out, and the remark has to
    // follow directly. Only the Authorization value is replaced; X-A is shown in full.
    EXPECT_NE(R.Out.find("\nheader = [\"Authorization: <hidden>\", \"X-A: 1\"]\n" +
                         std::string(HiddenValuesComment) + "\n"),
              std::string::npos)
        << R.Out;
    // With nothing hidden the remark must be missing, as the printed file then does give the same
    // run.
    const Outcome Plain = RunIn(Dir.Path(), {"--header", "X-A: 1", "--print-config"});
    EXPECT_EQ(Plain.Out.find(HiddenValuesComment), std::string::npos) << Plain.Out;
}

// The limit is counted in bytes, so a character outside ASCII would count more than once.
TEST(Help, FitsOneHundredColumnsInItsGroups) {
    const std::string Help = UsageText();
    for (const std::string& Line : test::SplitLines(Help))
        EXPECT_LE(Line.size(), 100u) << Line;
    std::size_t At = 0;
    for (const char* Group : {"\nInput:\n", "\nChecks:\n", "\nExternal links:\n", "\nOutput:\n",
                              "\nGate:\n", "\nPerformance:\n"}) {
        // The search goes on from the last heading found, so the groups must also stand in this
        // order; one that is present but too early is reported as missing.
        const std::size_t Found = Help.find(Group, At);
        ASSERT_NE(Found, std::string::npos) << Group;
        At = Found;
    }
    // An option must start its own line, indented by two spaces. A flag is followed by ", --no-"
    // and any other option by a space, so --host-interval cannot pass for a shorter name.
    for (const OptionInfo& Option : OptionTable())
        EXPECT_NE(Help.find("\n  --" + std::string(Option.Name) +
                            (Option.Kind == OptionKind::Flag ? ", --no-" : " ")),
                  std::string::npos)
            << Option.Name;
}

// The wrong names are near in different ways: --failon lacks a dash, --fromat has two letters
// swapped, --job is one letter short. --f is the start of two names and still gets no suggestion,
// because the distance counts and not the prefix.
TEST(NearestName, OnlyWhatIsNearEnough) {
    const std::vector<std::string_view> Names = {"--fail-on", "--format", "--jobs", "--check"};
    const struct {
        std::string_view Wrong, Near;
    } Cases[] = {{"--failon", "--fail-on"}, {"--fromat", "--format"}, {"--job", "--jobs"},
                 {"--chekc", "--check"},    {"--quiet", ""},          {"--f", ""}};
    for (const auto& C : Cases)
        EXPECT_EQ(NearestName(C.Wrong, Names), C.Near) << C.Wrong;
}

// What the external check's headers will use: ${NAME} expanded when the request is made, and a
// secret given literally hidden from --print-config.
TEST(HeaderValue, VariablesAndHiddenValues) {
    // A map stands in for the environment, so the test does not depend on the real one. E is set
    // but empty, which must be told apart from a variable that is not set.
    const std::map<std::string, std::string> Environment = {{"SITE_TOKEN", "abc"}, {"E", ""}};
    // The pointer leads into a string of the map, which outlives the calls below; a null pointer
    // means not set.
    const VariableLookup Lookup = [&](const std::string& Name) -> const char* {
        const auto Found = Environment.find(Name);
        return Found == Environment.end() ? nullptr : Found->second.c_str();
    };
    const struct {
        std::string_view Header;
        // No value means that the header cannot be used, because a variable it names is not set.
        std::optional<std::string> Expanded;
        // The name of the variable that was not set, or "" when the expansion worked.
        std::string Missing;
    } Cases[] = {
        {"Authorization: Bearer ${SITE_TOKEN}", "Authorization: Bearer abc", ""},
        {"X: ${SITE_TOKEN}${E}-${SITE_TOKEN}", "X: abc-abc", ""},
        {"X: $5 and ${} and ${not a name} and $SITE_TOKEN",
         "X: $5 and ${} and ${not a name} "
         "and $SITE_TOKEN",
         ""},
        {"X: ${UNSET}", std::nullopt, "UNSET"},
        {"X: ${SITE_TOKEN", "X: ${SITE_TOKEN", ""},
    };
    // In the second case ${SITE_TOKEN} gives abc, ${E} gives nothing, the dash stays and abc
    // follows: abc-abc. What is not a whole reference to a valid name is kept as it stands: ${},
    // ${not a name}, $SITE_TOKEN without braces and a ${ that is not closed.
    for (const auto& C : Cases) {
        // New in each round, so a name left by one case cannot be taken for the result of the
        // next.
        std::string Missing;
        EXPECT_EQ(ExpandVariables(C.Header, Lookup, Missing), C.Expanded) << C.Header;
        EXPECT_EQ(Missing, C.Missing) << C.Header;
    }
    // The name decides, in any case of letters and with a space allowed before the colon, but it
    // has to match whole: X-Authorization is shown. A value that refers to a variable is shown
    // too, since the reference does not give the secret away.
    const struct {
        std::string_view Header, Shown;
    } Shown[] = {
        {"Authorization: Bearer abc", "Authorization: <hidden>"},
        {"cookie: a=b", "cookie: <hidden>"},
        {"Proxy-Authorization : Basic eA==", "Proxy-Authorization : <hidden>"},
        {"Authorization: Bearer ${SITE_TOKEN}", "Authorization: Bearer ${SITE_TOKEN}"},
        {"Accept: text/html", "Accept: text/html"},
        {"X-Authorization: x", "X-Authorization: x"},
    };
    for (const auto& C : Shown)
        EXPECT_EQ(ShownHeader(C.Header), C.Shown);
}

} // namespace
} // namespace tamrisk
