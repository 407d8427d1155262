/*
 * Tests how findings decide a run's exit status, from single records up to the whole program. The
 * first tests build a Gate from settings, a fail level and an ignore list, hand it records through
 * Mark, and then ask Fails, Summary or Unmatched what those records added up to. The PagesSite
 * tests write a small site into a temporary folder, run the command line there and compare status,
 * stdout, stderr and report files. Their usual order is to record a jsonl run, change the site,
 * and run again with that record as the baseline. The last tests drive Baseline directly, where
 * fingerprints that were taken no longer show up as fixed.
 */
#include "cli/Gate.h"
#include "CliRun.h"
#include "TestUtil.h"
#include "cli/CommandLine.h"
#include "cli/GateFile.h"
#include "cli/Settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

namespace tamrisk {
namespace {

using test::JsonLines;

using nlohmann::json;
using test::Outcome;
using test::ReadFile;
using test::RunCli;

// Only the site varies between tests. Records carry paths that begin with the site folder, while
// ignore patterns are written relative to it, so the site given here decides what is cut off
// before a pattern is compared.
RunSettings SiteContext(std::string Site = "web/") {
    RunSettings Run;
    Run.SiteDirectory = std::move(Site);
    Run.CheckListPath = "list.txt";
    Run.CurrentFolder = "/srv";
    return Run;
}

// An ignore list read as the program reads one: from the file "ign" of a folder of its own.
IgnoreList IgnoreFile(std::string_view Text) {
    // Dir is declared before In, so In is destroyed first and the current folder is restored
    // before the temporary folder goes. Reading by the bare name "ign" is what makes entries and
    // errors say "ign:3" instead of a path that changes from run to run.
    const test::TempDir Dir;
    Dir.Write("ign", Text);
    const test::CurrentFolder In(Dir.Path());
    return IgnoreList::Read("ign");
}

// Also fills the second rule slot of a record. A record with both slots set is judged once for
// each rule, so one half can be ignored while the other still counts.
Record Finding(FindingRule Rule, std::string_view Path, FindingRule Also = FindingRule::None) {
    Record R;
    R.Rule = Rule;
    R.AlsoRule = Also;
    R.PathLeads = true;
    R.Path = Path;
    return R;
}

// ---------------------------------------------------------------------------------------------
// Levels

TEST(Gate, FailsAtTheLevelAskedForOnCountedFindingsOnly) {
    // The table below rests on the levels of these rules: capital-letter is a warning,
    // missing-page an error and external-moved a note. Changing the level of one of them changes
    // the expected results here.
    const Record Warning = Finding(FindingRule::CapitalLetter, "web/A.htm");
    const Record Error = Finding(FindingRule::MissingPage, "web/gone.htm");
    const Record Note = Finding(FindingRule::ExternalMoved, "web/a.htm");
    // Found is what the gate is shown and Fails the verdict afterwards. A finding fails the run
    // when its level is at or above the one asked for: a warning fails at Warning and Note but not
    // at Error, and Never lets even an error pass. With no findings the run passes at Warning and
    // at Note.
    const struct {
        FailLevel Level;
        std::vector<const Record*> Found;
        bool Fails;
    } Cases[] = {
        {FailLevel::Warning, {}, false},
        {FailLevel::Warning, {&Warning}, true},
        {FailLevel::Warning, {&Error}, true},
        {FailLevel::Error, {&Warning}, false},
        {FailLevel::Error, {&Warning, &Error}, true},
        {FailLevel::Never, {&Warning, &Error}, false},
        {FailLevel::Warning, {&Note}, false},
        {FailLevel::Error, {&Note}, false},
        {FailLevel::Note, {&Note}, true},
        {FailLevel::Note, {&Warning}, true},
        {FailLevel::Note, {}, false},
        {FailLevel::Never, {&Note}, false},
    };
    const RunSettings Run = SiteContext();
    for (const auto& C : Cases) {
        // A new gate for each case, because a gate adds up what it was shown and an earlier case
        // would otherwise leak into the next verdict.
        Gate Filter(Run, C.Level, IgnoreList(), nullptr, false);
        for (const Record* R : C.Found)
            Filter.Mark(ViewName::Listing, *R);
        EXPECT_EQ(Filter.Fails(), C.Fails) << static_cast<int>(C.Level) << " " << C.Found.size();
    }
    // An error that is ignored no longer fails the run at "error".
    Gate Filter(Run, FailLevel::Error, IgnoreFile("missing-page gone.htm\n"), nullptr, false);
    // The site "web/" is cut from "web/gone.htm", so the pattern "gone.htm" matches and the error
    // is ignored. The warning is still counted, which gives "1 finding", but it lies below Error
    // and the run passes.
    Filter.Mark(ViewName::Report, Error);
    Filter.Mark(ViewName::Listing, Warning);
    EXPECT_FALSE(Filter.Fails());
    EXPECT_EQ(Filter.Summary(0), "1 finding (capital-letter 1); 1 ignored");
}

TEST(GateOptions, ParsedWithTheirValues) {
    // Level is compared only where Ok is true; in the refused rows it is a filler. Refused are an
    // unknown level name, an option with its value missing, and an empty value after "=".
    const struct {
        std::vector<std::string_view> Args;
        bool Ok;
        FailLevel Level;
    } Cases[] = {
        {{"--fail-on", "error", "s"}, true, FailLevel::Error},
        {{"--fail-on=never", "s"}, true, FailLevel::Never},
        {{"--fail-on", "note", "s"}, true, FailLevel::Note},
        {{"s"}, true, FailLevel::Warning},
        {{"--fail-on", "errors", "s"}, false, FailLevel::Warning},
        {{"--fail-on"}, false, FailLevel::Warning},
        {{"--ignore-file", "s"}, false, FailLevel::Warning}, // took the site as its file
        {{"--baseline=", "s"}, false, FailLevel::Warning},
    };
    for (const auto& C : Cases) {
        const CommandLine Parsed = ParseCommandLine(C.Args);
        // An assertion and not an expectation, so that a wrong parse ends the test before its
        // settings are resolved.
        ASSERT_EQ(Parsed.What == CommandLine::Action::Run, C.Ok)
            << ::testing::PrintToString(C.Args);
        if (C.Ok) {
            EXPECT_EQ(ResolveSettings(Parsed).FailOn, C.Level);
        }
    }
    // Both spellings of a value, "--name=value" and "--name value", in one command line, to show
    // that they can be mixed and that the site is still found after them.
    const CommandLine Parsed =
        ParseCommandLine({"--ignore-file=i.txt", "--baseline", "b.jsonl", "s"});
    const RunSettings Run = ResolveSettings(Parsed);
    EXPECT_EQ(Run.IgnoreFile, "i.txt");
    EXPECT_EQ(Run.BaselineFile, "b.jsonl");
}

// ---------------------------------------------------------------------------------------------
// The ignore file

TEST(IgnoreList, LinesMatchRulesAndPathsBelowTheSite) {
    const IgnoreList List = IgnoreFile("# a GitHub Pages site\n"
                                       "\n"
                                       "capital-letter CNAME\r\n"
                                       "   \t\n"
                                       "  # indented comment\n"
                                       "frame\tlegacy/*\n"
                                       "* vendor/*.htm  \n"
                                       "capital-letter docs/Old\n");
    const struct {
        std::string Site;
        ViewName View;
        FindingRule Rule;
        std::string Path;
        std::string By; // "" when not ignored
    } Cases[] = {
        {"web/", ViewName::Listing, FindingRule::CapitalLetter, "web/CNAME", "ign:3"},
        {"web", ViewName::Listing, FindingRule::CapitalLetter, "web/CNAME",
         "ign:3"}, // the slash the listing adds
        {"./", ViewName::Listing, FindingRule::CapitalLetter, "./CNAME", "ign:3"},
        {"web/", ViewName::Listing, FindingRule::CapitalLetter, "web/sub/CNAME",
         ""}, // the pattern is the path
        {"web/", ViewName::Listing, FindingRule::SizeUnknown, "web/CNAME", ""}, // another rule
        {"web/", ViewName::Report, FindingRule::Frame, "web/legacy/a/b/old.htm",
         "ign:6"}, // "*" crosses folders
        {"web/", ViewName::Report, FindingRule::LeftOpen, "web/legacy/a.htm", ""},
        {"web/", ViewName::Report, FindingRule::MissingPage, "web/vendor/x/y.htm",
         "ign:7"}, // "*" as the rule
        {"web/", ViewName::Checks, FindingRule::BrokenLink, "web/vendor/y.htm", "ign:7"},
        {"web/", ViewName::Report, FindingRule::MissingPage, "web/vendor/y.html", ""},
        {"web/", ViewName::Listing, FindingRule::CapitalLetter, "web/docs/Old/",
         "ign:8"}, // a folder
        {"web", ViewName::Report, FindingRule::MissingPage, "web/vendor/z.htm",
         "ign:7"}, // check-list line "/vendor/.."
        {"web/", ViewName::Listing, FindingRule::CapitalLetter, "web/# a GitHub Pages site", ""},
    };
    for (const auto& C : Cases) {
        const RunSettings Run = SiteContext(C.Site);
        Gate Filter(Run, FailLevel::Warning, List, nullptr, false);
        // Rules[0] holds the marks of the record's first rule and Rules[1] those of its second.
        const RecordMarks& Marks = Filter.Mark(C.View, Finding(C.Rule, C.Path));
        EXPECT_EQ(Marks.Rules[0].IgnoredBy, C.By) << C.Site << " " << C.Path;
    }
    // Each rule of a record on its own: the capital ignored, the unknown size still counted.
    const RunSettings Run = SiteContext();
    Gate Filter(Run, FailLevel::Warning, List, nullptr, false);
    const RecordMarks& Marks =
        Filter.Mark(ViewName::Listing,
                    Finding(FindingRule::CapitalLetter, "web/CNAME", FindingRule::SizeUnknown));
    EXPECT_TRUE(Marks.Rules[0].Suppressed());
    EXPECT_FALSE(Marks.Rules[1].Suppressed());
    EXPECT_TRUE(Filter.Fails());
    EXPECT_EQ(Filter.Summary(0), "1 finding (size-unknown 1); 1 ignored");
}

// Each entry as "WHERE RULE PATTERN", or the error that stopped the reading.
std::string ReadAsEntries(std::string_view Text) {
    // Only GateFileError becomes text; another exception escapes and fails the test. An entry
    // without a rule pointer is one written with "*". The "|" after each entry makes a missing or
    // an extra one visible in the comparison.
    try {
        const IgnoreList List = IgnoreFile(Text);
        std::string Entries;
        for (const IgnoreList::Entry& Each : List.All())
            Entries += Each.Where + " " + std::string(Each.Rule ? Each.Rule->Id : "*") + " " +
                       Each.Pattern + "|";
        return Entries;
    } catch (const GateFileError& Error) {
        return std::string("error: ") + Error.what();
    }
}

// A wrong line refuses the whole file: the good entries before it are dropped and the message
// names the first line at fault. Line ends may be LF or CRLF, and the last line may lack one, but
// a CR on its own is an error even at the end of the text.
TEST(IgnoreList, LinesAreReadByPlainRulesAndAWrongOneNamesTheFileAndLine) {
    using namespace std::string_literals;
    // Texts with a NUL carry the "s" suffix, because a plain literal would be cut at the NUL when
    // turned into a string. The byte-order mark stands in a literal of its own because the "f" of
    // "frame" is a hex digit and would be read as part of the escape before it.
    const struct {
        std::string Text;
        std::string Read;
    } Cases[] = {
        {"frame a\nframe b", "ign:1 frame a|ign:2 frame b|"}, // the last line needs no end
        {"frame a\r\n* b\r\n", "ign:1 frame a|ign:2 * b|"},
        {"\xEF\xBB\xBF"
         "frame a\n",
         "ign:1 frame a|"}, // a byte-order mark
        {"frame a\n\xEF\xBB\xBF"
         "frame b\n",
         "error: ign:2: unknown rule \"\xEF\xBB\xBF"
         "frame\""}, // only before the first line
        {"", ""},
        {"\n\r\n", ""},
        {"frame a\x1a\n", "error: ign:1: a byte 26 in the line"},
        {"frame a\n\x1a\ncapital CNAME\n", "error: ign:2: a byte 26 in the line"},
        {"frame a\n\x1a", "error: ign:2: a byte 26 in the line"},
        {"frame a\nframe b\0c\n"s, "error: ign:2: a NUL byte in the line"},
        {"# a\0\n"s, "error: ign:1: a NUL byte in the line"}, // a comment too
        {"frame a\rframe b\n", "error: ign:1: a CR not followed by LF"},
        {"frame a\r\r\n", "error: ign:1: a CR not followed by LF"},
        {"frame a\nframe b\r", "error: ign:2: a CR not followed by LF"},
        {"capital-letter CNAME\n\ncapital-letter\n",
         "error: ign:3: a rule id or \"*\" and a pattern expected, not \"capital-letter\""},
        {"# x\ncapital-leter CNAME\n", "error: ign:2: unknown rule \"capital-leter\""},
        {"CNAME\n", "error: ign:1: a rule id or \"*\" and a pattern expected, not \"CNAME\""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ReadAsEntries(C.Text), C.Read) << ::testing::PrintToString(C.Text);

    // A line longer than any block the reader takes.
    const std::string Long(300000, 'x');
    // The long pattern must come back whole and without its CR, and the entry after it must still
    // be numbered 3, so neither text nor line count may be lost where the reader joins its blocks.
    EXPECT_EQ(ReadAsEntries("frame a\n* " + Long + "\r\nframe b\n"),
              "ign:1 frame a|ign:2 * " + Long + "|ign:3 frame b|");
}

// An entry is reported only if the run could have matched it. A line for a rule that the chosen
// checks do not look for stays silent, since its lack of a match proves nothing.
TEST(IgnoreList, TheLinesThatMatchedNothingOfTheRulesTheRunChecks) {
    const IgnoreList List = IgnoreFile("capital-letter CNAME\n"    // 1: matched
                                       "* CNAME\n"                 // 2: matched, behind 1
                                       "frame nowhere/*\n"         // 3
                                       "broken-link old/*\n"       // 4: a --check links rule
                                       "* nowhere.htm\n"           // 5
                                       "case-collision Docs\n"     // 6: a --check names rule
                                       "capital-letter docs/Old\n" // 7: matched
                                       "external-moved old/*\n"    // 8: a --check external rule
                                       "unreferenced-file old/*\n" // 9: a --check orphans rule
                                       "unreachable-page old/*\n"  // 10: another
                                       "duplicate-id old/*\n"      // 11: a --check content rule
                                       "page-unreadable old/*\n"   // 12: any check that reads pages
    );
    const struct {
        bool Names, Links, External, Orphans, Content;
        std::string Unmatched;
    } Cases[] = {
        {false, false, false, false, false, "ign:3 ign:5 "},
        {false, true, false, false, false, "ign:3 ign:4 ign:5 ign:12 "},
        {true, false, false, false, false, "ign:3 ign:5 ign:6 "},
        {false, false, true, false, false, "ign:3 ign:5 ign:8 ign:12 "},
        {false, false, false, true, false, "ign:3 ign:5 ign:9 ign:10 ign:12 "},
        {false, false, false, false, true, "ign:3 ign:5 ign:11 ign:12 "},
    };
    for (const auto& C : Cases) {
        RunSettings Run = SiteContext();
        Run.Audit.Names = C.Names;
        Run.Audit.Links = C.Links;
        Run.Audit.External = C.External;
        Run.Audit.Orphans = C.Orphans;
        Run.Audit.Content = C.Content;
        Gate Filter(Run, FailLevel::Warning, List, nullptr, false);
        // Marking is part of the set-up as well as the thing tested: Unmatched is asked afterwards
        // and depends on both records having been shown to the gate. When two lines match, the
        // earlier one is named.
        EXPECT_EQ(Filter.Mark(ViewName::Listing, Finding(FindingRule::CapitalLetter, "web/CNAME"))
                      .Rules[0]
                      .IgnoredBy,
                  "ign:1");
        Filter.Mark(ViewName::Listing, Finding(FindingRule::CapitalLetter, "web/docs/Old/"));
        std::string Unmatched;
        for (const IgnoreList::Entry* Each : Filter.Unmatched())
            Unmatched += Each->Where + " ";
        EXPECT_EQ(Unmatched, C.Unmatched)
            << C.Names << C.Links << C.External << C.Orphans << C.Content;
    }
}

// ---------------------------------------------------------------------------------------------
// The front end: a GitHub Pages-style site, its ignore file and its baseline

// The jsonl findings, each as "rule path mark".
std::vector<std::string> Marked(const std::vector<json>& Objects, const char* Mark) {
    // The mark is written as JSON text, so a string keeps its quotes and true stays bare:
    // "capital-letter site/CNAME true" beside "left-open site/index.htm \"unchanged\"". Lines of
    // other types are passed over. A finding without the mark shows "-" in quotes, and a fixed
    // record shows the word fixed in its place.
    std::vector<std::string> Found;
    for (const json& O : Objects)
        if (O["type"] == "finding" || O["type"] == "fixed")
            Found.push_back(
                O["rule"].get<std::string>() + " " + O["path"].get<std::string>() + " " +
                (O["type"] == "fixed" ? std::string("fixed") : O.value(Mark, json("-")).dump()));
    return Found;
}

// A site with two findings on which the tests build: left-open for the first <p> of index.htm, and
// capital-letter for the name CNAME. about.htm is there to give no finding. Changing these files
// changes the counts and messages expected in nearly all the tests below.
class PagesSite : public ::testing::Test {
protected:
    // Runs before each test on a new folder, so a test may rewrite or delete these files without
    // affecting another.
    void SetUp() override {
        Dir.Write("site/CNAME", "example.org\n");
        Dir.Write("site/index.htm", "<p>one\n<p>two</p>\nend\n"); // a <p> left open
        Dir.Write("site/about.htm", "<p>x</p>\nend\n");
        Dir.Write("pages.txt", "index.htm\nabout.htm\n");
    }
    // The site goes last and Args in between, so a test may end its arguments with an option and
    // its value. A "--checklist" in Args comes after the one set here and replaces it. Status is 0
    // for a pass, 1 for findings that count, 2 for a file that cannot be read and 64 for an ignore
    // file or baseline with wrong contents.
    Outcome Run(std::vector<std::string> Args) const {
        std::vector<std::string> All = {"--checklist", "pages.txt"};
        All.insert(All.end(), Args.begin(), Args.end());
        All.push_back("site/");
        return RunCli(Dir.Path(), All);
    }
    // The program runs inside this folder, which is why arguments and messages use bare names,
    // while the tests themselves reach the same files through Prefix().
    test::TempDir Dir;
};

TEST_F(PagesSite, PassesWithCnameInTheIgnoreFileAndPrintsTheSame) {
    // Closes the open <p>, which leaves the capital in CNAME as the sole finding.
    Dir.Write("site/index.htm", "<p>x</p>\nend\n");
    const Outcome Before = Run({});
    EXPECT_EQ(Before.Status, 1);
    EXPECT_EQ(Before.Err, "tamrisk-cli: 1 finding (capital-letter 1)\n");

    Dir.Write(".tamriskignore", "# the host needs it\ncapital-letter CNAME\n");
    const Outcome After = Run({});
    EXPECT_EQ(After.Status, 0);
    EXPECT_EQ(After.Out, Before.Out); // still printed, byte for byte
    EXPECT_EQ(After.Err, "tamrisk-cli: 0 findings; 1 ignored\n");

    // Another file replaces the default; /dev/null ignores nothing.
    Dir.Write("other.txt", "frame *\n");
    // The pattern "*" matches every path but only for frame, which this site does not have. The
    // capital counts again, and that shows the default file was not read as well.
    EXPECT_EQ(Run({"--ignore-file", "other.txt"}).Status, 1);
    EXPECT_EQ(Run({"--ignore-file=/dev/null"}).Status, 1);

    // What the machine formats make of it.
    const Outcome R =
        Run({"--format", "jsonl", "--format", "sarif=s.sarif", "--format", "junit=j.xml",
             "--format", "github=g.txt", "--format", "codequality=q.json"});
    // jsonl was given no file and so goes to stdout, while the other four formats write theirs
    // into the folder.
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(Marked(JsonLines(R.Out), "suppressed"),
              std::vector<std::string>{"capital-letter site/CNAME true"});
    const json Sarif = json::parse(ReadFile(Dir.Prefix() + "s.sarif"));
    // Stops the test here if the result is missing, since the next check indexes into the array.
    ASSERT_EQ(Sarif["runs"][0]["results"].size(), 1u);
    EXPECT_EQ(
        Sarif["runs"][0]["results"][0]["suppressions"],
        json::parse(R"([{"kind":"external","justification":"ignored by .tamriskignore:2"}])"));
    // jsonl and SARIF keep an ignored finding and mark it; the other three formats leave it out.
    // JUnit then has no failure, the code quality list is empty, and the GitHub file holds just
    // the notice with the count.
    EXPECT_EQ(ReadFile(Dir.Prefix() + "j.xml").find("<failure"), std::string::npos);
    EXPECT_EQ(json::parse(ReadFile(Dir.Prefix() + "q.json")), json::array());
    EXPECT_EQ(ReadFile(Dir.Prefix() + "g.txt"), "::notice::tamrisk: 0 findings\n");
}

TEST_F(PagesSite, IgnoreFileErrors) {
    // The first line is valid, yet nothing is printed: the ignore file is read in full before the
    // site is looked at.
    Dir.Write(".tamriskignore", "capital-letter CNAME\ncapital CNAME\n");
    Outcome R = Run({});
    EXPECT_EQ(R.Status, 64);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "tamrisk-cli: .tamriskignore:2: unknown rule \"capital\"\n"
                     "Try 'tamrisk-cli --help'.\n");

    // Without the option a missing ignore file is no error, as the other tests show by running
    // without one. A missing named file gives status 2 and no hint at the help, because the
    // command line itself was right.
    R = Run({"--ignore-file", "none.txt"}); // named, so it must be there
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "tamrisk-cli: none.txt: File not found.\n");
}

TEST_F(PagesSite, OnlyFindingsNewSinceTheBaselineCount) {
    // The accepted run: the unclosed <p>, the capital in CNAME.
    const Outcome First =
        Run({"--fail-on", "never", "--format", "text", "--format", "jsonl=base.jsonl"});
    // "never" lets the run that records the baseline pass although it has two findings.
    EXPECT_EQ(First.Status, 0);
    EXPECT_EQ(First.Err, "tamrisk-cli: 2 findings (left-open 1, capital-letter 1)\n");
    // Kept for the comparison of fingerprints near the end of this test.
    const std::string Base = ReadFile(Dir.Prefix() + "base.jsonl");

    // The same site: everything known.
    Outcome R =
        Run({"--baseline", "base.jsonl", "--format", "text", "--format", "jsonl=now.jsonl"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, First.Out);
    EXPECT_EQ(R.Err, "tamrisk-cli: 0 findings; 2 known\n");
    EXPECT_EQ(Marked(JsonLines(ReadFile(Dir.Prefix() + "now.jsonl")), "baseline"),
              (std::vector<std::string>{"left-open site/index.htm \"unchanged\"",
                                        "capital-letter site/CNAME \"unchanged\""}));
    // The plain run says the same.
    R = Run({"--baseline", "base.jsonl"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "tamrisk-cli: 0 findings; 2 known\n");

    // The page's lines move, its finding stays: still known.
    Dir.Write("site/index.htm", "\n\n\n<p>one\n<p>two</p>\nend\n");
    R = Run({"--baseline", "base.jsonl", "--format", "jsonl"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Marked(JsonLines(R.Out), "baseline"),
              (std::vector<std::string>{"left-open site/index.htm \"unchanged\"",
                                        "capital-letter site/CNAME \"unchanged\""}));

    // One missing page more: it alone is new, and fails the run.
    Dir.Write("pages.txt", "index.htm\nabout.htm\ngone.htm\n");
    // gone.htm is on the check list but not in the site. Its record comes between the other two,
    // as the findings about pages are printed before those about the listing.
    R = Run({"--baseline", "base.jsonl", "--format", "jsonl"});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "tamrisk-cli: 1 finding (missing-page 1); 2 known\n");
    EXPECT_EQ(Marked(JsonLines(R.Out), "baseline"),
              (std::vector<std::string>{"left-open site/index.htm \"unchanged\"",
                                        "missing-page site/gone.htm \"new\"",
                                        "capital-letter site/CNAME \"unchanged\""}));
    // The run has to happen before its file is read, so both stand in one lambda that hands the
    // text to the parser. The states must follow the same order as the jsonl records above.
    const json Sarif = json::parse([&] {
        Run({"--baseline", "base.jsonl", "--format", "sarif=s.sarif"});
        return ReadFile(Dir.Prefix() + "s.sarif");
    }());
    std::vector<std::string> States;
    for (const json& Result : Sarif["runs"][0]["results"])
        States.push_back(Result["baselineState"]);
    EXPECT_EQ(States, (std::vector<std::string>{"unchanged", "new", "unchanged"}));

    // One finding fewer: the <p> closed, a record of it fixed after the run's own.
    Dir.Write("pages.txt", "index.htm\nabout.htm\n");
    Dir.Write("site/index.htm", "<p>one</p>\n<p>two</p>\nend\n");
    R = Run({"--baseline", "base.jsonl", "--format", "jsonl"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "tamrisk-cli: 0 findings; 1 known; 1 fixed\n");
    const auto Objects = JsonLines(R.Out);
    EXPECT_EQ(Marked(Objects, "baseline"),
              (std::vector<std::string>{"capital-letter site/CNAME \"unchanged\"",
                                        "left-open site/index.htm fixed"}));
    // Fixed records come after the findings of the run, so the last object is the closed <p>. It
    // repeats view, level and fingerprint from the baseline; in Base the left-open finding is the
    // second object.
    const json& Fixed = Objects.back();
    EXPECT_EQ(Fixed["view"], "report");
    EXPECT_EQ(Fixed["level"], "warning");
    EXPECT_EQ(Fixed["fingerprint"], JsonLines(Base)[1]["fingerprint"]);

    // The baseline is not the ignore file: an ignored finding it holds is marked both.
    Dir.Write(".tamriskignore", "* CNAME\n");
    // CNAME is counted as ignored and not as known, so no known count appears. Its fingerprint is
    // still matched against the baseline, otherwise the summary would say 2 fixed.
    R = Run({"--baseline", "base.jsonl", "--format", "jsonl"});
    EXPECT_EQ(R.Err, "tamrisk-cli: 0 findings; 1 ignored; 1 fixed\n");
    json Cname;
    for (const json& O : JsonLines(R.Out))
        if (O["path"] == "site/CNAME")
            Cname = O;
    EXPECT_EQ(Cname["suppressed"], true);
    EXPECT_EQ(Cname["baseline"], "unchanged");
}

// A finding of a baseline with one field set to Value (removed when Value is discarded).
std::string FindingLine(const std::string& Key, const json& Value) {
    // Valid as it stands, so that an error can come only from the one field a case changes. The
    // text is not ASCII, as the program's own messages may be.
    json Object = {{"view", "report"},   {"text", "Используется тэг <frame>"},
                   {"type", "finding"},  {"rule", "frame"},
                   {"level", "warning"}, {"path", "site/index.htm"},
                   {"fingerprint", "f"}};
    // A discarded value stands for removal because null is itself a value that the cases below
    // need to try.
    if (Value.is_discarded())
        Object.erase(Key);
    else
        Object[Key] = Value;
    return Object.dump() + "\n";
}

// A finding with two rules and all the fields the second one needs. Key is set last, so it can
// overwrite the also_ fields as well as the common ones.
std::string CapitalAndSizeLine(const std::string& Key, const json& Value) {
    json Object = json::parse(FindingLine("rule", "capital-letter"));
    Object["also_rule"] = "size-unknown";
    Object["also_level"] = "warning";
    Object["also_fingerprint"] = "g";
    Object[Key] = Value;
    return Object.dump() + "\n";
}

// A baseline is read in full before the run starts. Accepting part of it would make old findings
// look new, so one bad line refuses the file.
TEST_F(PagesSite, ABaselineThatCannotBeReadEndsTheRunBeforeItBegins) {
    using namespace std::string_literals;
    Run({"--format", "jsonl=base.jsonl"});
    const std::string Base = ReadFile(Dir.Prefix() + "base.jsonl");
    const std::size_t SecondEnd = Base.find('\n', Base.find('\n') + 1);
    const std::string Two = Base.substr(0, SecondEnd + 1);
    const json Gone = json::value_t::discarded;
    const struct {
        std::string Text;
        std::string Err;
    } Cases[] = {
        {Two + "{\"type\":\"finding\",\n", "base.jsonl:3: not an object of a jsonl run"},
        {"[1,2]\n", "base.jsonl:1: not an object of a jsonl run"},
        {"\n{\"type\":\"finding\",\"rule\":\"frame\",\"path\":\"a\"}\n",
         "base.jsonl:2: a finding without its fingerprint"},
        {"{\"type\":\"finding\",\"rule\":\"capital-letter\",\"also_rule\":\"size-unknown\","
         "\"fingerprint\":\"ab\"}\n",
         "base.jsonl:1: a finding without its also_fingerprint"},
        // Every field that a fixed record prints is a string.
        {"{\"type\":\"finding\",\"rule\":\"frame\",\"fingerprint\":\"f\",\"path\":1}\n",
         "base.jsonl:1: \"path\" is not a string"},
        {Two + FindingLine("view", json::array()), "base.jsonl:3: \"view\" is not a string"},
        {FindingLine("text", json::object()), "base.jsonl:1: \"text\" is not a string"},
        {FindingLine("level", 2), "base.jsonl:1: \"level\" is not a string"},
        {FindingLine("text_base64", 3), "base.jsonl:1: \"text_base64\" is not a string"},
        {FindingLine("path_base64", nullptr), "base.jsonl:1: \"path_base64\" is not a string"},
        {FindingLine("fingerprint", 7), "base.jsonl:1: a finding without its fingerprint"},
        {FindingLine("fingerprint", Gone), "base.jsonl:1: a finding without its fingerprint"},
        {FindingLine("rule", 5), "base.jsonl:1: \"rule\" is not a string"},
        {FindingLine("rule", "fram"), "base.jsonl:1: unknown rule \"fram\""},
        {FindingLine("also_rule", nullptr), "base.jsonl:1: \"also_rule\" is not a string"},
        {CapitalAndSizeLine("also_rule", "size"), "base.jsonl:1: unknown rule \"size\""},
        {CapitalAndSizeLine("also_level", false), "base.jsonl:1: \"also_level\" is not a string"},
        {CapitalAndSizeLine("also_fingerprint", json::array()),
         "base.jsonl:1: a finding without its also_fingerprint"},
        // The record of a run that an error ended: what it did not reach would all be new.
        {Two + "{\"type\":\"error\",\"message\":\"site/sub/: File access denied\"}\n",
         "base.jsonl:3: the run it records ended in an error: a baseline is a whole run"},
        // The line rules of the one reader.
        {Two + "\x1a\n" + FindingLine("rule", "fram"), "base.jsonl:3: a byte 26 in the line"},
        {"{\"type\":\"finding\",\"text\":\"a\x1a"
         "b\"}\n",
         "base.jsonl:1: a byte 26 in the line"},
        {Two + "\0\n"s, "base.jsonl:3: a NUL byte in the line"},
        {"\r" + Two, "base.jsonl:1: a CR not followed by LF"},
    };
    for (const auto& C : Cases) {
        Dir.Write("base.jsonl", C.Text);
        const Outcome R = Run({"--baseline", "base.jsonl", "--format", "jsonl=out.jsonl"});
        EXPECT_EQ(R.Status, 64) << C.Text;
        EXPECT_EQ(R.Err, "tamrisk-cli: " + C.Err + "\nTry 'tamrisk-cli --help'.\n") << C.Text;
        // ReadFile gives "<missing>" for a file that is not there, so the run must have stopped
        // before it created its output.
        EXPECT_EQ(ReadFile(Dir.Prefix() + "out.jsonl"), "<missing>");
    }
    // Missing, or a folder: an I/O error, never an empty baseline.
    Dir.MakeFolder("folder.jsonl");
    // The two failures differ in the system's answer: a missing file in a folder that exists, and
    // a path whose folder does not exist. Spelling out std::pair gives both entries the same type,
    // which the loop over a braced list needs.
    for (const auto& [File, Error] : {std::pair{"none.jsonl", "File not found."},
                                      std::pair{"no/b.jsonl", "Invalid filename."}}) {
        const Outcome R = Run({"--baseline", File});
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, std::string("tamrisk-cli: ") + File + ": " + Error + "\n");
    }
    const Outcome R = Run({"--baseline", "folder.jsonl"});
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, "");
    // Compares only the start of the message; the reason given for a folder is left open.
    EXPECT_EQ(R.Err.rfind("tamrisk-cli: folder.jsonl: ", 0), 0u) << R.Err;
}

// Neither findings nor ignored ones exist here, and then even the summary line is left out. An
// ignored finding would be enough to bring it back, as "0 findings; 1 ignored".
TEST_F(PagesSite, NothingOnStderrWhenThereIsNothingToSay) {
    Dir.Write("site/index.htm", "<p>x</p>\nend\n");
    // A line of a rule the run does not check matches nothing and says nothing.
    Dir.Write(".tamriskignore", "# nothing matches\nbroken-link nowhere\n");
    ::unlink((Dir.Prefix() + "site/CNAME").c_str());
    const Outcome R = Run({});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "");
}

TEST_F(PagesSite, AnIgnoreLineThatMatchedNothingIsAWarningBeforeTheCounts) {
    Dir.Write(".tamriskignore", "capital-letter CNAME\n"
                                "frame nowhere/*\n"
                                "broken-link old/*\n"
                                "# a comment matches nothing and says nothing\n"
                                "* gone.htm\n");
    const std::string Warnings =
        "tamrisk-cli: .tamriskignore:2: warning: \"nowhere/*\" matched nothing\n"
        "tamrisk-cli: .tamriskignore:5: warning: \"gone.htm\" matched nothing\n";
    const std::string Counts = "tamrisk-cli: 1 finding (left-open 1); 1 ignored\n";
    // Once with text on stdout and once with jsonl sent to a file: the messages on stderr must not
    // depend on the format.
    for (const auto& Args :
         {std::vector<std::string>{}, std::vector<std::string>{"--format", "jsonl=out.jsonl"}}) {
        const Outcome R = Run(Args);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, Warnings + Counts) << ::testing::PrintToString(Args);
    }
    // The link check looks for broken links: that line matched none.
    Outcome R = Run({"--check", "links"});
    EXPECT_EQ(R.Err, Warnings.substr(0, Warnings.find('\n') + 1) +
                         "tamrisk-cli: .tamriskignore:3: warning: \"old/*\" matched nothing\n" +
                         Warnings.substr(Warnings.find('\n') + 1) + Counts);
    // A run that did not complete says nothing of what its lines matched.
    Dir.MakeFolder("list.d");
    for (const auto& Args :
         {std::vector<std::string>{"--checklist", "list.d"},
          std::vector<std::string>{"--checklist", "list.d", "--format", "jsonl"}}) {
        R = Run(Args);
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Err.find("warning"), std::string::npos) << R.Err;
    }
}

TEST_F(PagesSite, ABaselineFindingOfACheckTheRunDidNotMakeIsNotChecked) {
    // The link leads to a page that does not exist, which adds a broken-link finding to the two of
    // the fixture.
    Dir.Write("site/about.htm", "<a href=\"gone.htm\">x</a>\nend\n");
    // The baseline is recorded with more checks than the runs in the loop below make, so it holds
    // a finding they cannot meet.
    const Outcome First = Run({"--fail-on", "never", "--check", "names,links", "--format", "text",
                               "--format", "jsonl=base.jsonl"});
    EXPECT_EQ(First.Err,
              "tamrisk-cli: 3 findings (left-open 1, capital-letter 1, broken-link 1)\n");

    // Without the link check nothing was fixed: the broken link was not looked for.
    for (const auto& Args :
         {std::vector<std::string>{"--baseline", "base.jsonl", "--format", "jsonl"},
          std::vector<std::string>{"--baseline", "base.jsonl", "--check", "names", "--format",
                                   "jsonl"},
          std::vector<std::string>{"--baseline", "base.jsonl"}}) {
        // The broken link is absent from these runs because nobody looked, so it is counted apart
        // as "1 not checked". It neither fails the run nor appears as a fixed record.
        const Outcome R = Run(Args);
        EXPECT_EQ(R.Status, 0) << ::testing::PrintToString(Args);
        EXPECT_EQ(R.Err, "tamrisk-cli: 0 findings; 2 known; 1 not checked\n");
        EXPECT_EQ(R.Out.find("\"fixed\""), std::string::npos) << R.Out;
    }

    // With it, a link put right is fixed.
    Dir.Write("site/about.htm", "<a href=\"index.htm\">x</a>\nend\n");
    // The link check is on and the link now leads to an existing page, so the absence of the
    // finding does mean that it was fixed.
    const Outcome R = Run({"--baseline", "base.jsonl", "--check", "links", "--format", "jsonl"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "tamrisk-cli: 0 findings; 2 known; 1 fixed\n");
    EXPECT_EQ(Marked(JsonLines(R.Out), "baseline").back(), "broken-link site/about.htm fixed");
}

TEST_F(PagesSite, ABaselineWithAByteOrderMarkAndCrLfLineEndsIsTheSameBaseline) {
    Run({"--fail-on", "never", "--format", "jsonl=base.jsonl"});
    // Rewrites the recorded file as an editor might save it, with the mark in front and a CR
    // before each LF. Both findings must still be known, so neither addition may reach the JSON or
    // the fingerprints.
    std::string Text = "\xEF\xBB\xBF";
    for (const char Byte : ReadFile(Dir.Prefix() + "base.jsonl"))
        Text += Byte == '\n' ? std::string("\r\n") : std::string(1, Byte);
    Dir.Write("base.jsonl", Text);
    const Outcome R = Run({"--baseline", "base.jsonl"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "tamrisk-cli: 0 findings; 2 known\n");
}

// ---------------------------------------------------------------------------------------------
// The baseline as the gate keeps it

// The baseline read from the file "base.jsonl" of a folder of its own.
Baseline BaselineFile(std::string_view Text) {
    // The same arrangement as in IgnoreFile. The result is used after the folder is gone, so the
    // baseline has to hold whatever it needs once Read returns.
    const test::TempDir Dir;
    Dir.Write("base.jsonl", Text);
    const test::CurrentFolder In(Dir.Path());
    return Baseline::Read("base.jsonl");
}

// Collects the JSON texts of the findings that were neither taken nor left unchecked, in baseline
// order. On the way it checks that Rule and Fingerprint agree with the object they describe, so
// the two cannot drift apart.
std::vector<std::string> FixedObjects(const Baseline& Known) {
    std::vector<std::string> Objects;
    Known.EachFixed([&Objects](const FixedFinding& Gone) {
        EXPECT_EQ(json::parse(Gone.Object)["rule"], Gone.Rule);
        EXPECT_EQ(json::parse(Gone.Object)["fingerprint"], Gone.Fingerprint);
        Objects.push_back(Gone.Object);
    });
    return Objects;
}

TEST(Baseline, KeepsWhatMatchingAndTheFixedRecordsNeed) {
    // The first finding has two rules and yields two entries, p1 and p2. The second p1 is dropped
    // as a duplicate. The file record, the finding whose rule is null and the record already of
    // type fixed add nothing, so p5 is unknown later on.
    const std::string Text =
        R"({"view":"listing","text":"web/Aé - 5байт","type":"finding","rule":"capital-letter",)"
        R"("level":"warning","also_rule":"size-unknown","also_level":"note","path":"web/A",)"
        R"("entry":"file","size":5,"fingerprint":"p1","also_fingerprint":"p2"})"
        "\n"
        R"({"view":"checks","text":"t","text_base64":"dA==","type":"finding","rule":"broken-link",)"
        R"("level":"error","path":"web/b.htm","path_base64":"d2Vi","line":3,"fingerprint":"p3"})"
        "\n"
        R"({"type":"finding","rule":"frame","fingerprint":"p1"})" // p1 again: the first one counts
        "\n"
        R"({"view":"listing","text":"web/x","type":"file","path":"web/x","size":1})"
        "\n"
        R"({"type":"finding","rule":null,"level":null,"text":"x"})"
        "\n"
        R"({"type":"finding","rule":"frame","fingerprint":"p4"})"
        "\n"
        R"({"type":"fixed","rule":"frame","fingerprint":"p5"})"
        "\n";
    // A fixed record carries a single rule with its own level and fingerprint, so the also_ fields
    // are resolved into P1 and P2. Entry, size and line are dropped, while the base64 forms of
    // text and path are kept, as P3 shows.
    const std::string P1 = R"({"view":"listing","text":"web/Aé - 5байт","type":"fixed",)"
                           R"("rule":"capital-letter","level":"warning","path":"web/A",)"
                           R"("fingerprint":"p1"})";
    const std::string P2 = R"({"view":"listing","text":"web/Aé - 5байт","type":"fixed",)"
                           R"("rule":"size-unknown","level":"note","path":"web/A",)"
                           R"("fingerprint":"p2"})";
    const std::string P3 = R"({"view":"checks","text":"t","text_base64":"dA==","type":"fixed",)"
                           R"("rule":"broken-link","level":"error","path":"web/b.htm",)"
                           R"("path_base64":"d2Vi","fingerprint":"p3"})";
    // A finding needs its rule and fingerprint; the fields it lacks are still written, so a fixed
    // record has the same keys whatever the baseline held.
    const std::string P4 =
        R"({"view":"","text":"","type":"fixed","rule":"frame","level":"","path":"",)"
        R"("fingerprint":"p4"})";

    Baseline Known = BaselineFile(Text);
    // Nothing has been taken yet and no rule has been excluded, so each of the four entries counts
    // as fixed.
    EXPECT_EQ(FixedObjects(Known), (std::vector<std::string>{P1, P2, P3, P4}));
    EXPECT_EQ(Known.NotCheckedCount(), 0u);

    // The run without the link check: the broken link is neither met nor fixed.
    std::array<bool, RuleCount> Checked{};
    // The place of a rule in this array is its enum value less one. With broken-link switched off,
    // p3 moves from fixed to not checked.
    Checked.fill(true);
    Checked[static_cast<std::size_t>(FindingRule::BrokenLink) - 1] = false;
    Known.Checking(Checked);
    // Taking p2 leaves p1 alone although both came from one record. A fingerprint has to match as
    // a whole, so "p" finds nothing even though it begins several of them.
    EXPECT_TRUE(Known.Take("p2"));
    EXPECT_FALSE(Known.Take("p5"));
    EXPECT_FALSE(Known.Take("p"));
    EXPECT_EQ(FixedObjects(Known), (std::vector<std::string>{P1, P4}));
    EXPECT_EQ(Known.FixedCount(), 2u);
    EXPECT_EQ(Known.NotCheckedCount(), 1u);
}

TEST(Baseline, EachOfManyFingerprintsIsFoundOnce) {
    std::string Text;
    // Fingerprints 0, 7, 14 and so on up to 20993. They are in numeric order but not in text
    // order, since "14" sorts before "7", so a lookup may not take the file's order for a sorted
    // one.
    for (int I = 0; I < 3000; ++I)
        Text +=
            R"({"type":"finding","rule":"frame","fingerprint":")" + std::to_string(I * 7) + "\"}\n";
    Baseline Known = BaselineFile(Text);
    std::size_t Found = 0;
    // Tries each number below 21000 once. The 3000 multiples of 7 must be found and the 18000
    // others refused, after which nothing is left to be reported as fixed.
    for (int I = 0; I < 21000; ++I)
        Found += Known.Take(std::to_string(I)) ? 1u : 0u;
    EXPECT_EQ(Found, 3000u);
    EXPECT_EQ(Known.FixedCount(), 0u);
}

} // namespace
} // namespace tamrisk
