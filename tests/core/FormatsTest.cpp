/*
 * Tests the output formats at three levels: the byte helpers for JSON, XML, base64 and URIs, the
 * writers fed with records made by hand, and the command-line program run as a process. Small
 * builders make the records, SampleRun strings them into a run, and Written sends a run through a
 * gate and a writer into a temporary file and returns its text. Several tests count on the order
 * and number of the sample's records, so a change there reaches far. The last part compares the
 * program's files with its own text output, over the demo site and folders made by two fixtures.
 */
#include "CliRun.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "audit/ExternalFinding.h"
#include "cli/CommandLine.h"
#include "cli/Encoding.h"
#include "cli/FormatWriter.h"
#include "cli/Gate.h"
#include "cli/Settings.h"
#include "cli/StreamView.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tamrisk {
namespace {

using test::HiddenFiles;
using test::JsonLines;
using test::SplitLines;
using test::ToolMissing;

using nlohmann::json;
using test::Outcome;
using test::ReadFile;
using test::RunCli;

// ---------------------------------------------------------------------------------------------
// Bytes for JSON and XML

TEST(Encoding, EachBadByteBecomesOneReplacement) {
    // R is U+FFFD as UTF-8 bytes. Where a bad byte stands before a letter that is also a hex
    // digit, the literal is split, because "\xFFb" would be read as one escape.
    const std::string R = "\xEF\xBF\xBD";
    // Xml differs from Utf8 where a character is valid UTF-8 but not allowed in XML 1.0: control
    // bytes other than tab, LF and CR, and U+FFFE and U+FFFF. Such a three-byte character turns
    // into one replacement, whereas a malformed three-byte sequence turns into three. The NUL case
    // needs an explicit length of 2, since a plain literal would end at the NUL.
    const struct {
        std::string In;
        std::string Utf8;
        std::string Xml;
    } Cases[] = {
        {"plain", "plain", "plain"},
        {"Файл", "Файл", "Файл"},
        {"a\xFF"
         "b",
         "a" + R + "b", "a" + R + "b"},
        {"\xE2\x82"
         "A",
         R + R + "A", R + R + "A"},                         // a cut sequence: two bad bytes
        {"\xC0\xAF", R + R, R + R},                         // an overlong "/"
        {"\xED\xA0\x80", R + R + R, R + R + R},             // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R, R + R + R + R}, // past U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x01\t\n\r\x1b", "\x01\t\n\r\x1b", R + "\t\n\r" + R}, // XML keeps tab, LF, CR only
        {"\xEF\xBF\xBE|\xEF\xBF\xBF", "\xEF\xBF\xBE|\xEF\xBF\xBF", R + "|" + R},
        {std::string("\0x", 2), std::string("\0x", 2), R + "x"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Utf8Replaced(C.In), C.Utf8) << ::testing::PrintToString(C.In);
        // Valid means that Utf8Replaced had nothing to change, so the expected answer comes from
        // the same row: "plain" equals its Utf8 column and is valid, "\xC0\xAF" does not and is
        // not.
        EXPECT_EQ(IsValidUtf8(C.In), C.Utf8 == C.In) << ::testing::PrintToString(C.In);
        EXPECT_EQ(XmlSafe(C.In), C.Xml) << ::testing::PrintToString(C.In);
    }
}

// Empty input gives empty output; after that the padding is covered: a last group of one byte
// gives two "=", of two bytes one, of three none. The last input is the odd file name that the
// writer tests use again, 15 bytes that make 20 characters without padding.
TEST(Encoding, Base64AndUriPaths) {
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("f"), "Zg==");
    EXPECT_EQ(Base64("fo"), "Zm8=");
    EXPECT_EQ(Base64("foo"), "Zm9v");
    EXPECT_EQ(Base64("web/a%,:b\x01\xff.htm"), "d2ViL2ElLDpiAf8uaHRt");
    // In these rows letters, digits, "~", "_", "-", "." and the "/" between segments stay, and the
    // other bytes become "%" and two upper-case hex digits. The work goes byte by byte, so a
    // Cyrillic letter gives two escapes and a lone 0xFF still gives "%FF".
    const struct {
        std::string Path;
        std::string Uri;
    } Cases[] = {
        {"site/Docs/Guide.htm", "site/Docs/Guide.htm"},
        {"a b/c:d.htm", "a%20b/c%3Ad.htm"}, // ":" in a first segment would read as a scheme
        {"100%,#?.htm", "100%25%2C%23%3F.htm"},
        {"q\n\xff~_-.", "q%0A%FF~_-."},
        {"Файл", "%D0%A4%D0%B0%D0%B9%D0%BB"},
    };
    for (const auto& C : Cases) {
        std::string Uri;
        AppendUriPath(Uri, C.Path);
        EXPECT_EQ(Uri, C.Uri);
    }
}

// ---------------------------------------------------------------------------------------------
// The writers over a record stream made here, as the core will hand it on

struct Step {
    // The view decides how a writer labels or groups the record: the JSON writer puts it into the
    // "view" key, and the JUnit writer makes a suite for the report and one for the listing.
    ViewName View;
    Record Line;
};

// PathLeads means that the printed line begins with the path, so Text holds just what follows it:
// "web/index.htm" with FoundLine("", 168) prints as FoundLine("web/index.htm", 168). Rule is left
// alone, since a found page is no finding.
Record Page(std::string_view Path, std::string_view Text, std::int64_t Size,
            std::int64_t CheckListLine) {
    Record R;
    R.Type = RecordType::Page;
    R.PathLeads = true;
    R.Path = Path;
    R.Text = Text;
    R.Size = Size;
    R.CheckListLine = CheckListLine;
    return R;
}

// Type is not set: a default Record already counts as a finding, which the writer tests rely on
// for this builder, Tag and Frame. CheckListLine is where the SARIF, GitHub and Code Quality
// writers place the finding, as a page that does not exist has no line of its own.
Record Missing(std::string_view Path, std::int64_t CheckListLine) {
    Record R;
    R.Rule = FindingRule::MissingPage;
    R.PathLeads = true;
    R.Path = Path;
    R.Text = test::NotFound;
    R.CheckListLine = CheckListLine;
    return R;
}

Record Tag(FindingRule Rule, std::string_view Page, std::string_view Text, std::string_view Closing,
           std::int64_t Line, std::int64_t Column, std::int64_t Count = 0) {
    Record R;
    R.Rule = Rule;
    R.Path = Page;
    R.Text = Text;
    R.Tag = Closing;
    R.Line = Line;
    R.Column = Column;
    R.Count = Count;
    return R;
}

Record Frame(std::string_view Page, std::int64_t Line, std::int64_t Column) {
    Record R;
    R.Rule = FindingRule::Frame;
    R.Path = Page;
    R.Text = test::Frame;
    R.Line = Line;
    R.Column = Column;
    return R;
}

// One entry of a listing can break two rules at once. Rule and Also then sit on a single record,
// which is one line of text and one JSON object but two results, issues or failures in the other
// formats. A Size of -1 stands for a size that is not known or, for a folder, does not apply.
Record Listed(RecordType Type, ListedEntry Entry, std::string_view Path, std::string_view Text,
              std::int64_t Size, FindingRule Rule = FindingRule::None,
              FindingRule Also = FindingRule::None) {
    Record R;
    R.Type = Type;
    R.Rule = Rule;
    R.AlsoRule = Also;
    R.PathLeads = true;
    R.Path = Path;
    R.Text = Text;
    R.Entry = Entry;
    R.Size = Size;
    return R;
}

// The percent sign, the comma and the colon are characters that URIs or GitHub commands escape,
// the control byte is shown as \x01 in the printed line, and 0xFF is no UTF-8 and so brings in
// replacement characters and base64 copies. The name begins with "web/", four characters that
// SampleRun cuts off to put its own Site there.
constexpr std::string_view OddMissing = "web/a%,:b\x01\xff.htm";
const std::string_view Capital = test::Mark;

// A run of site "web/" with check list "list.txt": index.htm, a missing page with an odd name,
// index.htm again; then a listing with a marked folder, a plain file, a file with both a capital
// and an unknown size, and a file whose size is unknown and whose name holds a line end.
std::vector<Step> SampleRun(std::string_view Site = "web/") {
    // A set suits this because its nodes stay where they are when more strings are added, so a
    // view from an earlier call remains valid, and an equal string is stored once. A vector of
    // strings could move its elements and leave the views dangling.
    static std::set<std::string> Keep; // the records' bytes outlive the run
    const auto At = [&](std::string_view Rest) -> std::string_view {
        return *Keep.insert(std::string(Site) + std::string(Rest)).first;
    };
    const auto Kept = [&](std::string Text) -> std::string_view {
        return *Keep.insert(std::move(Text)).first;
    };
    const std::string_view Index = At("index.htm");
    const std::string_view Found = Kept(test::FoundLine("", 168));
    return {
        {ViewName::Report, Page(Index, Found, 168, 1)},
        {ViewName::Report,
         Tag(FindingRule::LeftOpen, Index, Kept("</tr>" + test::OpenCount(1)), "</tr>", 2, 5, 1)},
        {ViewName::Report, Frame(Index, 4, 1)},
        {ViewName::Report, Frame(Index, 7, 3)},
        {ViewName::Report, Missing(At(OddMissing.substr(4)), 2)},
        {ViewName::Report, Page(Index, Found, 168, 3)},
        {ViewName::Report,
         Tag(FindingRule::TagMisuse, Index, Kept("</p>" + test::Misuse), "</p>", 9, 0)},
        {ViewName::Report,
         Tag(FindingRule::ClosedUnopened, Index, Kept("</p>" + test::Unopened), "</p>", 3, 1)},
        {ViewName::Listing, Listed(RecordType::Finding, ListedEntry::Folder, At("Docs/"), Capital,
                                   -1, FindingRule::CapitalLetter)},
        {ViewName::Listing, Listed(RecordType::File, ListedEntry::File, At("Docs/x.htm"),
                                   Kept(test::FileLine("", 5)), 5)},
        {ViewName::Listing, Listed(RecordType::Finding, ListedEntry::File, At("Docs/Bad\xc3(.htm"),
                                   Kept(test::UnknownSize + test::Mark), -1,
                                   FindingRule::CapitalLetter, FindingRule::SizeUnknown)},
        {ViewName::Listing, Listed(RecordType::Finding, ListedEntry::File, At("q\n.htm"),
                                   test::UnknownSize, -1, FindingRule::SizeUnknown)},
    };
}

constexpr std::size_t SampleFindings = 10; // results: one per rule of each finding record

// SiteDirectory has to match SampleRun's default Site, and CheckListPath is the file that the
// expected locations of missing pages name. CurrentFolder has a space and no final slash, both of
// which matter to the SARIF base URI.
RunSettings SampleContext() {
    RunSettings Run;
    Run.SiteDirectory = "web/";
    Run.CheckListPath = "list.txt";
    Run.CurrentFolder = "/srv/my site";
    return Run;
}

// What Which writes for Steps through Filter (one that lets everything pass when null), ended by
// Error when it is not empty.
using MakeWriterFn = std::function<std::unique_ptr<FormatWriter>(LineOutput&, const RunSettings&)>;

// Calls a writer in the order it needs: Begin, one Add per record with the gate's mark for that
// record, then Finish. The inner block ends before the file is read back, so the writer is
// destroyed first and its LineOutput after it, and what they hold back until then has reached the
// file. O_RDWR lets the same descriptor be rewound and read.
std::string WrittenBy(const MakeWriterFn& Make, const std::vector<Step>& Steps,
                      const RunSettings& Run = SampleContext(), std::string_view Error = "",
                      Gate* Filter = nullptr) {
    // This gate is made afresh for each call, so nothing it has counted for one output carries
    // over into the next. A Filter from the caller is used in its place and keeps whatever state
    // it has.
    Gate Passing(Run, FailLevel::Warning, IgnoreList(), nullptr, true);
    Gate& Through = Filter != nullptr ? *Filter : Passing;
    test::TempDir Dir;
    const std::string Path = Dir.Prefix() + "out";
    const int Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    {
        LineOutput Out(Fd, std::chrono::milliseconds(0));
        const auto Writer = Make(Out, Run);
        Writer->Begin();
        for (const Step& S : Steps)
            Writer->Add(S.View, S.Line, Through.Mark(S.View, S.Line));
        Writer->Finish(Error);
    }
    ::lseek(Fd, 0, SEEK_SET);
    std::string Text = test::Slurp(Fd);
    ::close(Fd);
    return Text;
}

// MakeWriter wants the format besides the output and the settings, so the lambda binds it to fit
// MakeWriterFn. The GitHub summary is not chosen by a Format here, and its test calls WrittenBy
// with MakeGithubSummaryWriter directly.
std::string Written(Format Which, const std::vector<Step>& Steps,
                    const RunSettings& Run = SampleContext(), std::string_view Error = "",
                    Gate* Filter = nullptr) {
    return WrittenBy(
        [Which](LineOutput& Out, const RunSettings& Context) {
            return MakeWriter(Which, Out, Context);
        },
        Steps, Run, Error, Filter);
}

// A jsonl object: the fields of the object Rest, and Text as its "text".
json WithText(const std::string& Text, std::string_view Rest) {
    // Rest is a literal without the text, which is set as a value afterwards. Texts are put
    // together from Cyrillic phrases, tags and names, and need no JSON escaping by hand this way.
    json Object = json::parse(Rest);
    Object["text"] = Text;
    return Object;
}

// The fingerprints of a jsonl object's findings, taken out of it: 64 hex digits each.
std::vector<std::string> TakeFingerprints(json& Object) {
    // The print of the record's own rule comes before that of its second rule, the order in which
    // the Code Quality writer gives the two issues. Taking the keys out lets a test compare the
    // rest of the object whole, without hashes in the expected text. An object that is no finding
    // gives an empty vector.
    std::vector<std::string> Taken;
    for (const char* Key : {"fingerprint", "also_fingerprint"}) {
        if (!Object.contains(Key))
            continue;
        const std::string Print = Object[Key];
        EXPECT_EQ(Print.size(), 64u);
        EXPECT_EQ(Print.find_first_not_of("0123456789abcdef"), std::string::npos) << Print;
        Taken.push_back(Print);
        Object.erase(Key);
    }
    return Taken;
}

TEST(JsonLinesWriter, OneObjectPerRecordWithTheTableFields) {
    const auto Steps = SampleRun();
    auto Objects =
        JsonLines(Written(Format::JsonLines, Steps, SampleContext(), "File access denied."));
    // The + 1 is the error object that Finish adds after the records. It has no view or path,
    // which is why the loop further down stops at Steps.size().
    ASSERT_EQ(Objects.size(), Steps.size() + 1);
    // Every finding carries the fingerprint of each of its rules, the one the Code Quality report gives.
    std::vector<std::string> Prints;
    for (json& O : Objects) {
        const std::vector<std::string> Taken = TakeFingerprints(O);
        // The file with a capital and an unknown size has two prints, other findings one, and
        // pages, the plain file and the closing error none. That makes ten, as many as
        // SampleFindings.
        EXPECT_EQ(Taken.size(), O.value("type", "") != "finding" ? 0u
                                : O.contains("also_rule")        ? 2u
                                                                 : 1u)
            << O;
        Prints.insert(Prints.end(), Taken.begin(), Taken.end());
    }
    std::vector<std::string> Quality;
    // This run is written without an error, so its issues are the findings alone. The two lists
    // are compared in order: for Steps[10] both must give capital-letter before size-unknown.
    for (const json& Issue : json::parse(Written(Format::CodeQuality, Steps)))
        Quality.push_back(Issue["fingerprint"]);
    EXPECT_EQ(Prints, Quality);
    for (std::size_t I = 0; I < Steps.size(); ++I) {
        const json& O = Objects[I];
        EXPECT_EQ(O["view"], Steps[I].View == ViewName::Report ? "report" : "listing");
        // The printed line has control bytes escaped but bad UTF-8 left as it is. A name whose one
        // oddity is a line end thus needs no text_base64, while 0xFF or a cut 0xC3 does, and the
        // "text" key then carries replacement characters.
        const std::string Printed = PrintedLine(Steps[I].Line);
        EXPECT_EQ(O["text"], Utf8Replaced(Printed)) << I;
        EXPECT_EQ(O.contains("text_base64"), !IsValidUtf8(Printed)) << I;
        EXPECT_EQ(O["path"], Utf8Replaced(Steps[I].Line.Path)) << I;
    }
    // Compares the whole set of keys, so a key too many fails the test just as a missing one does.
    // Values and the order of the keys play no part.
    const auto Has = [](const json& O, std::initializer_list<const char*> Keys) {
        std::set<std::string> Present;
        for (const auto& [Key, Value] : O.items())
            Present.insert(Key);
        return Present == std::set<std::string>(Keys.begin(), Keys.end());
    };
    EXPECT_EQ(Objects[0],
              WithText(test::FoundLine("web/index.htm", 168),
                       R"({"view":"report","type":"page","path":"web/index.htm","size":168})"));
    EXPECT_EQ(Objects[1],
              WithText("</tr>" + test::OpenCount(1),
                       R"({"view":"report","type":"finding","rule":"left-open","level":"warning",
        "path":"web/index.htm","line":2,"column":5,"tag":"</tr>","count":1})"));
    // A frame has neither a tag nor a count, so those keys must be absent and not empty or zero.
    // The text holds no path either, which leaves the "path" key as the one place that names the
    // page.
    EXPECT_EQ(Objects[2]["rule"], "frame");
    EXPECT_TRUE(
        Has(Objects[2], {"view", "text", "type", "rule", "level", "path", "line", "column"}));
    // The missing page: the check list's line, and the exact bytes beside the replaced ones.
    const json& M = Objects[4];
    EXPECT_EQ(M["rule"], "missing-page");
    EXPECT_EQ(M["level"], "error");
    EXPECT_EQ(M["checklist"], "list.txt");
    EXPECT_EQ(M["checklist_line"], 2);
    EXPECT_EQ(M["path"], "web/a%,:b\x01\xEF\xBF\xBD.htm");
    EXPECT_EQ(M["path_base64"], "d2ViL2ElLDpiAf8uaHRt");
    // Path and text treat the control byte differently: the path has the raw byte, which JSON
    // escapes itself, while the text is the printed line with the four characters \x01 in its
    // place. The bad byte 0xFF is in both, so both have a base64 key, each made from its own
    // bytes.
    EXPECT_EQ(M["text"], "web/a%,:b\\x01\xEF\xBF\xBD.htm" + test::NotFound);
    EXPECT_EQ(M["text_base64"], "d2ViL2ElLDpiXHgwMf8uaHRtIC0g0KTQsNC50Lsg0L3QtSDQvdCw0LnQtNC10L0=");
    EXPECT_TRUE(Has(M, {"view", "text", "text_base64", "type", "rule", "level", "path",
                        "path_base64", "checklist", "checklist_line"}));
    EXPECT_TRUE(Has(Objects[6],
                    {"view", "text", "type", "rule", "level", "path", "line", "tag"})); // no column
    EXPECT_EQ(Objects[6]["line"], 9);
    // The listing.
    EXPECT_EQ(Objects[8]["entry"], "folder");
    EXPECT_EQ(Objects[8]["path"], "web/Docs/");
    // The folder and the file of unknown size both carry Size -1 but are written differently: the
    // folder has no size key, while the file has one that is null. A reader can so tell a size
    // that does not apply from one that could not be found out.
    EXPECT_FALSE(Objects[8].contains("size"));
    EXPECT_EQ(Objects[9],
              WithText(test::FileLine("web/Docs/x.htm", 5),
                       R"({"view":"listing","type":"file","path":"web/Docs/x.htm","size":5})"));
    EXPECT_EQ(Objects[10]["rule"], "capital-letter");
    EXPECT_EQ(Objects[10]["also_rule"], "size-unknown");
    EXPECT_TRUE(Objects[10]["size"].is_null());
    EXPECT_EQ(Objects[10]["path_base64"], "d2ViL0RvY3MvQmFkwyguaHRt");
    EXPECT_EQ(Objects[11]["path"], "web/q\n.htm"); // JSON's own escape, not the text's
    EXPECT_EQ(Objects[11]["text"], "web/q\\x0a.htm" + test::UnknownSize);
    EXPECT_EQ(Objects.back(), json::parse(R"({"type":"error","message":"File access denied."})"));

    // A completed run has no error object.
    EXPECT_EQ(JsonLines(Written(Format::JsonLines, Steps)).size(), Steps.size());
}

TEST(SarifWriter, ResultsLocationsAndTheRunsEnd) {
    const json Log = json::parse(Written(Format::Sarif, SampleRun()));
    EXPECT_EQ(Log["version"], "2.1.0");
    const json& Run = Log["runs"][0];
    EXPECT_EQ(Log["runs"].size(), 1u);
    const json& Driver = Run["tool"]["driver"];
    EXPECT_EQ(Driver["name"], "tamrisk");
    EXPECT_EQ(Driver["version"], TAMRISK_VERSION);
    // ASSERT and not EXPECT, because the loop below indexes the array up to RuleCount and must not
    // run past a shorter one.
    ASSERT_EQ(Driver["rules"].size(), RuleCount);
    EXPECT_EQ(Driver["rules"][0]["defaultConfiguration"]["level"], "error");   // missing-page
    EXPECT_EQ(Driver["rules"][1]["defaultConfiguration"]["level"], "warning"); // tag-misuse
    for (std::size_t I = 0; I < RuleCount; ++I) {
        const json& Rule = Driver["rules"][I];
        EXPECT_EQ(Rule["id"], AllRules()[I].Id);
        for (const char* Key : {"shortDescription", "fullDescription", "help"})
            EXPECT_FALSE(Rule[Key]["text"].get<std::string>().empty()) << Key;
        EXPECT_EQ(Rule["defaultConfiguration"]["level"], LevelName(AllRules()[I].Severity));
    }
    EXPECT_EQ(Run["originalUriBaseIds"]["CWD"]["uri"], "file:///srv/my%20site/");
    const json& Results = Run["results"];
    ASSERT_EQ(Results.size(), SampleFindings);
    std::vector<std::string> Ids;
    for (const json& R : Results) {
        Ids.push_back(R["ruleId"]);
        // A result names its rule twice, by id and by position in the driver's list. A reader may
        // follow either, so the two have to lead to the same rule.
        EXPECT_EQ(Driver["rules"][R["ruleIndex"].get<std::size_t>()]["id"], R["ruleId"]);
        EXPECT_EQ(R["locations"].size(), 1u);
        EXPECT_EQ(R["locations"][0]["physicalLocation"]["artifactLocation"]["uriBaseId"], "CWD");
    }
    // From here on a result's number is not its step's number: pages and the plain file give no
    // result, and Steps[10] gives two. Results 6 to 9 come from steps 8, 10, 10 and 11.
    EXPECT_EQ(Ids, (std::vector<std::string>{"left-open", "frame", "frame", "missing-page",
                                             "tag-misuse", "closed-unopened", "capital-letter",
                                             "capital-letter", "size-unknown", "size-unknown"}));
    const auto Where = [&](std::size_t I) {
        return Results[I]["locations"][0]["physicalLocation"];
    };
    EXPECT_EQ(Where(0)["artifactLocation"]["uri"], "web/index.htm");
    // The region is compared whole: the record also has column 5, but the region must carry the
    // line alone.
    EXPECT_EQ(Where(0)["region"], json::parse(R"({"startLine":2})"));
    EXPECT_EQ(Where(3)["artifactLocation"]["uri"],
              "list.txt"); // the check list, at the line naming it
    EXPECT_EQ(Where(3)["region"]["startLine"], 2);
    EXPECT_EQ(Results[3]["level"], "error");
    EXPECT_EQ(Results[3]["message"]["text"], "web/a%,:b\\x01\xEF\xBF\xBD.htm" + test::NotFound);
    EXPECT_EQ(Where(4)["region"]["startLine"], 9);
    EXPECT_EQ(Where(6)["artifactLocation"]["uri"], "web/Docs/");
    EXPECT_FALSE(Where(6).contains("region"));
    // The lone 0xC3 and the bracket are escaped as bytes, so the URI stays plain ASCII although
    // the name is no UTF-8.
    EXPECT_EQ(Where(7)["artifactLocation"]["uri"], "web/Docs/Bad%C3%28.htm");
    EXPECT_EQ(Where(9)["artifactLocation"]["uri"], "web/q%0A.htm");
    // Equal findings keep apart, and a result's fingerprint is what the Code Quality report gives.
    EXPECT_NE(Results[1]["partialFingerprints"], Results[2]["partialFingerprints"]);
    EXPECT_EQ(Run["invocations"], json::parse(R"([{"executionSuccessful":true}])"));

    // A missing page lies in the check list, whatever its path; an error ends the run unsuccessfully.
    const std::vector<Step> Absolute = {{ViewName::Report, Missing("/var/www/x y.htm", 1)}};
    const json Failed =
        json::parse(Written(Format::Sarif, Absolute, SampleContext(), "Too many open files."));
    const json& Artifact =
        Failed["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"];
    EXPECT_EQ(Artifact, json::parse(R"({"uri":"list.txt","uriBaseId":"CWD"})"));
    // executionSuccessful speaks of the run and not of what it found: the sample with its ten
    // findings ends as true. An error text turns it to false and adds one notification that holds
    // the text.
    EXPECT_EQ(Failed["runs"][0]["invocations"], json::parse(R"([{"executionSuccessful":false,
        "toolExecutionNotifications":[{"level":"error","message":{"text":"Too many open files."}}]}])"));
    // Unlike a missing page, this entry exists, so its own path is the location. Being absolute it
    // has no uriBaseId, since a full file URI needs no base to be resolved against.
    const std::vector<Step> OutsideSteps = {
        {ViewName::Listing, Listed(RecordType::Finding, ListedEntry::File, "/var/www/A b.htm",
                                   Capital, 0, FindingRule::CapitalLetter)}};
    // An absolute path is a file URI of its own.
    const json Outside = json::parse(Written(Format::Sarif, OutsideSteps));
    EXPECT_EQ(
        Outside["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"],
        json::parse(R"({"uri":"file:///var/www/A%20b.htm"})"));
}

// The XML document, parsed strictly; null when it is not well-formed.
xmlDocPtr ParseXml(const std::string& Text) {
    // No recovery option is set, so an error in the text gives null rather than a repaired tree,
    // and NONET keeps the parser off the network. The two quiet flags leave the reporting to the
    // caller. The caller also owns the document and frees it with xmlFreeDoc, which accepts null.
    return xmlReadMemory(Text.data(), static_cast<int>(Text.size()), "junit.xml", "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// xmlGetProp returns a copy that has to be freed with xmlFree, or null when the attribute is not
// there. Null becomes an empty string, so a missing attribute fails the comparison with an
// expected value instead of ending the test program.
std::string Attr(xmlNodePtr Node, const char* Name) {
    xmlChar* Value = xmlGetProp(Node, reinterpret_cast<const xmlChar*>(Name));
    std::string Text = Value ? reinterpret_cast<const char*>(Value) : "";
    xmlFree(Value);
    return Text;
}

// Looks at direct children alone and skips the text nodes between the elements. The pointers
// belong to the document and may be used until xmlFreeDoc, which the tests therefore call last.
std::vector<xmlNodePtr> Children(xmlNodePtr Node, std::string_view Name) {
    std::vector<xmlNodePtr> Found;
    for (xmlNodePtr C = Node->children; C != nullptr; C = C->next)
        if (C->type == XML_ELEMENT_NODE && Name == reinterpret_cast<const char*>(C->name))
            Found.push_back(C);
    return Found;
}

// The content comes back with its entities resolved, so "&lt;/tr&gt;" in the file compares as
// "</tr>" with the raw message. The copy from libxml2 is freed once the string has taken its
// bytes.
std::string Content(xmlNodePtr Node) {
    xmlChar* Value = xmlNodeGetContent(Node);
    std::string Text = reinterpret_cast<const char*>(Value);
    xmlFree(Value);
    return Text;
}

TEST(JunitWriter, ACasePerCheckListLineAndPerMarkedEntry) {
    const std::string Text = Written(Format::Junit, SampleRun());
    // Russian stays readable in the attributes, not character references.
    EXPECT_NE(Text.find("message=\"&lt;/tr&gt; - Ошибка, тэг"), std::string::npos) << Text;
    xmlDocPtr Doc = ParseXml(Text);
    ASSERT_NE(Doc, nullptr) << Text;
    xmlNodePtr Root = xmlDocGetRootElement(Doc);
    // Six cases are three lines of the check list and three marked entries of the listing.
    // Failures count findings and not cases: 3 for index.htm, 1 for the missing page and 2 for
    // index.htm again, then 1 + 2 + 1 in the listing.
    EXPECT_EQ(Attr(Root, "tests"), "6");
    EXPECT_EQ(Attr(Root, "failures"), std::to_string(SampleFindings));
    const auto Suites = Children(Root, "testsuite");
    ASSERT_EQ(Suites.size(), 2u);
    EXPECT_EQ(Attr(Suites[0], "name"), "report");
    EXPECT_EQ(Attr(Suites[0], "tests"), "3");
    EXPECT_EQ(Attr(Suites[0], "failures"), "6");
    EXPECT_EQ(Attr(Suites[1], "name"), "listing");
    EXPECT_EQ(Attr(Suites[1], "tests"), "3");
    EXPECT_EQ(Attr(Suites[1], "failures"), "4");
    const auto Report = Children(Suites[0], "testcase");
    ASSERT_EQ(Report.size(), 3u);
    EXPECT_EQ(Attr(Report[0], "name"), "web/index.htm");
    EXPECT_EQ(Attr(Report[1], "name"),
              "web/a%,:b\\x01\xEF\xBF\xBD.htm");             // printed, then made XML-safe
    EXPECT_EQ(Attr(Report[2], "name"), "web/index.htm (2)"); // a page listed again
    const auto First = Children(Report[0], "failure");
    ASSERT_EQ(First.size(), 3u);
    EXPECT_EQ(Attr(First[0], "type"), "left-open");
    EXPECT_EQ(Attr(First[0], "message"), "</tr>" + test::OpenCount(1));
    EXPECT_EQ(Content(First[0]), "</tr>" + test::OpenCount(1));
    EXPECT_EQ(Children(Report[1], "failure").size(), 1u);
    EXPECT_EQ(Children(Report[2], "failure").size(), 2u);
    const auto Listing = Children(Suites[1], "testcase");
    ASSERT_EQ(Listing.size(), 3u); // the plain file has no case
    EXPECT_EQ(Attr(Listing[0], "name"), "web/Docs/");
    EXPECT_EQ(Children(Listing[1], "failure").size(), 2u); // a capital and an unknown size
    EXPECT_EQ(Attr(Listing[2], "name"), "web/q\\x0a.htm");
    xmlFreeDoc(Doc);
}

TEST(JunitWriter, AnIoErrorIsAnErrorOfTheCaseItEnded) {
    // The records view their text and do not own it, so these strings need names that outlive
    // Cases. The result of a call made inside the initialiser would be gone before the loop
    // starts.
    const std::string ZeroBytes = test::FoundLine("", 0), OneByte = test::FoundLine("", 1),
                      OneByteListed = test::FileLine("", 1);
    const struct {
        std::vector<Step> Steps;
        // Suite is the index of the suite that must hold the error, and Case the name of the last
        // case in it. "run" is the case made when there is none to take the error: in the second
        // row nothing was recorded, and in the third the listing has just a plain file, which
        // makes no case.
        std::size_t Suite;
        std::string Case;
    } Cases[] = {
        // A page found, then denied: its own case holds the error.
        {{{ViewName::Report, Page("web/sub", ZeroBytes, 0, 1)}}, 0, "web/sub"},
        // No check list at all.
        {{}, 0, "run"},
        // The listing ran out of descriptors.
        {{{ViewName::Report, Page("web/a.htm", OneByte, 1, 1)},
          {ViewName::Listing,
           Listed(RecordType::File, ListedEntry::File, "web/a.htm", OneByteListed, 1)}},
         1,
         "run"},
    };
    for (const auto& C : Cases) {
        const std::string Text =
            Written(Format::Junit, C.Steps, SampleContext(), "File access denied.");
        xmlDocPtr Doc = ParseXml(Text);
        ASSERT_NE(Doc, nullptr) << Text;
        xmlNodePtr Root = xmlDocGetRootElement(Doc);
        // The root's count shows that the error is recorded once and not in both suites. Children
        // returns a temporary vector below, but the node pointer is copied out of it and the node
        // itself lives in Doc.
        EXPECT_EQ(Attr(Root, "errors"), "1");
        const auto Suite = Children(Root, "testsuite")[C.Suite];
        EXPECT_EQ(Attr(Suite, "errors"), "1") << Text;
        const auto Last = Children(Suite, "testcase").back();
        EXPECT_EQ(Attr(Last, "name"), C.Case);
        const auto Errors = Children(Last, "error");
        ASSERT_EQ(Errors.size(), 1u) << Text;
        EXPECT_EQ(Attr(Errors[0], "message"), "File access denied.");
        xmlFreeDoc(Doc);
    }
}

TEST(GithubWriter, CommandsEscapedAndCutAtTenPerLevel) {
    std::vector<Step> Steps = SampleRun();
    std::vector<std::string> Names;
    // The names are completed before a record views one of them, since push_back can move the
    // strings as the vector grows.
    for (int I = 0; I < 12; ++I)
        Names.push_back("web/m" + std::to_string(I) + ".htm");
    for (const auto& Name : Names)
        Steps.push_back({ViewName::Report, Missing(Name, 9)});
    const std::string Text = Written(Format::Github, Steps, SampleContext(), "I/O error 5");

    const std::vector<std::string> Lines = SplitLines(Text);
    // Twelve more missing pages join the sample's one, so the errors reach 13 and are cut after
    // ten, while the nine warnings fit. Indexes 10 to 18 hold the nine new errors that still have
    // room, and the run's own error at index 19 is written although ten errors came before it.
    ASSERT_EQ(Lines.size(), 9u + 10u + 2u); // 9 warnings, 13 errors, of which 10: then the end
    EXPECT_EQ(Lines[0], "::warning file=web/index.htm,line=2,col=5,title=left-open::</tr>" +
                            test::OpenCount(1));
    EXPECT_EQ(Lines[3],
              "::error file=list.txt,line=2,title=missing-page::web/a%25,:b\\x01\uFFFD.htm" +
                  test::NotFound); // the runner reads UTF-8
    EXPECT_EQ(Lines[6], "::warning file=web/Docs/,title=capital-letter::web/Docs/" + test::Mark);
    EXPECT_EQ(Lines[9],
              "::warning file=web/q%0A.htm,title=size-unknown::web/q\\x0a.htm" + test::UnknownSize);
    EXPECT_EQ(Lines[19], "::error title=tamrisk-cli::I/O error 5");
    // The counts include the findings that were cut: 13 + 1 + 1 + 1 + 2 + 2 + 2 = 22, of which 9 +
    // 10 were shown and 3 were not. The rules do not follow the stream, in which left-open came
    // first.
    EXPECT_EQ(
        Lines[20],
        "::notice::tamrisk: 22 findings (missing-page 13, tag-misuse 1, closed-unopened 1, "
        "left-open 1, frame 2, capital-letter 2, size-unknown 2); 3 not shown as annotations; "
        "the run ended early: I/O error 5");

    // The summary is a table of its own without the cut at ten, so even m11, the last of the added
    // pages, must have a row. Punctuation in a cell gets a backslash, which makes Markdown show it
    // as it stands.
    const std::string Table =
        WrittenBy(MakeGithubSummaryWriter, Steps, SampleContext(), "I/O error 5");
    EXPECT_EQ(Table.rfind("### tamrisk\n\n| rule | level | file | line | text "
                          "|\n|---|---|---|---|---|\n"
                          "| left-open | warning | web\\/index\\.htm | 2 | \\<\\/tr\\> \\- "
                          "Ошибка\\, тэг открыт 1 раза "
                          "и не закрыт |\n",
                          0),
              0u)
        << Table;
    // Four lines are the title, the blank line and the two head lines of the table. Then come one
    // row for each of the 22 findings and three lines after the table.
    EXPECT_EQ(std::count(Table.begin(), Table.end(), '\n'), 4 + 22 + 3);
    EXPECT_NE(
        Table.find(
            "| missing-page | error | list\\.txt | 9 | web\\/m11\\.htm \\- Файл не найден |\n"),
        std::string::npos);
}

TEST(GithubWriter, PropertiesEscapeWhatEndsThem) {
    const std::vector<Step> Steps = {
        {ViewName::Listing, Listed(RecordType::Finding, ListedEntry::File, "a:b,c%d\r\x1b.htm",
                                   "\n%", 0, FindingRule::CapitalLetter)},
    };
    // The same name is escaped in two ways. The file property takes the raw path, so ":", ",", "%"
    // and CR get percent escapes and the escape byte, which has no such form, is shown as \x1b.
    // The message takes the printed path, where CR is already \x0d, and escapes just "%" and the
    // line end that come with the text.
    const std::string Text = Written(Format::Github, Steps);
    EXPECT_EQ(Text.substr(0, Text.find('\n')),
              "::warning "
              "file=a%3Ab%2Cc%25d%0D\\x1b.htm,title=capital-letter::a:b,c%25d\\x0d\\x1b.htm%0A%25");
}

TEST(CodeQualityWriter, FingerprintsStayWhenLinesAndCheckoutsMove) {
    const json Issues = json::parse(Written(Format::CodeQuality, SampleRun()));
    ASSERT_TRUE(Issues.is_array());
    ASSERT_EQ(Issues.size(), SampleFindings);
    std::set<std::string> Prints;
    for (const json& Issue : Issues) {
        Prints.insert(Issue["fingerprint"]);
        // Severity follows the rule's level, error giving major and warning minor. missing-page is
        // the one rule of level error in the sample.
        EXPECT_EQ(Issue["severity"], Issue["check_name"] == "missing-page" ? "major" : "minor");
        // A line of at least 1 is written even where the record has none: the folder web/Docs/
        // gets begin 1.
        EXPECT_GE(Issue["location"]["lines"]["begin"].get<int>(), 1);
    }
    // The two frames share rule, page and text and differ just in line and column, which the
    // fingerprint must leave out. Counting the repeats has to keep them apart, or the set would
    // hold nine prints.
    EXPECT_EQ(Prints.size(), SampleFindings); // the two frames of a page too
    EXPECT_EQ(Issues[3]["location"], json::parse(R"({"path":"list.txt","lines":{"begin":2}})"));
    EXPECT_EQ(Issues[3]["description"], "web/a%,:b\\x01\xEF\xBF\xBD.htm" + test::NotFound);
    EXPECT_EQ(Issues[0]["location"],
              json::parse(R"({"path":"web/index.htm","lines":{"begin":2}})"));
    EXPECT_EQ(Issues[6]["location"], json::parse(R"({"path":"web/Docs/","lines":{"begin":1}})"));

    // The same site checked out elsewhere, given as "other" (no slash: the listing adds one), with
    // every line and column moved: the same fingerprints.
    std::vector<Step> Moved = SampleRun("../other/");
    for (Step& S : Moved) {
        // A line of 0 means that there is none and has to stay so, hence the test before adding.
        // Columns move without a test, even from 0 to 3, because the fingerprint must not depend
        // on them.
        if (S.Line.Line > 0)
            S.Line.Line += 10;
        S.Line.Column += 3;
    }
    RunSettings Elsewhere = SampleContext();
    // The site directory has to change together with the paths, since the fingerprint takes a path
    // relative to it: web/index.htm under web/ and ../other/index.htm under ../other/ both come
    // down to index.htm.
    Elsewhere.SiteDirectory = "../other/";
    const json Again = json::parse(Written(Format::CodeQuality, Moved, Elsewhere));
    ASSERT_EQ(Again.size(), SampleFindings);
    for (std::size_t I = 0; I < SampleFindings; ++I)
        EXPECT_EQ(Again[I]["fingerprint"], Issues[I]["fingerprint"]) << I;

    // A listing of "web" (no slash) names its entries "web/..." and fingerprints them the same.
    RunSettings NoSlash = SampleContext();
    NoSlash.SiteDirectory = "web";
    const std::vector<Step> Whole = SampleRun("web/");
    // The first eight steps are the report's, so this part begins with the marked folder. Its
    // print must equal that of issue 6 although nothing goes before it here, so neither the
    // missing slash nor the earlier records may have a say in it.
    const std::vector<Step> Listing(Whole.begin() + 8, Whole.end());
    const json ListedIssues = json::parse(Written(Format::CodeQuality, Listing, NoSlash));
    EXPECT_EQ(ListedIssues[0]["fingerprint"], Issues[6]["fingerprint"]);
}

TEST(CodeQualityWriter, AnIoErrorIsAnIssueOfItsOwn) {
    const json Issues =
        json::parse(Written(Format::CodeQuality, {}, SampleContext(), "File not found."));
    EXPECT_EQ(Issues,
              json::parse(R"([{"description":"tamrisk-cli: File not found.","check_name":"io-error",
        "fingerprint":"io-error","severity":"blocker","location":{"path":"list.txt","lines":{"begin":1}}}])"));
    // With no finding and no error the result is an empty array and not an empty text, which
    // json::parse would answer with an exception.
    EXPECT_EQ(json::parse(Written(Format::CodeQuality, {})), json::array());
}

// ---------------------------------------------------------------------------------------------
// The front end

// External links' findings in the check view: a broken link, the same URL on another line with
// another status, a moved one (a note) and another URL.
TEST(Writers, ExternalFindingsCarryTheirFieldsAndANoteIsNoFailure) {
    // The records copied into Steps view text that has to stay in place, so the vector gets its
    // four elements at once and does not grow later.
    static std::vector<ExternalFinding> Made(4);
    net::CheckResult Broken;
    Broken.Status = 404;
    Broken.FinalUrl = "https://e.org/gone";
    // Page and URL are those of the first link and the status is another one. The two prints must
    // differ by the order of the links and not by 404 or 410.
    net::CheckResult Again = Broken;
    Again.Status = 410;
    net::CheckResult Moved;
    Moved.Status = 200;
    Moved.FinalUrl = "https://e.org/new";
    Moved.Redirects = 1;
    MakeExternalFinding(Made[0], FindingRule::ExternalBroken, "web/a.htm", 3, "https://e.org/gone",
                        Broken, 20);
    MakeExternalFinding(Made[1], FindingRule::ExternalBroken, "web/a.htm", 9, "https://e.org/gone",
                        Again, 20);
    MakeExternalFinding(Made[2], FindingRule::ExternalMoved, "web/a.htm", 4, "http://e.org/old",
                        Moved, 20);
    MakeExternalFinding(Made[3], FindingRule::ExternalBroken, "web/b.htm", 3, "https://e.org/gone2",
                        Broken, 20);
    std::vector<Step> Steps;
    for (const ExternalFinding& Each : Made)
        Steps.push_back({ViewName::Checks, Each.Finding});

    auto Objects = JsonLines(Written(Format::JsonLines, Steps));
    ASSERT_EQ(Objects.size(), 4u);
    std::vector<std::string> Prints;
    for (json& O : Objects) {
        const std::vector<std::string> Taken = TakeFingerprints(O);
        ASSERT_EQ(Taken.size(), 1u);
        Prints.push_back(Taken[0]);
    }
    // "url" is the link as the page gives it and "final_url" is where the request ended. They are
    // equal here because this link was not redirected, and "reason" holds the words that the text
    // has in brackets.
    EXPECT_EQ(Objects[0],
              WithText("web/a.htm:3" + test::ExternalBroken + "https://e.org/gone (HTTP 404)",
                       R"({"view":"checks","type":"finding","rule":"external-broken",
        "level":"error","path":"web/a.htm","line":3,"url":"https://e.org/gone","status":404,
        "reason":"HTTP 404","final_url":"https://e.org/gone"})"));
    EXPECT_EQ(Objects[2]["level"], "note");
    EXPECT_FALSE(Objects[2].contains("message"));
    // The rule, the page, the URL and the ordinal make the fingerprint, never the line or status.
    EXPECT_NE(Prints[0], Prints[1]); // the second of the same URL on the page
    EXPECT_NE(Prints[0], Prints[3]);
    std::vector<Step> Moved2 = {Steps[1], Steps[0]};
    Moved2[0].Line.Line = 30;
    auto Again2 = JsonLines(Written(Format::JsonLines, Moved2));
    EXPECT_EQ(TakeFingerprints(Again2[0]), std::vector<std::string>{Prints[0]});
    EXPECT_EQ(TakeFingerprints(Again2[1]), std::vector<std::string>{Prints[1]});

    const json Sarif = json::parse(Written(Format::Sarif, Steps));
    const json& Results = Sarif["runs"][0]["results"];
    ASSERT_EQ(Results.size(), 4u);
    EXPECT_EQ(Results[0]["level"], "error");
    EXPECT_EQ(Results[2]["level"], "note");

    const std::vector<std::string> Lines = SplitLines(Written(Format::Github, Steps));
    // At least four and not exactly four, since the notice with the counts follows the
    // annotations.
    ASSERT_GE(Lines.size(), 4u);
    EXPECT_EQ(Lines[0], "::error file=web/a.htm,line=3,title=external-broken::web/a.htm:3" +
                            test::ExternalBroken + "https://e.org/gone (HTTP 404)");
    // The level note is called notice in a GitHub command and info in Code Quality, so each format
    // is checked with its own word.
    EXPECT_EQ(Lines[2], "::notice file=web/a.htm,line=4,title=external-moved::web/a.htm:4" +
                            test::ExternalMoved + "http://e.org/old -> https://e.org/new");

    const json Quality = json::parse(Written(Format::CodeQuality, Steps));
    ASSERT_EQ(Quality.size(), 4u);
    EXPECT_EQ(Quality[0]["severity"], "major");
    EXPECT_EQ(Quality[2]["severity"], "info");

    const std::string Junit = Written(Format::Junit, Steps);
    xmlDocPtr Doc = ParseXml(Junit);
    ASSERT_NE(Doc, nullptr) << Junit;
    EXPECT_EQ(Attr(xmlDocGetRootElement(Doc), "failures"), "3"); // the note passes
    xmlFreeDoc(Doc);
}

// The orphan findings in the check view: each lies at its file, with no line, and its rule and
// path alone make its fingerprint.
TEST(Writers, OrphanFindingsLieAtTheirFiles) {
    // The records view these two strings, so they need names that live as long as Steps does.
    static const std::string Unreferenced = test::Unreferenced, Unreachable = test::Unreachable;
    // Neither Line nor CheckListLine is set. That makes the writers place the finding at the file
    // itself, without a "line" key, a line property or a SARIF region.
    const auto Orphan = [](FindingRule Rule, std::string_view Path, const std::string& Text) {
        Record R;
        R.Rule = Rule;
        R.PathLeads = true;
        R.Path = Path;
        R.Text = Text;
        return Step{ViewName::Checks, R};
    };
    // island.html breaks two rules and has a record for each, whereas a listing entry carries its
    // two rules on one record. Three records therefore give three objects with one print each.
    const std::vector<Step> Steps = {
        Orphan(FindingRule::UnreferencedFile, "web/old.png", Unreferenced),
        Orphan(FindingRule::UnreachablePage, "web/island.html", Unreachable),
        Orphan(FindingRule::UnreferencedFile, "web/island.html", Unreferenced),
    };
    auto Objects = JsonLines(Written(Format::JsonLines, Steps));
    ASSERT_EQ(Objects.size(), 3u);
    std::vector<std::string> Prints;
    for (json& O : Objects) {
        const std::vector<std::string> Taken = TakeFingerprints(O);
        ASSERT_EQ(Taken.size(), 1u);
        Prints.push_back(Taken[0]);
    }
    EXPECT_EQ(Objects[0], WithText("web/old.png" + Unreferenced,
                                   R"({"view":"checks","type":"finding","rule":"unreferenced-file",
        "level":"warning","path":"web/old.png"})"));
    EXPECT_EQ(Objects[1], WithText("web/island.html" + Unreachable,
                                   R"({"view":"checks","type":"finding","rule":"unreachable-page",
        "level":"warning","path":"web/island.html"})"));
    EXPECT_NE(Prints[1], Prints[2]); // one file, two rules

    const json Sarif = json::parse(Written(Format::Sarif, Steps));
    const json& Results = Sarif["runs"][0]["results"];
    ASSERT_EQ(Results.size(), 3u);
    EXPECT_EQ(Results[0]["ruleId"], "unreferenced-file");
    EXPECT_EQ(Results[1]["ruleId"], "unreachable-page");
    EXPECT_EQ(Results[0]["level"], "warning");
    EXPECT_EQ(Results[0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
              "web/old.png");
    EXPECT_FALSE(Results[0]["locations"][0]["physicalLocation"].contains("region"));

    const std::vector<std::string> Lines = SplitLines(Written(Format::Github, Steps));
    ASSERT_GE(Lines.size(), 2u);
    EXPECT_EQ(Lines[0],
              "::warning file=web/old.png,title=unreferenced-file::web/old.png" + Unreferenced);
    EXPECT_EQ(json::parse(Written(Format::CodeQuality, Steps)).size(), 3u);
}

// The content check's findings by hand: each writer gives its rule's level and its fields; two
// repeats of different ids on one page have fingerprints of their own, a moved line keeps them.
TEST(Writers, ContentFindingsCarryTheirFieldsAtTheirLevels) {
    // The page is the same in each record, so the prints can differ by rule and quoted text alone.
    // The quoted text goes into Reference, and the JSON writer chooses its key by the rule: id,
    // src, href or url.
    const auto Content = [](FindingRule Rule, std::int64_t Line, std::string_view Quoted,
                            std::string_view Text) {
        Record R;
        R.Rule = Rule;
        R.PathLeads = true;
        R.Path = "web/a.htm";
        R.Text = Text;
        R.Line = Line;
        R.Reference = Quoted;
        return R;
    };
    static const std::string Icon = test::FaviconMissing;
    // The favicon record stands apart: its line is 0 and it quotes nothing, since it concerns the
    // page as a whole. No "line" key is expected for it, while the other rows must have one.
    const std::vector<Step> Steps = {
        {ViewName::Checks, Content(FindingRule::FaviconMissing, 0, "", Icon)},
        {ViewName::Checks, Content(FindingRule::DuplicateId, 2, "x", ":2 - Повторяется id: x")},
        {ViewName::Checks, Content(FindingRule::DuplicateId, 3, "y", ":3 - Повторяется id: y")},
        {ViewName::Checks,
         Content(FindingRule::ImgAltMissing, 4, "i.png", ":4 - У изображения нет alt: i.png")},
        {ViewName::Checks, Content(FindingRule::EmptyLink, 5, "#", ":5 - Пустая ссылка")},
        {ViewName::Checks, Content(FindingRule::MixedContent, 6, "http://e.org/s.js",
                                   ":6 - Ресурс загружается по http: http://e.org/s.js")},
        {ViewName::Checks, Content(FindingRule::InsecureLink, 7, "http://e.org/",
                                   ":7 - Ссылка по http: http://e.org/")},
        {ViewName::Checks, Content(FindingRule::FolderLinkNoSlash, 8, "docs",
                                   ":8 - Ссылка на папку без / в конце: docs")},
    };
    // The table runs in step with Steps, so a record added there needs a row here at the same
    // index. Error, warning and note become error, warning and notice for GitHub, and major, minor
    // and info for Code Quality.
    const struct {
        const char* Rule;
        const char* Level;
        const char* Field; // what the record quotes, in jsonl
        const char* Github;
        const char* Quality;
    } Expected[] = {
        {"favicon-missing", "warning", nullptr, "warning", "minor"},
        {"duplicate-id", "error", "id", "error", "major"},
        {"duplicate-id", "error", "id", "error", "major"},
        {"img-alt-missing", "warning", "src", "warning", "minor"},
        {"empty-link", "warning", "href", "warning", "minor"},
        {"mixed-content", "error", "url", "error", "major"},
        {"insecure-link", "note", "url", "notice", "info"},
        {"folder-link-no-slash", "note", "href", "notice", "info"},
    };
    auto Objects = JsonLines(Written(Format::JsonLines, Steps));
    const json Sarif = json::parse(Written(Format::Sarif, Steps));
    const json& Results = Sarif["runs"][0]["results"];
    const std::vector<std::string> Commands = SplitLines(Written(Format::Github, Steps));
    const json Quality = json::parse(Written(Format::CodeQuality, Steps));
    // The sizes are asserted before the loop, which uses one index for the records and the four
    // outputs. GitHub may have more lines than records because of its closing notice.
    ASSERT_EQ(Objects.size(), Steps.size());
    ASSERT_EQ(Results.size(), Steps.size());
    ASSERT_GE(Commands.size(), Steps.size());
    ASSERT_EQ(Quality.size(), Steps.size());
    std::vector<std::string> Prints;
    for (std::size_t I = 0; I < Steps.size(); ++I) {
        const auto& E = Expected[I];
        SCOPED_TRACE(E.Rule);
        json& O = Objects[I];
        EXPECT_EQ(O["rule"], E.Rule);
        EXPECT_EQ(O["level"], E.Level);
        if (E.Field != nullptr) {
            EXPECT_EQ(O["line"], Steps[I].Line.Line);
            EXPECT_EQ(O[E.Field], Steps[I].Line.Reference);
        } else {
            EXPECT_FALSE(O.contains("line"));
        }
        // at(0) throws when there is no print and so fails the test, where [0] would read past the
        // end of an empty vector.
        Prints.push_back(TakeFingerprints(O).at(0));
        EXPECT_EQ(Results[I]["ruleId"], E.Rule);
        EXPECT_EQ(Results[I]["level"], E.Level);
        EXPECT_TRUE(Commands[I].starts_with(std::string("::") + E.Github + " file=web/a.htm"))
            << Commands[I];
        EXPECT_EQ(Quality[I]["severity"], E.Quality);
    }
    EXPECT_NE(Prints[1], Prints[2]);
    std::vector<Step> Moved = Steps;
    Moved[1].Line.Line = 20;
    // The vector returned by JsonLines lives to the end of the full expression, so its element can
    // be passed by reference and have its key taken out there.
    EXPECT_EQ(TakeFingerprints(JsonLines(Written(Format::JsonLines, Moved))[1]),
              std::vector<std::string>{Prints[1]});
}

TEST(ParseCommandLine, Formats) {
    using Action = CommandLine::Action;
    // The format's name ends at the first "=" and the rest is the file, so "junit=j=x.xml" means
    // the file "j=x.xml". Stdout can be given to one format and a file to one as well, which is
    // why text into log.txt goes together with github on stdout. An unknown or empty name, an
    // empty file and a missing value are usage errors.
    const struct {
        std::vector<std::string_view> Args;
        Action What;
        std::vector<FormatRequest> Formats;
    } Cases[] = {
        {{"s"}, Action::Run, {}},
        {{"--format", "jsonl", "s"}, Action::Run, {{Format::JsonLines, ""}}},
        {{"--format=sarif=out/t.sarif", "s"}, Action::Run, {{Format::Sarif, "out/t.sarif"}}},
        {{"--format", "text", "--format", "junit=j=x.xml", "--format", "codequality=q.json",
          "--format", "github=g", "s"},
         Action::Run,
         {{Format::Text, ""},
          {Format::Junit, "j=x.xml"},
          {Format::CodeQuality, "q.json"},
          {Format::Github, "g"}}},
        {{"--format", "text=log.txt", "--format", "github", "s"},
         Action::Run,
         {{Format::Text, "log.txt"}, {Format::Github, ""}}},
        {{"--format", "json", "s"}, Action::UsageError, {}},
        {{"--format", "", "s"}, Action::UsageError, {}},
        {{"--format", "sarif=", "s"}, Action::UsageError, {}},
        {{"--format", "jsonl", "--format", "text", "s"}, Action::UsageError, {}}, // two on stdout
        {{"--format", "sarif=a", "--format", "junit=a", "s"}, Action::UsageError, {}},
        {{"s", "--format"}, Action::UsageError, {}},
    };
    for (const auto& C : Cases) {
        const CommandLine Parsed = ParseCommandLine(C.Args);
        ASSERT_EQ(Parsed.What, C.What) << ::testing::PrintToString(C.Args);
        // The list of formats is compared for a run alone; after a usage error this test asks
        // nothing of it.
        if (C.What == Action::Run) {
            EXPECT_EQ(Parsed.Formats, C.Formats) << ::testing::PrintToString(C.Args);
        }
    }
    EXPECT_NE(UsageText().find("--format FORMAT[=FILE]"), std::string::npos);
}

// Every format of one run of the demo site, beside its text.
TEST(TamriskCliFormats, EveryFormatOfTheDemoSiteSaysWhatTheTextSays) {
    test::TempDir Out;
    // The plain run is the yardstick: the status, the message on stderr and the text file of the
    // second run are held against it, so more formats must not change what is reported. Status 1
    // stands for a completed run with findings.
    const Outcome Text = RunCli(TAMRISK_EXAMPLES, {"site/"});
    ASSERT_EQ(Text.Status, 1);
    // jsonl is given without a file and takes stdout. The other files go into the temporary folder
    // by their full names, because the program runs in the examples folder, which must stay as it
    // is.
    const Outcome R = RunCli(TAMRISK_EXAMPLES,
                             {"--format", "jsonl", "--format", "sarif=" + Out.Prefix() + "s.sarif",
                              "--format", "junit=" + Out.Prefix() + "j.xml", "--format",
                              "codequality=" + Out.Prefix() + "q.json", "--format",
                              "text=" + Out.Prefix() + "t.txt", "--format",
                              "html=" + Out.Prefix() + "h.html", "site/"});
    EXPECT_EQ(R.Status, Text.Status);
    EXPECT_EQ(R.Err, Text.Err);
    EXPECT_EQ(R.Err, "tamrisk-cli: 9 findings (missing-page 1, tag-misuse 1, closed-unopened 1, "
                     "left-open 3, frame 1, "
                     "capital-letter 2)\n");
    EXPECT_EQ(ReadFile(Out.Prefix() + "t.txt"), Text.Out); // byte for byte, headings and all
    std::vector<std::string> Expected;
    // A heading belongs to the text output and is no record, so it has no JSON object. The
    // remaining lines must each have one, in the same order.
    for (const std::string& Line : SplitLines(Text.Out))
        if (!Line.starts_with("== "))
            Expected.push_back(Line);
    std::vector<std::string> Texts;
    for (const json& Object : JsonLines(R.Out))
        Texts.push_back(Object["text"]);
    EXPECT_EQ(Texts, Expected);
    const std::string Html = ReadFile(Out.Prefix() + "h.html");
    for (const json& Object : JsonLines(R.Out)) {
        if (Object["type"] != "finding")
            continue;
        std::string Shown;
        // The text is escaped with the page's own rules first, so the search looks for it as the
        // page has to hold it. A raw "</tr>" would not be found.
        AppendHtmlEscaped(Shown, std::string(Object["text"]));
        EXPECT_NE(Html.find("<div class=\"line\">" + Shown + "</div>"), std::string::npos) << Shown;
    }
    EXPECT_NO_THROW(json::parse(ReadFile(Out.Prefix() + "s.sarif")));
    EXPECT_TRUE(json::parse(ReadFile(Out.Prefix() + "q.json")).is_array());
    xmlDocPtr Doc = ParseXml(ReadFile(Out.Prefix() + "j.xml"));
    EXPECT_NE(Doc, nullptr);
    xmlFreeDoc(Doc);
    EXPECT_TRUE(HiddenFiles(Out.Path()).empty());

    // The views chosen are the views written.
    const Outcome Listing = RunCli(TAMRISK_EXAMPLES, {"--listing", "--format", "jsonl", "site/"});
    EXPECT_EQ(Listing.Status, 1);
    for (const json& Object : JsonLines(Listing.Out))
        EXPECT_EQ(Object["view"], "listing");
    // With one view chosen the text has no heading, so the counts must agree directly, one object
    // for each line.
    EXPECT_EQ(JsonLines(Listing.Out).size(),
              SplitLines(RunCli(TAMRISK_EXAMPLES, {"--listing", "site/"}).Out).size());
}

// The demo site's report, every field as the table gives it, counted by hand from its pages.
TEST(TamriskCliFormats, TheDemoReportSaysWhere) {
    const Outcome R = RunCli(TAMRISK_EXAMPLES, {"--report", "--format", "jsonl", "site/"});
    EXPECT_EQ(R.Status, 1);
    auto Lines = JsonLines(R.Out);
    // Taking the prints out counts them and at the same time leaves objects that can be compared
    // whole with the table below. No record of the demo report has a second rule, so one print per
    // finding is right here.
    for (json& Line : Lines)
        EXPECT_EQ(TakeFingerprints(Line).size(), Line["type"] == "finding" ? 1u : 0u);
    const json Expected[] = {
        WithText(test::FoundLine("site/index.htm", 168),
                 R"({"view":"report","type":"page","path":"site/index.htm","size":168})"),
        WithText("</tr>" + test::OpenCount(1),
                 R"({"view":"report","type":"finding","rule":"left-open",
            "level":"warning","path":"site/index.htm","line":7,"column":1,"tag":"</tr>","count":1})"),
        WithText("</p>" + test::OpenCount(1),
                 R"({"view":"report","type":"finding","rule":"left-open",
            "level":"warning","path":"site/index.htm","line":10,"column":1,"tag":"</p>","count":1})"),
        WithText(test::Frame, R"({"view":"report","type":"finding","rule":"frame","level":"warning",
            "path":"site/index.htm","line":11,"column":1})"),
        WithText(test::FoundLine("site/about.htm", 104),
                 R"({"view":"report","type":"page","path":"site/about.htm","size":104})"),
        WithText(test::FoundLine("site/Docs/Guide.htm", 86),
                 R"({"view":"report","type":"page","path":"site/Docs/Guide.htm","size":86})"),
        WithText("</tr>" + test::Unopened,
                 R"({"view":"report","type":"finding","rule":"closed-unopened",
            "level":"warning","path":"site/Docs/Guide.htm","line":5,"column":1,"tag":"</tr>"})"),
        WithText("</p>" + test::Misuse, R"({"view":"report","type":"finding","rule":"tag-misuse",
            "level":"warning","path":"site/Docs/Guide.htm","line":8,"tag":"</p>"})"),
        WithText("</p>" + test::OpenCount(1),
                 R"({"view":"report","type":"finding","rule":"left-open",
            "level":"warning","path":"site/Docs/Guide.htm","line":8,"column":1,"tag":"</p>","count":1})"),
        WithText("site/missing.htm" + test::NotFound,
                 R"({"view":"report","type":"finding","rule":"missing-page",
            "level":"error","path":"site/missing.htm","checklist":"filetest.txt","checklist_line":4})"),
    };
    // The loop below reads both lists with one index, so unequal sizes must end the test here. The
    // raw output is printed with it, to show which record is missing or too many.
    ASSERT_EQ(Lines.size(), std::size(Expected)) << R.Out;
    for (std::size_t I = 0; I < Lines.size(); ++I)
        EXPECT_EQ(Lines[I], Expected[I]) << I;
}

class TamriskCliFiles : public ::testing::Test {
protected:
    // a.htm has 11 bytes, 8 for the paragraph and 3 for the rest, and gives no finding, so a run
    // over it ends with status 0. folder.txt names the folder sub between two good entries:
    // reading it as a page is what ends a run with an error.
    void SetUp() override {
        Dir.Write("site/a.htm", "<p>x</p>\nx\n");
        Dir.MakeFolder("site/sub");
        Dir.Write("folder.txt", "a.htm\nsub\na.htm\n");
        Dir.Write("plain.txt", "a.htm\n");
    }
    // GoogleTest makes a new fixture object for each test, so each test has a folder of its own
    // and sees no file that another one wrote.
    test::TempDir Dir;
};

TEST_F(TamriskCliFiles, AnIoErrorIsRecordedInEveryFile) {
    const Outcome R =
        RunCli(Dir.Path(), {"--checklist", "folder.txt", "--format", "jsonl", "--format",
                            "sarif=s.sarif", "--format", "junit=j.xml", "--format",
                            "codequality=q.json", "--format", "github=g.txt", "--format",
                            "text=t.txt", "--format", "html=h.html", "--report", "site/"});
    // Status 2 stands for a run that could not be completed, against 1 for findings and 0 for
    // none. The findings' summary on stderr gives way to the error, whose words must come back in
    // each output below.
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "tamrisk-cli: site/sub: File access denied.\n");
    const auto Lines = JsonLines(R.Out);
    // The three objects are a.htm, sub and the error. The third line of the check list, a.htm
    // again, is not reached because the error ends the run.
    ASSERT_EQ(Lines.size(), 3u);
    // The folder is reported as found with size 0 before reading it is refused, so a page record
    // goes ahead of the error.
    EXPECT_EQ(Lines[1]["text"], test::FoundLine("site/sub", 0));
    EXPECT_EQ(Lines[2],
              json::parse(R"({"type":"error","message":"site/sub: File access denied."})"));
    const json Sarif = json::parse(ReadFile(Dir.Prefix() + "s.sarif"));
    EXPECT_EQ(Sarif["runs"][0]["invocations"][0]["executionSuccessful"], false);
    EXPECT_EQ(
        Sarif["runs"][0]["invocations"][0]["toolExecutionNotifications"][0]["message"]["text"],
        "site/sub: File access denied.");
    EXPECT_NE(ReadFile(Dir.Prefix() + "j.xml")
                  .find("<error message=\"site/sub: File access denied.\" type=\"io-error\">"),
              std::string::npos);
    // The error is the last issue in the array, after whatever was found before it.
    EXPECT_EQ(json::parse(ReadFile(Dir.Prefix() + "q.json")).back()["check_name"], "io-error");
    EXPECT_NE(ReadFile(Dir.Prefix() + "g.txt")
                  .find("::error title=tamrisk-cli::site/sub: File access denied.\n"),
              std::string::npos);
    EXPECT_NE(
        ReadFile(Dir.Prefix() + "h.html").find("Проверка прервана: site/sub: File access denied."),
        std::string::npos);
    // Without headings the text would pass for a whole report but for its last line.
    EXPECT_EQ(ReadFile(Dir.Prefix() + "t.txt"),
              test::FoundLine("site/a.htm", 11) + "\n" + test::FoundLine("site/sub", 0) +
                  "\ntamrisk-cli: site/sub: File access denied.\n");
    EXPECT_TRUE(HiddenFiles(Dir.Path()).empty());
}

// A file is replaced only when the run has ended: until then the old one stands.
TEST_F(TamriskCliFiles, AFileIsReplacedWholeAtTheEnd) {
    Dir.Write("s.sarif", "old");
    // A named pipe as the check list lets the test hold the run in the middle: the program waits
    // for more lines as long as the writing end is open.
    const std::string Fifo = Dir.Prefix() + "pipe.txt";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const pid_t Pid = test::StartCli(
        Dir.Path(), {"--checklist", "pipe.txt", "--format", "sarif=s.sarif", "site/"}, 2, 2);
    // Opening a pipe for writing blocks until the other side opens it for reading, so from here on
    // the program is known to have reached its check list.
    const int Writer = ::open(Fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::write(Writer, "a.htm\n", 6), 6);
    // Gives the program time to take the first line. It still waits for the end of the list
    // afterwards, so the two checks below look at a run that has not finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(Dir.Prefix() + "s.sarif"), "old");
    EXPECT_TRUE(HiddenFiles(Dir.Path()).empty()); // the new one has no name until it replaces it
    ::close(Writer);
    // Closing the writing end was the end of the list for the program, which can then finish and
    // put the new file in place. Status 0 says that neither the page nor the listing gave a
    // finding.
    EXPECT_EQ(test::WaitForExit(Pid), 0);
    EXPECT_EQ(json::parse(ReadFile(Dir.Prefix() +
                                   "s.sarif"))["runs"][0]["invocations"][0]["executionSuccessful"],
              true);
    EXPECT_TRUE(HiddenFiles(Dir.Path()).empty());
}

TEST_F(TamriskCliFiles, AFileThatCannotBeMadeStopsTheRunBeforeItStarts) {
    // none.txt does not exist either, yet the error names the SARIF file. The outputs must
    // therefore be opened before the check list is, and stdout stays empty although jsonl was
    // asked for.
    const Outcome R = RunCli(Dir.Path(), {"--checklist", "none.txt", "--format", "jsonl",
                                          "--format", "sarif=gone/s.sarif", "site/"});
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err,
              "tamrisk-cli: gone/s.sarif: Invalid filename.\n"); // not the check list's error
}

// A summary file that cannot be opened stops the run before it starts, and no file is written.
TEST_F(TamriskCliFiles, ASummaryThatCannotBeOpenedWritesNothing) {
    // The folder "gone" is not made by the fixture, so a file in it cannot be opened. The sarif
    // output could be made, and is asked for to see that it is not left behind by a run that did
    // not start.
    const std::string Summary = Dir.Prefix() + "gone/summary.md";
    const Outcome R = RunCli(
        Dir.Path(),
        {"--checklist", "plain.txt", "--format", "github", "--format", "sarif=s.sarif", "site/"},
        [&] { ::setenv("GITHUB_STEP_SUMMARY", Summary.c_str(), 1); });
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "tamrisk-cli: GITHUB_STEP_SUMMARY=" + Summary + ": Invalid filename.\n");
    // "<missing>" is what ReadFile gives for a file that is not there, so the name s.sarif must
    // not exist at all, not even as an empty file.
    EXPECT_EQ(ReadFile(Dir.Prefix() + "s.sarif"), "<missing>");
    EXPECT_TRUE(HiddenFiles(Dir.Path()).empty());
}

// A reader of stdout that goes away ends stdout, quietly; the files record the whole run.
TEST_F(TamriskCliFiles, AClosedStdoutStillLeavesCompleteFiles) {
    int Pipe[2];
    // The reading end is closed before the program starts, so its first write to stdout already
    // fails. With O_CLOEXEC the pipe's own descriptors do not stay open in the program besides the
    // one it gets as stdout.
    ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
    ::close(Pipe[0]);
    const pid_t Pid = test::StartCli(
        Dir.Path(),
        {"--checklist", "plain.txt", "--format", "jsonl", "--format", "sarif=s.sarif", "site/"},
        Pipe[1], 2);
    ::close(Pipe[1]);
    // 141 is 128 + 13, the way a shell reports an end by SIGPIPE. The lost reader does not count
    // as an error of the run, so the SARIF file has to call it successful and hold no
    // notification.
    EXPECT_EQ(test::WaitForExit(Pid), 141);
    const json Sarif = json::parse(ReadFile(Dir.Prefix() + "s.sarif"));
    EXPECT_EQ(Sarif["runs"][0]["invocations"][0]["executionSuccessful"], true);
    EXPECT_FALSE(Sarif["runs"][0]["invocations"][0].contains("toolExecutionNotifications"));
}

// Names with every byte that a format must take care of.
class TamriskCliOddNames : public ::testing::Test {
protected:
    // Each of the eight pages leaves a tr open and has a frame. The check list names five of them
    // and one that does not exist; the names with a line end, a backslash or "Upper" come in
    // through the listing alone. A line end could not be written into a list that has one name per
    // line.
    void SetUp() override {
        for (const std::string Name :
             {"a%b.htm", "c,d:e.htm", "ctl\x01\x1b.htm", "bad\xff.htm", "Upper\xc3.htm",
              "line\nend.htm", "back\\slash.htm", "<tr>&\".htm"})
            Dir.Write("site/" + Name, "<tr>\n<frame>\n");
        Dir.Write("site/Sub Dir/x.htm", "");
        Dir.Write("list.txt",
                  std::string("a%b.htm\nc,d:e.htm\nctl\x01\x1b.htm\nbad\xff.htm\nnone\x02%.htm\n"
                              "<tr>&\".htm\n"));
    }

    // Runs every format at once: jsonl on stdout, the rest into Out.
    Outcome RunEveryFormat(const test::TempDir& Out, std::vector<std::string> More = {}) {
        // jsonl has no file and takes stdout. More goes in before the site directory, which stays
        // the last argument. The text format is left out because the test gets it from a run of
        // its own.
        std::vector<std::string> Args = {"--checklist", "list.txt", "--format", "jsonl"};
        for (const auto& [Name, File] : {std::pair{"sarif", "s.sarif"}, std::pair{"junit", "j.xml"},
                                         std::pair{"codequality", "q.json"},
                                         std::pair{"github", "g.txt"}, std::pair{"html", "h.html"}})
            Args.insert(Args.end(), {"--format", std::string(Name) + "=" + Out.Prefix() + File});
        Args.insert(Args.end(), More.begin(), More.end());
        Args.push_back("site/");
        return RunCli(Dir.Path(), Args);
    }

    test::TempDir Dir;
};

TEST_F(TamriskCliOddNames, EveryFormatKeepsTheTextsAndParses) {
    test::TempDir Out;
    const Outcome Text = RunCli(Dir.Path(), {"--checklist", "list.txt", "site/"});
    const Outcome R = RunEveryFormat(Out);
    EXPECT_EQ(R.Status, Text.Status);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, Text.Err);
    // The five listed pages that exist give a left-open tag and a frame each, the sixth name is
    // missing, and the capitals are those of the Upper file and the folder Sub Dir: 5 + 5 + 1 + 2
    // = 13.
    EXPECT_EQ(
        R.Err,
        "tamrisk-cli: 13 findings (missing-page 1, left-open 5, frame 5, capital-letter 2)\n");
    // The records' texts, each with its line end, are the text output less its headings: the
    // exact bytes, from base64 where a line is no UTF-8.
    std::string Expected = Text.Out;
    for (const std::string_view Heading : {ReportHeading, ListingHeading}) {
        // The heading is removed with its line end, hence the + 1. An end left behind would be an
        // empty line in the expected text and shift what follows it.
        const std::size_t At = Expected.find(std::string(Heading) + "\n");
        ASSERT_NE(At, std::string::npos);
        Expected.erase(At, Heading.size() + 1);
    }
    std::string Texts;
    for (const json& Object : JsonLines(R.Out)) {
        const std::string Shown = Object["text"];
        if (Object.contains("text_base64")) {
            // Texts has been rebuilt up to the start of this line, so its length is the line's
            // offset in Expected. The exact bytes are taken from there and encoded for the
            // comparison, since the replaced text cannot give them back. min covers a last line
            // without a line end, where find returns npos.
            const std::size_t End = std::min(Expected.find('\n', Texts.size()), Expected.size());
            const std::string Line = Expected.substr(Texts.size(), End - Texts.size());
            EXPECT_EQ(Object["text_base64"], Base64(Line));
            EXPECT_EQ(Shown, Utf8Replaced(Line));
            Texts.append(Line);
        } else {
            Texts.append(Shown);
        }
        Texts.push_back('\n');
    }
    EXPECT_EQ(Texts, Expected);
    EXPECT_NO_THROW(json::parse(ReadFile(Out.Prefix() + "s.sarif")));
    EXPECT_NO_THROW(json::parse(ReadFile(Out.Prefix() + "q.json")));
    xmlDocPtr Doc = ParseXml(ReadFile(Out.Prefix() + "j.xml"));
    EXPECT_NE(Doc, nullptr);
    xmlFreeDoc(Doc);
    // The page is UTF-8 and shows every name, but never as markup.
    const std::string Html = ReadFile(Out.Prefix() + "h.html");
    EXPECT_TRUE(IsValidUtf8(Html));
    EXPECT_EQ(Html.find("<tr>&"), std::string::npos);
    EXPECT_NE(Html.find("&lt;tr&gt;&amp;&quot;.htm"), std::string::npos);
    // Each command is one line: the line ends in the names are escaped.
    for (const std::string& Line : SplitLines(ReadFile(Out.Prefix() + "g.txt")))
        EXPECT_TRUE(Line.starts_with("::")) << Line;
}

TEST_F(TamriskCliOddNames, TheOfficialValidatorsAcceptEveryLog) {
    // The validators are tools from outside, and the test is skipped when either is missing. The
    // well-formedness of the odd names' outputs is still checked by the test above, which needs
    // neither.
    if (ToolMissing(TAMRISK_SARIF_VALIDATOR) || ToolMissing(TAMRISK_XMLLINT))
        GTEST_SKIP() << "a validator is missing";
    test::TempDir Logs;
    // The odd names, the demo site, a run ended by an error, and the writers' own sample.
    test::TempDir Odd, Failed;
    RunEveryFormat(Odd);
    // The folder "Sub Dir" as the second entry ends this run with an error, so its logs carry a
    // SARIF notification and a JUnit error element for the validators to judge.
    Dir.Write("folder.txt", "a%b.htm\nSub Dir\n");
    RunCli(Dir.Path(),
           {"--checklist", "folder.txt", "--format", "sarif=" + Failed.Prefix() + "s.sarif",
            "--format", "junit=" + Failed.Prefix() + "j.xml", "site/"});
    RunCli(TAMRISK_EXAMPLES,
           {"--check", "names,links", "--format", "sarif=" + Logs.Prefix() + "demo.sarif",
            "--format", "junit=" + Logs.Prefix() + "demo.xml", "site/"});
    // The length of the error text goes into the file's name: sample0 for the run that ended well
    // and sample19 for "File access denied.", the names used in the two lists below.
    for (const std::string& Error : {std::string(), std::string("File access denied.")}) {
        const std::string Name = Logs.Prefix() + "sample" + std::to_string(Error.size());
        // One Name serves both formats in turn, so the SARIF file has to be renamed before the XML
        // is written under the same name.
        Dir.Write(Name, Written(Format::Sarif, SampleRun(), SampleContext(), Error));
        std::filesystem::rename(Name, Name + ".sarif");
        Dir.Write(Name, Written(Format::Junit, SampleRun(), SampleContext(), Error));
        std::filesystem::rename(Name, Name + ".xml");
    }
    const std::vector<std::string> Sarif = {
        Odd.Prefix() + "s.sarif", Failed.Prefix() + "s.sarif", Logs.Prefix() + "demo.sarif",
        Logs.Prefix() + "sample0.sarif", Logs.Prefix() + "sample19.sarif"};
    std::vector<std::string> Args = {"validate"};
    Args.insert(Args.end(), Sarif.begin(), Sarif.end());
    test::Outcome Tool = test::RunProgram(TAMRISK_SARIF_VALIDATOR, Args);
    // This is a reference to the member and not a copy. When Tool is assigned again for the XML
    // check, Output shows the second program's text, and the last two expectations rely on that.
    const std::string& Output = Tool.Out;
    EXPECT_EQ(Tool.Status, 0) << Output;
    // It exits 0 whatever it finds: its errors are read from what it says.
    EXPECT_EQ(Output.find(": error "), std::string::npos) << Output;
    // The number of scanned files is checked as well, since a validator that passed over a file
    // would report no error for it.
    EXPECT_NE(Output.find("Done. " + std::to_string(Sarif.size()) + " files scanned."),
              std::string::npos)
        << Output;

    // --noout keeps xmllint from printing the parsed documents, so whatever it does print is a
    // complaint and the output has to be empty.
    const std::vector<std::string> Xml = {"--noout",
                                          Odd.Prefix() + "j.xml",
                                          Failed.Prefix() + "j.xml",
                                          Logs.Prefix() + "demo.xml",
                                          Logs.Prefix() + "sample0.xml",
                                          Logs.Prefix() + "sample19.xml"};
    Tool = test::RunProgram(TAMRISK_XMLLINT, Xml);
    EXPECT_EQ(Tool.Status, 0) << Output;
    EXPECT_EQ(Output, "");
}

} // namespace
} // namespace tamrisk
