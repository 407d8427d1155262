/*
 * Runs the command line over small sites written to temporary folders and compares exit status,
 * output files and every printed finding, then tests the pieces behind it one by one. The
 * AuditSite tests share one site that SetUp writes anew; they differ in the checks and options
 * they pass, and cut the findings out of the output at the checks' heading. Which of two colliding
 * names is reported depends on the order in which the file system lists them, so expectations of
 * collisions are built from the listing in the same output. The later tests call link resolution,
 * srcset splitting, case folding, option parsing and the finding queue directly, mostly from
 * tables of cases.
 */
#include "cli/Audit.h"
#include "CliRun.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "analysis/RunAnalysis.h"
#include "audit/FindingQueue.h"
#include "audit/LinkTarget.h"
#include "audit/NameFold.h"
#include "audit/SiteAudit.h"
#include "cli/CommandLine.h"
#include "cli/StreamView.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace tamrisk {
namespace {

using test::Outcome;
using test::RunIn;
using test::SplitLines;

// The line that parts a run's own output from the findings of the checks; AuditLines cuts there,
// so it must match a whole printed line.
constexpr std::string_view Heading = ChecksHeading;

// Declared ahead because Collision, inside the fixture, calls it before its definition.
bool ListedBefore(const std::string& Out, const std::string& A, const std::string& B);

// The accent is a code point of its own (bytes CC 81) after a plain "e". The same bytes serve as
// file name and in the expected lines, so an editor that composes the literal would remove the
// not-nfc finding.
const std::string Nfd = "cafe\xcc\x81.htm"; // "café" decomposed, as macOS writes it

// The site of the case trap: names that collide, one not in NFC, a check-list page only in
// another case, and pages with every kind of link.
class AuditSite : public ::testing::Test {
protected:
    void SetUp() override {
        Dir.Write(
            "site/index.htm",
            "<!DOCTYPE html>\n"
            "<html><head><meta charset=\"utf-8\"><title>t</title></head><body>\n"
            "<a href=\"Docs/Guide.htm\">right</a>\n"                          // 3
            "<a href=\"missing.htm\">broken</a>\n"                            // 4
            "<a href=\"docs/Guide.htm\">folder case</a>\n"                    // 5
            "<img src=\"img/logo.gif\">\n"                                    // 6 file name case
            "<a href=\"sub/\">index</a> <a href=\"sub\">index too</a>\n"      // 7
            "<a href=\"/Docs/Guide.htm#intro\">root, anchor</a>\n"            // 8
            "<a href=\"/Docs/Guide.htm#nowhere\">root, no anchor</a>\n"       // 9
            "<img src=\"img/photo%201.jpg\"> <img src=\"img/photo+1.jpg\">\n" // 10
            "<img "
            "src=\"%D0%BA%D0%B0%D1%80%D1%82%D0%B8%D0%BD%D0%BA%D0%B8/"
            "%D0%BA%D0%BE%D1%82.gif\">\n"                                       // 11
            "<a href=\"Docs/Guide.htm?x=1&amp;y=2#intro\">query</a>\n"          // 12
            "<img srcset=\"img/Logo.gif 1x, img/logo2.gif 2x,img/LOGO.gif\">\n" // 13
            "<a href=\"https://example.com/x.htm\">a</a> <a href=\"mailto:a@b\">b</a>"
            " <a href=\"//cdn.example.com/y\">c</a> <img "
            "src=\"data:image/gif;base64,R0lGOD\">\n"                                      // 14
            "<h1 id=\"here\">h</h1> <a href=\"#here\">same, there</a>\n"                   // 15
            "<a href=\"#gone\">same, gone</a> <a href=\"index.htm#gone\">same again</a>\n" // 16
            "<a href=\"../../x/../Index.htm\">above the root</a>\n"                        // 17
            "<a\n href=\"split.htm\">tag over two lines</a>\n"                             // 18
            "<a href=\"&#x44;ocs/Guide.htm#intro\">reference</a>\n"                        // 20
            "<a href=\"ЁЛКА.htm\">two candidates</a>\n"                                    // 21
            "<a href=\"sub/old.HTM#top\">top</a> <a href=\"sub/\">again</a>\n"             // 22
            "<img\n alt=\"a<b\" title='>' src=\"lt.gif\">\n"                               // 23
            "</body></html>\n");
        Dir.Write("site/Index.htm", "<p>other case</p>\n");
        Dir.Write("site/Ёлка.htm", "<p>\n");
        Dir.Write("site/ёлка.htm", "<p>\n");
        Dir.Write("site/" + Nfd, "<p>\n");
        Dir.Write("site/Docs/Guide.htm",
                  "<h2 id=\"intro\">i</h2>\n<a href=\"../index.htm#here\">back</a>\n"
                  "<a href=\"../index.htm#nope\">back</a>\n");
        Dir.Write("site/img/Logo.gif", "GIF");
        Dir.Write("site/img/photo 1.jpg", "J");
        Dir.Write("site/картинки/кот.gif", "K");
        // Makes both "sub/" and "sub" good links as long as index.html is among the index names.
        Dir.Write("site/sub/index.html", "<title>i</title>\n");
        Dir.Write("site/sub/old.HTM",
                  "<base href=\"../img/\">\n<img src=\"Logo.gif\"> <img src=\"nope.gif\">\n");
        // An array rather than a pointer, so that sizeof counts the bytes past the embedded NUL;
        // the minus one drops the terminator. A string built from the bare pointer would end at
        // that NUL and lose the 0xFF after it.
        static constexpr char Broken[] = "<a href=missing2.htm <p>< <<< </table></b>\n\0\xff";
        Dir.Write("site/bad.htm",
                  std::string(Broken, sizeof Broken - 1) +
                      "<img src=\"img/Logo.gif\" <a href=\"#\">\n<a href=\"gone.htm\"\n");
        // One page that exists only as Docs/Guide.htm, one spelled exactly, and one that exists in
        // no case: the file written next merely begins with its name.
        Dir.Write("list.txt", "docs/guide.htm\nindex.htm\nelsewhere/extra.htm\n");
        Dir.Write("site/elsewhere/extra.htm.txt", "");
        // Lies beside site/, not in it. Only the test whose check-list names it brings it into a
        // run.
        Dir.Write("outside.htm",
                  "<a href=\"site/index.htm\">in</a> <a href=\"/none.htm\">root</a>\n");
    }

    // The audit's lines in the run's output, or a failure when the heading is missing.
    static std::vector<std::string> AuditLines(const std::string& Out) {
        // The heading is compared as a whole line, and all that follows it counts as findings.
        std::vector<std::string> Lines = SplitLines(Out);
        const auto At = std::find(Lines.begin(), Lines.end(), Heading);
        EXPECT_NE(At, Lines.end()) << Out;
        // The failed expectation above doesn't leave the function, as ASSERT needs a void one, so
        // a missing heading has to be handled here: At + 1 would go past the end.
        return At == Lines.end() ? std::vector<std::string>{}
                                 : std::vector<std::string>(At + 1, Lines.end());
    }

    // A collision line names the later of the two as the listing met them.
    static std::string Collision(const std::string& Out, const std::string& A,
                                 const std::string& B) {
        // Example: if the listing gives site/Index.htm before site/index.htm, the expected line
        // starts with site/index.htm and says that it matches site/Index.htm.
        const bool AFirst = ListedBefore(Out, A, B);
        const std::string& Later = AFirst ? B : A;
        const std::string& Earlier = AFirst ? A : B;
        return Later + " - Имя совпадает с " + Earlier + " без учёта регистра";
    }

    // GoogleTest builds a new fixture object for each test, so pages that one test adds, such as
    // more.htm, don't change the counts in another.
    test::TempDir Dir;
};

// Whether the listing in Out (after the report) names A before B.
bool ListedBefore(const std::string& Out, const std::string& A, const std::string& B) {
    // The search starts at the listing's heading because the report printed before it may name the
    // same paths in another order.
    const std::size_t Listing = Out.find("== Вывод всех файлов ==");
    // The newline and the blank pin the path to the start of a line and to its full length, so
    // "site/index.htm" can't match inside "site/index.html". If neither path is found, both
    // positions are npos and the answer is false.
    return Out.find("\n" + A + " ", Listing) < Out.find("\n" + B + " ", Listing);
}

// Lines may come in the listing's order, which the file system picks; a page's own lines come
// in the order of its links.
void ExpectSameLines(const std::vector<std::string>& Actual,
                     const std::vector<std::string>& Expected) {
    // Sorted copies, because set_difference needs sorted ranges while the check at the end needs
    // the order as printed.
    std::vector<std::string> A = Actual, E = Expected;
    std::sort(A.begin(), A.end());
    std::sort(E.begin(), E.end());
    std::vector<std::string> Extra, Missing;
    // Duplicates count: a line printed twice but expected once leaves one copy in Extra, so
    // repeated findings don't slip through.
    std::set_difference(A.begin(), A.end(), E.begin(), E.end(), std::back_inserter(Extra));
    std::set_difference(E.begin(), E.end(), A.begin(), A.end(), std::back_inserter(Missing));
    for (const std::string& Line : Extra)
        ADD_FAILURE() << "not expected: " << Line;
    for (const std::string& Line : Missing)
        ADD_FAILURE() << "missing: " << Line;
    // Within one page the order is fixed by its links, so for these four the unsorted lines are
    // compared. Lines about names and pages as a whole, which have no ":" after the path, are left
    // out of this.
    for (const std::string Page :
         {"site/index.htm:", "site/Docs/Guide.htm:", "site/sub/old.HTM:", "site/bad.htm:"}) {
        std::vector<std::string> Got, Want;
        std::copy_if(Actual.begin(), Actual.end(), std::back_inserter(Got),
                     [&](const std::string& L) { return L.starts_with(Page); });
        std::copy_if(Expected.begin(), Expected.end(), std::back_inserter(Want),
                     [&](const std::string& L) { return L.starts_with(Page); });
        // Fails as well when a line of the page is extra or absent; the two loops above then say
        // which one.
        EXPECT_TRUE(Got == Want) << "the lines of " << Page << " come in another order";
    }
}

// The full run with both checks. A change to the site in SetUp usually has to be matched in the
// counts and in the list of lines here.
TEST_F(AuditSite, EveryFindingOfNamesAndLinks) {
    // The site is given as "site/", and each expected path begins with it as typed, not with the
    // temporary folder.
    const Outcome R =
        RunIn(Dir.Path(), {"--checklist", "list.txt", "--check", "names,links", "site/"});
    EXPECT_EQ(R.Status, ExitFindings);
    // The parser says nothing of bad HTML: the counts alone.
    EXPECT_EQ(
        R.Err,
        "tamrisk-cli: 27 findings (missing-page 2, capital-letter 5, case-collision 2, not-nfc 1, "
        "page-case-mismatch 1, broken-link 8, link-case-mismatch 4, broken-fragment 4)\n");
    // Holds 20 lines: the 27 findings counted above less the 2 missing-page and 5 capital-letter
    // ones, which are not printed under the checks' heading. By kind that is 1 page case, 2
    // collisions, 1 not NFC, 8 broken links, 4 link cases and 4 fragments.
    const std::vector<std::string> Expected = {
        "site/docs/guide.htm - Файл есть только с другим регистром букв: site/Docs/Guide.htm",
        Collision(R.Out, "site/index.htm", "site/Index.htm"),
        Collision(R.Out, "site/ёлка.htm", "site/Ёлка.htm"),
        "site/" + Nfd + " - Имя не в форме NFC",
        "site/index.htm:4 - Ссылка на несуществующий файл: missing.htm",
        "site/index.htm:5 - Регистр букв в ссылке не совпадает с файлом: docs/Guide.htm -> "
        "site/Docs/Guide.htm",
        "site/index.htm:6 - Регистр букв в ссылке не совпадает с файлом: img/logo.gif -> "
        "site/img/Logo.gif",
        "site/index.htm:9 - Нет такого якоря: /Docs/Guide.htm#nowhere",
        "site/index.htm:10 - Ссылка на несуществующий файл: img/photo+1.jpg", // "+" is no blank in a path
        "site/index.htm:13 - Ссылка на несуществующий файл: img/logo2.gif",
        "site/index.htm:13 - Регистр букв в ссылке не совпадает с файлом: img/LOGO.gif -> "
        "site/img/Logo.gif",
        "site/index.htm:16 - Нет такого якоря: #gone",
        "site/index.htm:16 - Нет такого якоря: index.htm#gone",
        "site/index.htm:18 - Ссылка на несуществующий файл: split.htm",
        // Both twins match: the first the folder gives is named, the collision is the name check's.
        ListedBefore(R.Out, "site/Ёлка.htm", "site/ёлка.htm")
            ? "site/index.htm:21 - Регистр букв в ссылке не совпадает с файлом: ЁЛКА.htm -> "
              "site/Ёлка.htm"
            : "site/index.htm:21 - Регистр букв в ссылке не совпадает с файлом: ЁЛКА.htm -> "
              "site/ёлка.htm",
        // Its tag begins on line 23, before the "<" and ">" of its attributes' values.
        "site/index.htm:23 - Ссылка на несуществующий файл: lt.gif",
        "site/Docs/Guide.htm:3 - Нет такого якоря: ../index.htm#nope",
        "site/sub/old.HTM:2 - Ссылка на несуществующий файл: nope.gif",
        "site/bad.htm:1 - Ссылка на несуществующий файл: missing2.htm",
        "site/bad.htm:3 - Ссылка на несуществующий файл: gone.htm",
    };
    ExpectSameLines(AuditLines(R.Out), Expected);
}

// The machine formats carry the checks' findings as the text prints them, with what a machine needs.
TEST_F(AuditSite, EveryFormatCarriesTheChecks) {
    // The reference: the same checks without any --format. Both runs read the same unchanged
    // folders, so their findings can be compared in order, without sorting.
    const Outcome Text =
        RunIn(Dir.Path(), {"--checklist", "list.txt", "--check", "names,links", "site/"});
    // The reports go to a folder of their own, so writing them leaves the audited tree as it was.
    test::TempDir Out;
    const std::string Jsonl = Out.Prefix() + "r.jsonl", Junit = Out.Prefix() + "r.xml",
                      TextFile = Out.Prefix() + "r.txt";
    const Outcome R = RunIn(Dir.Path(), {"--checklist", "list.txt", "--check", "names,links",
                                         "--format", "jsonl=" + Jsonl, "--format", "junit=" + Junit,
                                         "--format", "text=" + TextFile, "site/"});
    EXPECT_EQ(R.Status, ExitFindings);
    // Byte for byte: asking for the other two formats must not alter the text one.
    EXPECT_EQ(test::ReadFile(TextFile), Text.Out);

    std::vector<std::string> Checked;
    for (const nlohmann::json& Object : test::JsonLines(test::ReadFile(Jsonl))) {
        const std::string Line = Object.dump();
        // The file also carries the records of the other views; only those of the checks are
        // compared here.
        if (Object["view"] != "checks")
            continue;
        Checked.push_back(Object["text"].get<std::string>());
        EXPECT_EQ(Object["type"], "finding");
        const std::string Rule = Object["rule"];
        // These three kinds come from a link in a page, so they need its line and its href. The
        // kinds in the other branch are about a name or a check-list entry and have no such link.
        if (Rule == "broken-link" || Rule == "link-case-mismatch" || Rule == "broken-fragment") {
            EXPECT_TRUE(Object["line"].is_number()) << Line;
            EXPECT_TRUE(Object["href"].is_string()) << Line;
            // A wrong anchor still opens the right page and ranks as a warning; a link to no file
            // or to another case is an error.
            EXPECT_EQ(Object["level"], Rule == "broken-fragment" ? "warning" : "error");
        } else {
            EXPECT_TRUE(Rule == "case-collision" || Rule == "not-nfc" ||
                        Rule == "page-case-mismatch")
                << Line;
        }
        // These kinds speak of a second path, the file that does exist or the twin, which a
        // machine should get without parsing the text.
        if (Rule == "link-case-mismatch" || Rule == "case-collision" ||
            Rule == "page-case-mismatch") {
            EXPECT_TRUE(Object["target"].is_string()) << Line;
        }
    }
    // Unsorted on purpose: the texts must match the printed lines one by one and in the same
    // order.
    EXPECT_EQ(Checked, AuditLines(Text.Out));

    const std::string Xml = test::ReadFile(Junit);
    // Each finding is one test of the suite, so the count must be that of the JSON lines.
    EXPECT_NE(
        Xml.find("<testsuite name=\"checks\" tests=\"" + std::to_string(Checked.size()) + "\""),
        std::string::npos)
        << Xml;
}

// Turning checks on may only append to the output. The run without them must be an exact prefix of
// the run with them.
TEST_F(AuditSite, TheRunWithoutChecksIsUnchangedAndPrecedesTheirLines) {
    const Outcome Plain = RunIn(Dir.Path(), {"--checklist", "list.txt", "site/"});
    const Outcome Checked =
        RunIn(Dir.Path(), {"--checklist", "list.txt", "--check=names,links", "site/"});
    EXPECT_EQ(Plain.Out.find(Heading), std::string::npos);
    // Fatal, because substr below throws if the checked output is shorter than the plain one.
    ASSERT_TRUE(Checked.Out.starts_with(Plain.Out));
    EXPECT_TRUE(Checked.Out.substr(Plain.Out.size()).starts_with(std::string(Heading) + "\n"));

    // A view alone keeps its own lines and no heading of its own; the checks keep theirs.
    const Outcome Listing =
        RunIn(Dir.Path(), {"--checklist", "list.txt", "--listing", "--check", "names", "site/"});
    EXPECT_EQ(SplitLines(Listing.Out).front().find("== "), std::string::npos);
    // The name check alone finds two collisions and one name not in NFC in this site.
    EXPECT_EQ(AuditLines(Listing.Out).size(), 3u);
}

TEST_F(AuditSite, LinksAloneReportTheTwinsTheyMeetOnce) {
    Dir.Write("site/more.htm", "<a href=\"ЁЛКА.htm\">1</a> <a href=\"ёЛКА.htm\">2</a>\n");
    const Outcome R = RunIn(Dir.Path(), {"--checklist", "list.txt", "--check", "links", "site/"});
    const std::vector<std::string> Lines = AuditLines(R.Out);
    const std::string Twins = Collision(R.Out, "site/ёлка.htm", "site/Ёлка.htm");
    // The link check reports a collision by itself when a link runs into one, but once per pair
    // however many links do. With links alone nothing may be said of NFC.
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Twins), 1) << R.Out;
    for (const std::string& Line : Lines)
        EXPECT_EQ(Line.find("NFC"), std::string::npos) << Line;
}

TEST_F(AuditSite, NamesAloneReadNoPage) {
    const Outcome R = RunIn(Dir.Path(), {"--checklist", "list.txt", "--check", "names", "site/"});
    // No link findings, and no line for docs/guide.htm either: the page-case-mismatch expected
    // when both checks run is absent with names alone.
    const std::vector<std::string> Expected = {
        Collision(R.Out, "site/index.htm", "site/Index.htm"),
        Collision(R.Out, "site/ёлка.htm", "site/Ёлка.htm"),
        "site/" + Nfd + " - Имя не в форме NFC",
    };
    ExpectSameLines(AuditLines(R.Out), Expected);
}

TEST_F(AuditSite, IndexNamesAndPagesOutsideTheSite) {
    // Only "default.htm" opens a folder now; sub/ has none. The page outside the site is its own root.
    Dir.Write("outside.txt", "../outside.htm\n");
    // Run from inside the site, so paths begin with "./" and the page above it prints as
    // "./../outside.htm".
    const Outcome R = RunIn(Dir.Path() / "site", {"--checklist", "../outside.txt", "--check",
                                                  "links", "--index-names", "default.htm", "./"});
    EXPECT_EQ(R.Err, "tamrisk-cli: 27 findings (tag-misuse 1, capital-letter 5, case-collision 1, "
                     "broken-link 12, "
                     "link-case-mismatch 4, broken-fragment 4)\n");
    const std::vector<std::string> Lines = AuditLines(R.Out);
    EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                        "./index.htm:7 - Ссылка на несуществующий файл: sub/"),
              Lines.end())
        << R.Out;
    EXPECT_NE(
        std::find(Lines.begin(), Lines.end(), "./index.htm:7 - Ссылка на несуществующий файл: sub"),
        Lines.end());
    EXPECT_NE(std::find(Lines.begin(), Lines.end(),
                        "./../outside.htm:1 - Ссылка на несуществующий файл: /none.htm"),
              Lines.end())
        << R.Out;
    // Exactly one, so the page's other link, site/index.htm, was resolved from the page's own
    // folder and found.
    EXPECT_EQ(
        std::count_if(Lines.begin(), Lines.end(),
                      [](const std::string& L) { return L.starts_with("./../outside.htm:"); }),
        1);
}

TEST(AuditPages, AFifoNamedLikeAPageIsNeverRead) {
    test::TempDir Dir;
    Dir.Write("s/a.htm", "<a href=\"pipe.html#x\">p</a> <a href=\"gone.htm\">g</a>\n");
    // Opening a pipe for reading normally blocks until a writer comes, so a run that tried to read
    // this page would hang instead of failing.
    ASSERT_EQ(::mkfifo((Dir.Prefix() + "s/pipe.html").c_str(), 0600), 0);
    // /dev/null serves as an empty check-list, so no finding about listed pages mixes in.
    const Outcome R =
        RunIn(Dir.Path(), {"--checklist", "/dev/null", "--listing", "--check", "links", "s/"});
    EXPECT_EQ(R.Status, ExitFindings);
    // It is named instead, in its turn.
    const std::string Page = "s/a.htm:1 - Ссылка на несуществующий файл: gone.htm\n";
    // The link to pipe.html#x gives nothing: the file exists, and as it was not read nothing can
    // be said of its anchors.
    const std::string Pipe = "s/pipe.html - Страница не прочитана: File access denied\n";
    // The unread page takes its place in the listing's order, so either line may come first.
    const bool PageFirst = R.Out.find("s/a.htm ") < R.Out.find("s/pipe.html ");
    // Heading and both lines are searched as one piece, which also shows that nothing stands
    // between them.
    EXPECT_NE(R.Out.find(std::string(Heading) + "\n" + (PageFirst ? Page + Pipe : Pipe + Page)),
              std::string::npos)
        << R.Out;
}

// Drives SiteAudit without the command line: the analysis feeds it through two views, and Finish
// then writes the findings as records whose fields can be checked one by one.
TEST(AuditRecords, CarryWhatAMachineFormatNeeds) {
    test::TempDir Dir;
    Dir.Write("s/a.htm", "<p>\n<a href=\"C.htm#x\">b</a>\n<a href=\"b.htm#y\">b</a>\n");
    Dir.Write("s/b.htm", "<p id=\"x\">\n");
    Dir.Write("s/B.htm", "");
    Dir.Write("s/c.htm", "");
    Dir.Write("list.txt", "A.htm\n");
    AuditSettings Both;
    Both.Names = Both.Links = true;
    SiteAudit Audit(Dir.Prefix() + "s/", Both);
    // One type for both views of the analysis. Checks must be set before the run, since Add uses
    // it unchecked; Listing decides whether a record is passed on as a listed path or as a line of
    // the report.
    struct Tap : test::RecordingView {
        SiteAudit* Checks = nullptr;
        bool Listing = false;
        void Add(const Record& R) override {
            if (Listing)
                Checks->Listed(R.Path);
            else
                Checks->ReportLine(R);
            RecordingView::Add(R);
        }
    } Report, Listing;
    Report.Checks = Listing.Checks = &Audit;
    Listing.Listing = true;
    // Both views have to be filled before Finish is called, because the checks learn the files and
    // the check-list findings only from them.
    RunAnalysis(
        Dir.Prefix() + "s/", Report, Listing, [] {}, Dir.Prefix() + "list.txt");
    test::RecordingView Out;
    Audit.Finish(Out);

    std::map<FindingRule, test::RecordingView::Kept> ByRule;
    for (const auto& R : Out.Records) {
        EXPECT_EQ(R.Type, RecordType::Finding);
        ByRule.emplace(R.Rule, R);
    }
    const std::string S = Dir.Prefix() + "s/";
    // Four kinds and no fifth: a broken link, for instance, would add an entry. Fatal, as the
    // lookups with at() below would throw on an absent rule.
    ASSERT_EQ(ByRule.size(), 4u) << ::testing::PrintToString(Out.Lines);
    EXPECT_EQ(ByRule.at(FindingRule::PageCaseMismatch).Path, S + "A.htm");
    // Zero stands for no line: the finding is about the page as a whole.
    EXPECT_EQ(ByRule.at(FindingRule::PageCaseMismatch).Line, 0);
    // Either b.htm or B.htm, whichever was listed later; both are five characters long, so the
    // length is checked and not the spelling.
    EXPECT_EQ(ByRule.at(FindingRule::CaseCollision).Path.substr(S.size()).size(), 5u);
    const auto& Fragment = ByRule.at(FindingRule::BrokenFragment);
    EXPECT_EQ(Fragment.Path, S + "a.htm");
    EXPECT_EQ(Fragment.Line, 3);
    const auto& Exact = ByRule.at(FindingRule::LinkCaseMismatch);
    EXPECT_EQ(Exact.Line, 2);
    // Every record prints as its line, path first.
    ASSERT_EQ(Out.Lines.size(), Out.Records.size());
    for (std::size_t I = 0; I < Out.Lines.size(); ++I)
        EXPECT_TRUE(Out.Lines[I].starts_with(Out.Records[I].Path)) << Out.Lines[I];
    const auto Line = std::find_if(Out.Lines.begin(), Out.Lines.end(), [](const std::string& L) {
        return L.find("C.htm#x") != std::string::npos;
    });
    ASSERT_NE(Line, Out.Lines.end());
    EXPECT_EQ(*Line, S + "a.htm:2 - Регистр букв в ссылке не совпадает с файлом: C.htm#x -> " + S +
                         "c.htm");
    EXPECT_EQ(Exact.Target, S + "c.htm");
    EXPECT_EQ(Exact.Reference, "C.htm#x");
    EXPECT_EQ(Fragment.Reference, "b.htm#y");
    EXPECT_EQ(ByRule.at(FindingRule::PageCaseMismatch).Target, S + "a.htm");
}

TEST(AuditRecords, PathsInTheirTextsAreEscapedAsPrintedPaths) {
    test::TempDir Dir;
    // The reference decodes to a line feed and the backslash is plain text in the href. Printed
    // raw, the line feed would break the finding in two.
    Dir.Write("s/a.htm", "<a href=\"x&#10;y\\.htm\">b</a>\n");
    Dir.Write("s/q\x01.htm", "");
    Dir.Write("s/Q\x01.htm", "");
    const Outcome R = RunIn(
        Dir.Path(), {"--checklist", "/dev/null", "--listing", "--check", "names,links", "s/"});
    std::string Joined;
    // Each line ends in "|", so a search text with "|" at its end must match up to the end of a
    // printed line.
    for (const std::string& L : SplitLines(R.Out))
        Joined += L + "|";
    EXPECT_NE(Joined.find("s/a.htm:1 - Ссылка на несуществующий файл: x\\x0ay\\\\.htm|"),
              std::string::npos)
        << Joined;
    // Either twin may be the later one; in both cases both paths in the line must be escaped, the
    // leading one and the one within the text.
    EXPECT_TRUE(Joined.find("s/Q\\x01.htm - Имя совпадает с s/q\\x01.htm без учёта регистра|") !=
                    std::string::npos ||
                Joined.find("s/q\\x01.htm - Имя совпадает с s/Q\\x01.htm без учёта регистра|") !=
                    std::string::npos)
        << Joined;
}

TEST(ResolveLink, AsABrowserDoes) {
    // A page at docs/a.html. The flag says whether the place is off the site, and the segments are
    // the path from the root, already decoded.
    const SitePlace Page{false, {"docs", "a.html"}};
    // An empty last segment stands for a folder: "." gives docs and "". Splitting comes before
    // decoding, so "a%2Fb" stays one segment "a/b", while "%2e%2E" still counts as "..". Bad
    // escapes such as "%zz" stay as written. A scheme must start with a letter: "c++:x" is
    // external, "1a:x" is a file name.
    const struct {
        std::string_view Href;
        bool External;
        std::vector<std::string> Segments;
        std::string Fragment;
    } Cases[] = {
        {"b.html", false, {"docs", "b.html"}, ""},
        {"  b.html\t", false, {"docs", "b.html"}, ""},
        {"../img/x.gif", false, {"img", "x.gif"}, ""},
        {"../../../../x.gif", false, {"x.gif"}, ""},
        {"/x/y.gif", false, {"x", "y.gif"}, ""},
        {"/", false, {""}, ""},
        {"sub/", false, {"docs", "sub", ""}, ""},
        {".", false, {"docs", ""}, ""},
        {"..", false, {""}, ""},
        {"%2e%2E/x", false, {"x"}, ""},
        {"a%20b+c.html?q=1#f", false, {"docs", "a b+c.html"}, "f"},
        {"%D1%91.html", false, {"docs", "\xd1\x91.html"}, ""},
        {"%zz%4", false, {"docs", "%zz%4"}, ""},
        {"a%2Fb", false, {"docs", "a/b"}, ""},
        {"#top", false, {"docs", "a.html"}, "top"},
        {"?only", false, {"docs", "a.html"}, ""},
        {"img\\x.gif", false, {"docs", "img", "x.gif"}, ""},
        {"x/./y/../z.html", false, {"docs", "x", "z.html"}, ""},
        {"http://e.org/", true, {}, ""},
        {"MAILTO:a@b", true, {}, ""},
        {"data:,x", true, {}, ""},
        {"//cdn/x", true, {}, ""},
        {"c++:x", true, {}, ""},
        {"1a:x", false, {"docs", "1a:x"}, ""},
    };
    for (const auto& C : Cases) {
        const LinkTarget T = ResolveLink(C.Href, Page);
        EXPECT_EQ(T.External, C.External) << C.Href;
        // For an external link only the flag is checked; its place and fragment are left open.
        if (C.External)
            continue;
        EXPECT_EQ(T.Place.Segments, C.Segments) << C.Href;
        EXPECT_EQ(T.Fragment, C.Fragment) << C.Href;
    }
    EXPECT_TRUE(ResolveLink("x.html", SitePlace{true, {}}).External); // under a <base> off the site
}

TEST(SrcsetUrls, EveryCandidate) {
    // A comma ends a candidate after a descriptor or at the end of a URL, but not inside a URL or
    // inside parentheses: "a.png (x, y) 1x, b.png" gives two URLs. Commas alone give none.
    const struct {
        std::string_view Srcset;
        std::vector<std::string_view> Urls;
    } Cases[] = {
        {"a.png", {"a.png"}},
        {"a.png 1x, b.png 2x", {"a.png", "b.png"}},
        {"a.png,b.png", {"a.png,b.png"}}, // a comma inside a URL belongs to it
        {" a.png 100w , b,c.png 2x", {"a.png", "b,c.png"}},
        {"a.png (x, y) 1x, b.png", {"a.png", "b.png"}},
        {",,,", {}},
        {"", {}},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(SrcsetUrls(C.Srcset), C.Urls) << C.Srcset;
}

TEST(NameFold, SimpleCaseFoldingOfEveryScriptAndBytesAsBytes) {
    // Two names count as the same when their folded forms are equal; the folded form itself is not
    // fixed here. The last case is written as two adjacent literals because "A" and "a" are hex
    // digits and would otherwise be read as part of the \xff escape.
    const struct {
        std::string_view A, B;
        bool Same;
    } Cases[] = {
        {"Index.htm", "index.htm", true},
        {"A", "a", true},
        {"ЁЛКА", "ёлка", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true}, // final sigma folds as sigma does
        {"σ.html", "ς.html", true},
        {"i.html", "İ.html", false},  // dotted capital I is no i on such a disk
        {"ı.html", "I.html", false},  // nor dotless i an I
        {"ß.html", "ss.html", false}, // simple folding: one code point to one
        {"ß.html", "ẞ.html", true},
        {"Ǆ", "ǆ", true},
        {"ǅ", "ǆ", true},
        {"\u212a.html", "k.html", true}, // the Kelvin sign
        {"ﬀ.html", "ff.html", false},
        {"Ꭰ", "ꭰ", true},                 // Cherokee folds to the capitals
        {"\U00010400", "\U00010428", true}, // beyond the first plane
        {"Straße", "STRASSE", false},
        {"caf\xc3\xa9", "cafe\xcc\x81", false}, // NFC and NFD differ, not by case
        {"Caf\xe9", "caf\xe9", true},           // Latin-1 bytes: the ASCII letters still fold
        {"\xc9", "\xe9", false},                // not UTF-8: bytes
        {"\xff"
         "A",
         "\xff"
         "a",
         true},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(FoldCase(C.A) == FoldCase(C.B), C.Same) << C.A << " " << C.B;

    // Composed letters pass and decomposed ones fail. Bytes that are not UTF-8 have no normal form
    // to miss, so they pass even when a decomposed letter precedes them.
    EXPECT_TRUE(IsNfcOrNotUtf8("caf\xc3\xa9.htm"));
    EXPECT_FALSE(IsNfcOrNotUtf8("cafe\xcc\x81.htm"));
    EXPECT_FALSE(IsNfcOrNotUtf8("\xd0\x95\xcc\x88")); // Е + combining diaeresis: Ё decomposed
    EXPECT_TRUE(IsNfcOrNotUtf8("plain.htm"));
    EXPECT_TRUE(IsNfcOrNotUtf8("e\xcc\x81\xff")); // not UTF-8 at all
}

// The tests read listed paths back from printed listings.
TEST(ListedPathOf, TheListingsOwnLines) {
    // Only the last size is cut off, after the note on capitals if there is one. "s/x - 5 байт - 7
    // байт" therefore belongs to a file whose own name ends in " - 5 байт".
    const struct {
        std::string_view Line, Path;
    } Cases[] = {
        {"s/a.htm - 12 байт", "s/a.htm"},
        {"s/A.htm - 12 байт - Используеться большой символ", "s/A.htm"},
        {"s/d/", "s/d/"},
        {"s/D/ - Используеться большой символ", "s/D/"},
        {"s/x - 5 байт - 7 байт", "s/x - 5 байт"},
        {"s/q - ? байт", "s/q"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(test::ListedPathOf(C.Line), C.Path) << C.Line;
}

TEST(AuditOptions, CommandLine) {
    const std::vector<std::string> Default = {"index.html", "index.htm"};
    const std::string NeedsACheck = "--index-names needs --check links, orphans or content";
    // Rows with Ok false don't have their flags and index names compared. An empty Error means
    // that the message is not compared, not that there is none.
    const struct {
        std::vector<std::string_view> Args;
        bool Ok, Names, Links, Content;
        std::vector<std::string> Index;
        std::string Error = {};
    } Cases[] = {
        {{"s"}, true, false, false, false, Default},
        {{"--check", "names", "s"}, true, true, false, false, Default},
        {{"--check=links", "s"}, true, false, true, false, Default},
        {{"--check", "names,links", "s"}, true, true, true, false, Default},
        {{"--check", "content", "s"}, true, false, false, true, Default},
        {{"--check", "names,content", "--check", "links", "s"}, true, true, true, true, Default},
        {{"--check", "links", "--index-names", "default.htm,index.html", "s"},
         true,
         false,
         true,
         false,
         {"default.htm", "index.html"}},
        {{"--check", "links", "--index-names=a.htm", "s"}, true, false, true, false, {"a.htm"}},
        // The content check resolves folder links as the link check does.
        {{"--check", "content", "--index-names=a.htm", "s"}, true, false, false, true, {"a.htm"}},
        {{"--check", "name", "s"},
         false,
         false,
         false,
         false,
         {},
         "--check takes names, links, external, orphans, content or a list of them, not \"name\""},
        {{"--check", "", "s"}, false, false, false, false, {}},
        {{"--check", "names,", "s"}, false, false, false, false, {}},
        {{"s", "--check"}, false, false, false, false, {}},
        // Nothing opens folders without a check of links.
        {{"--index-names", "a.htm", "s"}, false, false, false, false, {}, NeedsACheck},
        {{"--check", "names,external", "--index-names", "a.htm", "s"},
         false,
         false,
         false,
         false,
         {},
         NeedsACheck},
        {{"--check", "links", "--index-names", "a/b.htm", "s"}, false, false, false, false, {}},
        {{"--check", "links", "--index-names", "a.htm,,b.htm", "s"},
         false,
         false,
         false,
         false,
         {}},
    };
    for (const auto& C : Cases) {
        const CommandLine Parsed = ParseCommandLine(C.Args);
        const std::string Shown = ::testing::PrintToString(C.Args);
        // Fatal, so that settings of a command line that was wrongly accepted or refused are not
        // compared further.
        ASSERT_EQ(Parsed.What == CommandLine::Action::Run, C.Ok) << Shown << Parsed.Error;
        if (!C.Error.empty()) {
            EXPECT_EQ(Parsed.Error, C.Error) << Shown;
        }
        if (!C.Ok)
            continue;
        EXPECT_EQ(Parsed.Audit.Settings.Names, C.Names) << Shown;
        EXPECT_EQ(Parsed.Audit.Settings.Links, C.Links) << Shown;
        EXPECT_EQ(Parsed.Audit.Settings.Content, C.Content) << Shown;
        EXPECT_EQ(Parsed.Audit.Settings.IndexNames, C.Index) << Shown;
    }
}

TEST(FindingQueue, SpillsToAFileAndGivesBackEveryFindingInOrder) {
    // A limit far below what 2000 findings take, so the queue must go to its file early and most
    // findings pass through it.
    FindingQueue Queue(256);
    std::vector<std::string> Paths;
    // The filler runs from 0 to 96 characters, so records differ in length and don't line up with
    // any fixed block size. For I = 100 the path is "site/xxx100".
    for (int I = 0; I < 2000; ++I)
        Paths.push_back("site/" + std::string(static_cast<std::size_t>(I % 97), 'x') +
                        std::to_string(I));
    for (std::size_t I = 0; I < Paths.size(); ++I) {
        Record R;
        // Rule and line change with the index, so findings swapped or shifted on the way back are
        // noticed.
        R.Rule = I % 2 ? FindingRule::BrokenLink : FindingRule::NotNfc;
        R.PathLeads = true;
        R.Path = Paths[I];
        R.Text = " - t";
        R.Line = static_cast<std::int64_t>(I);
        R.Reference = "ref";
        Queue.Push(R);
    }
    EXPECT_TRUE(Queue.Spilled());
    EXPECT_EQ(Queue.Size(), Paths.size());
    test::RecordingView Out;
    Queue.Drain(Out);
    ASSERT_EQ(Out.Records.size(), Paths.size());
    for (std::size_t I = 0; I < Paths.size(); ++I) {
        EXPECT_EQ(Out.Records[I].Path, Paths[I]);
        EXPECT_EQ(Out.Records[I].Line, static_cast<std::int64_t>(I));
        EXPECT_EQ(Out.Records[I].Rule, I % 2 ? FindingRule::BrokenLink : FindingRule::NotNfc);
        // PathLeads puts the path before the text when the record is printed, so " - t" follows it
        // directly.
        EXPECT_EQ(Out.Lines[I], Paths[I] + " - t");
    }
    // Drain empties the queue as well as writing it out.
    EXPECT_EQ(Queue.Size(), 0u);
}

// Every field of a record, bound by position (a field added to Record stops this from compiling),
// its texts copied.
auto FieldsOf(const Record& R) {
    // The names are bound by position and not by the members' own names, so they should follow the
    // order of Record's declaration.
    const auto& [Type, Rule, AlsoRule, PathLeads, Path, Text, Entry, Size, Line, Column,
                 CheckListLine, Tag, Count, Target, Reference, Message, Status] = R;
    // The tuple holds values, not references, so it stays valid after the record passed to Add is
    // gone.
    return std::tuple(Type, Rule, AlsoRule, PathLeads, std::string(Path), std::string(Text), Entry,
                      Size, Line, Column, CheckListLine, std::string(Tag), Count,
                      std::string(Target), std::string(Reference), std::string(Message), Status);
}

// Keeps whole records in comparable form. Add does not call the base class, so Records and Lines
// stay empty here; use Got.
struct FieldsView : test::RecordingView {
    std::vector<decltype(FieldsOf(Record{}))> Got;
    void Add(const Record& R) override { Got.push_back(FieldsOf(R)); }
};

// Each field comes back as it went in, whether the queue held the finding or spilled it: one
// record with every field away from its default (texts with a NUL and non-ASCII bytes, numbers
// past 32 bits and below zero), one with the defaults.
TEST(FindingQueue, GivesBackEveryFieldOfARecord) {
    // The length is given because a string made from the literal alone would stop at the NUL.
    const std::string Nul("t\0u", 3);
    Record Full;
    Full.Type = RecordType::File;
    Full.Rule = FindingRule::SizeUnknown;
    Full.AlsoRule = FindingRule::CapitalLetter;
    Full.PathLeads = true;
    Full.Path = "site/Страница a.htm";
    Full.Text = " - text";
    Full.Entry = ListedEntry::Folder;
    // 5,497,558,138,880, which needs more than 32 bits. The operand is 64 bits wide before the
    // shift, as a plain int can't be shifted by 40.
    Full.Size = std::int64_t{5} << 40;
    Full.Line = 7;
    Full.Column = 9;
    Full.CheckListLine = 3;
    Full.Tag = "</p>";
    Full.Count = -2;
    Full.Target = Nul;
    Full.Reference = "r.htm#x";
    Full.Message = "why";
    Full.Status = 503;
    const Record Defaults;
    // The same two records take both ways: under the default limit they stay in memory, and a
    // limit of one byte forces them into the file.
    for (const std::size_t SpillBytes : {FindingQueue::DefaultSpillBytes, std::size_t{1}}) {
        FindingQueue Queue(SpillBytes);
        Queue.Push(Full);
        Queue.Push(Defaults);
        EXPECT_EQ(Queue.Spilled(), SpillBytes == 1);
        FieldsView Out;
        Queue.Drain(Out);
        ASSERT_EQ(Out.Got.size(), 2u) << SpillBytes;
        EXPECT_EQ(Out.Got[0], FieldsOf(Full)) << SpillBytes;
        EXPECT_EQ(Out.Got[1], FieldsOf(Defaults)) << SpillBytes;
    }
}

TEST(NameCheck, OnlyNamesOfOneFolderCollide) {
    test::TempDir Dir;
    // Four near misses around one real pair: the folder s/a/Q and the file s/a/q. s/b/q has the
    // same name in another folder, and "x" and "X." differ by a dot as well.
    Dir.MakeFolder("s/a/Q");
    Dir.Write("s/b/q", "");
    Dir.Write("s/a/Q/deep/x", "");
    Dir.Write("s/a/q", "");         // file beside a folder of the same name but for case
    Dir.Write("s/a/Q/deep/X.", ""); // not "x": differs by more than case
    const Outcome R =
        RunIn(Dir.Path(), {"--checklist", "/dev/null", "--listing", "--check", "names", "s/"});
    std::vector<std::string> Lines = SplitLines(R.Out);
    const auto At = std::find(Lines.begin(), Lines.end(), Heading);
    ASSERT_NE(At, Lines.end());
    const std::vector<std::string> Found(At + 1, Lines.end());
    const bool FolderFirst =
        R.Out.find("\ns/a/Q/") < R.Out.find("\ns/a/q ") || R.Out.starts_with("s/a/Q/");
    // The whole list is compared, so the near misses must add no line. A folder keeps its slash in
    // the finding, whether it is the name reported or the one it collides with.
    EXPECT_EQ(Found,
              std::vector<std::string>{FolderFirst
                                           ? "s/a/q - Имя совпадает с s/a/Q/ без учёта регистра"
                                           : "s/a/Q/ - Имя совпадает с s/a/q без учёта регистра"})
        << R.Out;
}

} // namespace
} // namespace tamrisk
