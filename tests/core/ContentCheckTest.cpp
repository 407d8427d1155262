/*
 * Runs the content check on small sites written to a temporary directory and compares its finding
 * lines, JSON records and exit status with exact expected values. The first four tests go through
 * the command line: files are written, RunContent or RunIn runs the tool on "s/", and CheckLines
 * takes the findings out of the output. Pages are met in the order of the listing, which the tests
 * do not presume, so InListingOrder arranges expected findings by the listing in that same output.
 * The last two tests call the page parser and SiteAudit directly, to see what a command-line run
 * would not show.
 */
#include "CliRun.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "audit/PageLinks.h"
#include "audit/SiteAudit.h"
#include "cli/StreamView.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <utility>

namespace tamrisk {
namespace {

using nlohmann::json;
using test::CheckLines;
using test::InListingOrder;
using test::ListedPaths;
using test::RunIn;
using test::SplitLines;

// Also the status of a run whose findings are all notes, unless --fail-on note is given.
constexpr int ExitClean = 0;
constexpr int ExitFindings = 1;

using Files = std::vector<std::pair<std::string, std::string>>;

// Runs the content check on the folder "s/" under Dir. The check-list is /dev/null, so it names no
// pages and the listing alone supplies them. --listing puts that listing into the output, where
// InListingOrder can read the order of the pages.
test::Outcome RunContent(const test::TempDir& Dir, std::vector<std::string_view> Extra = {}) {
    std::vector<std::string_view> Args = {"--checklist", "/dev/null", "--listing", "--check",
                                          "content"};
    // Extra goes in before the folder, so an option that takes a value must bring it as the next
    // element, as in {"--index-names", "home.html"}. The elements are views, so the strings behind
    // them have to live until the run returns.
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    Args.emplace_back("s/");
    return RunIn(Dir.Path(), Args);
}

// A site of one page (and what else it needs) for each rule, with the page's lines exactly. The
// site has its icon but where the icon is the point, so that only the rule at hand speaks.
TEST(ContentCheck, EachRuleOnASiteOfItsOwn) {
    // Start of a finding line that has a line number; P + "2" gives "s/index.html:2". The icon's
    // finding belongs to the page as a whole and has no number, so its lines are spelled out
    // without P.
    const std::string P = "s/index.html:";
    // Extra and Icon have defaults, so most cases stop after Lines. A case that needs Icon = false
    // has to write Extra out first, even when it is just {}, because the members are filled by
    // position.
    const struct {
        const char* What;
        std::string Page;
        // Pages written here are listed and checked like the main one, so they must either be free
        // of findings or have them in Lines.
        Files Others;
        std::vector<std::string> Lines;
        std::vector<std::string_view> Extra = {};
        // False leaves s/favicon.ico out, so the site depends on a <link> for its icon. A new case
        // about another rule should keep true, or it gets a favicon-missing line as well.
        bool Icon = true;
    } Cases[] = {
        {"duplicate-id: each repeat after the first, ids compared exactly",
         "<p id=\"a\">1</p>\n"
         "<div id=\"a\"><span id=\"A\"></span></div>\n"
         "<a name=\"b\">n</a> <b id=\"b\">not a repeat of a name</b>\n"
         "<i id=\"\"></i><i id=\"\"></i>\n"
         "<p\n id=\"a\">3</p>\n",
         {{"s/other.html", "<p id=\"a\">another page's</p>\n"}},
         {P + "2" + test::DuplicateId + "a", P + "5" + test::DuplicateId + "a"}},
        {"img-alt-missing: a missing alt, never an empty one",
         "<img src=\"a.png\">\n"
         "<img alt=\"\" src=\"b.png\"> <img alt src=\"c.png\"> <img alt=\"cat\" src=\"d.png\">\n"
         "<IMG SRC=\"E.png\">\n"
         "<img>\n"
         "<img src=\"f\\g.png\" title=\"a > b\">\n",
         {},
         {P + "1" + test::ImgAltMissing + "a.png", P + "3" + test::ImgAltMissing + "E.png",
          P + "4" + test::ImgAltMissing, P + "5" + test::ImgAltMissing + "f\\\\g.png"}},
        {"empty-link: an empty or bare # <a>, an empty src or href of what loads",
         "<a href=\"\">1</a> <a href=\"#\">2</a>\n"
         "<a href=\" # \">3</a> <a href>4</a>\n"
         "<a href=\"#top\">t</a> <a>placeholder</a> <a href=\"#x\">x</a>\n"
         "<img src=\"\" alt=\"\"> <script src=\"\"></script>\n"
         "<link rel=\"stylesheet\" href=\"\"> <iframe src=\"\"></iframe>\n",
         {},
         {P + "1" + test::EmptyLink, P + "1" + test::EmptyLink, P + "2" + test::EmptyLink,
          P + "2" + test::EmptyLink, P + "4" + test::EmptyLink, P + "4" + test::EmptyLink,
          P + "5" + test::EmptyLink}},
        {"mixed-content: what the page loads, srcset candidates one by one",
         "<img alt=\"\" src=\"http://e.org/1.png\"><script src=\"HTTP://e.org/2.js\"></script>\n"
         "<iframe src=\"http://e.org/3\"></iframe><frame src=\"http://e.org/4\">\n"
         "<video poster=\"http://e.org/5.jpg\" src=\"https://e.org/v.mp4\">"
         "<source src=\"http://e.org/6.mp4\"><track src=\"http://e.org/7.vtt\"></video>\n"
         "<audio src=\"http://e.org/8.ogg\"></audio><object data=\"http://e.org/9\"></object>"
         "<embed src=\"http://e.org/10\"><input type=\"image\" src=\" http://e.org/11\">\n"
         "<img alt=\"\" srcset=\"http://e.org/12.png 1x, s.png 2x,http://e.org/13.png 3x\">"
         "<picture><source srcset=\"http://e.org/14.webp\"></picture>\n"
         "<link rel=\"stylesheet\" href=\"http://e.org/15.css\">"
         "<link rel=\"Shortcut Icon\" href=\"http://e.org/16.ico\">"
         "<link rel=\"preload\" href=\"http://e.org/17\"><link rel=\"modulepreload\" "
         "href=\"http://e.org/18\"><link rel=\"manifest\" href=\"http://e.org/19\">\n"
         "<link rel=\"alternate\" href=\"http://e.org/feed\"><link rel=\"preconnect\" "
         "href=\"http://e.org\"><a href=\"http://e.org/a\">a</a>\n"
         "<img alt=\"\" src=\"https://e.org/x.png\"><img alt=\"\" src=\"//e.org/y.png\">"
         "<img alt=\"\" src=\"httpx://e.org/z\"><form action=\"http://e.org/f\"></form>\n",
         {},
         {P + "1" + test::MixedContent + "http://e.org/1.png",
          P + "1" + test::MixedContent + "HTTP://e.org/2.js",
          P + "2" + test::MixedContent + "http://e.org/3",
          P + "2" + test::MixedContent + "http://e.org/4",
          P + "3" + test::MixedContent + "http://e.org/5.jpg",
          P + "3" + test::MixedContent + "http://e.org/6.mp4",
          P + "3" + test::MixedContent + "http://e.org/7.vtt",
          P + "4" + test::MixedContent + "http://e.org/8.ogg",
          P + "4" + test::MixedContent + "http://e.org/9",
          P + "4" + test::MixedContent + "http://e.org/10",
          P + "4" + test::MixedContent + " http://e.org/11",
          P + "5" + test::MixedContent + "http://e.org/12.png",
          P + "5" + test::MixedContent + "http://e.org/13.png",
          P + "5" + test::MixedContent + "http://e.org/14.webp",
          P + "6" + test::MixedContent + "http://e.org/15.css",
          P + "6" + test::MixedContent + "http://e.org/16.ico",
          P + "6" + test::MixedContent + "http://e.org/17",
          P + "6" + test::MixedContent + "http://e.org/18",
          P + "6" + test::MixedContent + "http://e.org/19",
          P + "7" + test::InsecureLink + "http://e.org/a"}},
        {"mixed-content: under an http: <base> a relative resource loads over http too",
         "<base href=\"http://e.org/docs/\"><base href=\"https://e.org/\">\n"
         "<img alt=\"\" src=\"a.png\"><script src=\"//cdn.e.org/b.js\"></script>\n"
         "<img alt=\"\" src=\"https://e.org/c.png\"><img alt=\"\" src=\"data:image/png,x\">"
         "<a href=\"page.html\">p</a>\n",
         {},
         {P + "2" + test::MixedContent + "a.png",
          P + "2" + test::MixedContent + "//cdn.e.org/b.js"}},
        {"mixed-content: an https: <base> makes nothing http",
         "<base href=\"https://e.org/\"><base href=\"http://e.org/\">\n"
         "<img alt=\"\" src=\"a.png\"><script src=\"//cdn.e.org/b.js\"></script>\n",
         {},
         {}},
        {"insecure-link: an <a> to http: alone",
         "<a href=\"http://e.org/\">1</a> <a href=\" HTTP://e.org/x\">2</a>\n"
         "<a href=\"https://e.org/\">s</a> <a href=\"mailto:a@e.org\">m</a>"
         " <a href=\"httpx:y\">x</a>\n"
         "<map><area href=\"http://e.org/area\"></map>\n",
         {},
         {P + "1" + test::InsecureLink + "http://e.org/",
          P + "1" + test::InsecureLink + " HTTP://e.org/x"}},
        {"favicon-missing: neither favicon.ico nor a declared icon",
         "<title>t</title>\n",
         {},
         {"s/index.html" + test::FaviconMissing},
         {},
         false},
        {"favicon-missing: a <link rel=\"icon\"> is enough",
         "<link rel=\"icon\" href=\"i.png\">\n",
         {},
         {},
         {},
         false},
        {"favicon-missing: so is \"shortcut icon\" in any case",
         "<link rel=\"SHORTCUT ICON\" href=\"i.png\">\n",
         {},
         {},
         {},
         false},
        {"favicon-missing: an apple-touch-icon is not an icon token",
         "<link rel=\"apple-touch-icon\" href=\"i.png\">\n",
         {},
         {"s/index.html" + test::FaviconMissing},
         {},
         false},
        {"favicon-missing: another page's icon does not count for the entry page",
         "<title>t</title>\n",
         {{"s/about.html", "<link rel=\"icon\" href=\"i.png\">\n"},
          {"s/docs/index.html", "<title>not the entry</title>\n"}},
         {"s/index.html" + test::FaviconMissing},
         {},
         false},
        {"favicon-missing: the entry page is the first index name that exists",
         "<title>t</title>\n",
         {{"s/default.htm", "<title>the entry</title>\n"}},
         {"s/default.htm" + test::FaviconMissing},
         {"--index-names", "default.htm,index.html"},
         false},
        {"favicon-missing: no entry page, nothing to name",
         "<title>t</title>\n",
         {},
         {},
         {"--index-names", "home.html"},
         false},
        {"folder-link-no-slash: a folder by its index page, resolved as the link check does",
         "<a href=\"docs\">1</a> <a href=\"docs/\">ok</a> <a href=\"docs#x\">2</a>\n"
         "<a href=\"docs?q=1\">3</a> <a href=\"./docs/..\">ok</a> <a href=\"/docs\">4</a>\n"
         "<a href=\"Docs\">case</a> <a href=\"bare\">no index</a> <a href=\"gone\">gone</a>\n"
         "<a href=\"page.html\">file</a> <a href=\"v1.2\">5</a> <iframe src=\"docs\"></iframe>\n"
         "<img alt=\"\" srcset=\"docs 2x\"> <a href=\"http://e.org/docs\">elsewhere</a>\n",
         {{"s/docs/index.html", "<a href=\"../docs\">up</a> <a href=\"../../s/docs\">no</a>\n"},
          {"s/bare/file.txt", "x"},
          {"s/page.html", "p"},
          {"s/v1.2/index.html", "v"}},
         {P + "1" + test::FolderNoSlash + "docs", P + "1" + test::FolderNoSlash + "docs#x",
          P + "2" + test::FolderNoSlash + "docs?q=1", P + "2" + test::FolderNoSlash + "/docs",
          P + "4" + test::FolderNoSlash + "v1.2", P + "4" + test::FolderNoSlash + "docs",
          P + "5" + test::InsecureLink + "http://e.org/docs",
          "s/docs/index.html:1" + test::FolderNoSlash + "../docs"}},
        {"folder-link-no-slash: the index names say what a folder opens",
         "<a href=\"a\">1</a> <a href=\"b\">none</a>\n",
         {{"s/a/default.htm", "d"}, {"s/b/index.html", "i"}, {"s/default.htm", "entry"}},
         {P + "1" + test::FolderNoSlash + "a"},
         {"--index-names", "default.htm"}},
        {"folder-link-no-slash: a link to the site by its URL is a local link",
         "<a href=\"https://example.org/docs\">1</a> <a "
         "href=\"https://example.org/docs/\">ok</a>\n",
         {{"s/docs/index.html", "d"}},
         {P + "1" + test::FolderNoSlash + "https://example.org/docs"},
         {"--site-url", "https://example.org/"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        // Made anew for each case, so no page or icon of an earlier case can change the findings
        // of this one.
        test::TempDir Dir;
        Dir.Write("s/index.html", C.Page);
        for (const auto& [Path, Bytes] : C.Others)
            Dir.Write(Path, Bytes);
        if (C.Icon)
            Dir.Write("s/favicon.ico", "ICO");
        // The first run has the content check alone, so it must find out by itself which link
        // targets are folders with an index page.
        const test::Outcome R = RunContent(Dir, C.Extra);
        // Notes do not fail the run.
        const bool Counted = std::any_of(C.Lines.begin(), C.Lines.end(), [](const auto& Line) {
            // A line counts if it is neither of the two note rules. One counted line is enough for
            // ExitFindings; with no lines at all any_of is false and ExitClean is expected. A
            // further rule of level note would have to be added here.
            return Line.find(test::InsecureLink) == std::string::npos &&
                   Line.find(test::FolderNoSlash) == std::string::npos;
        });
        // The error output goes into the message, since a run that failed to start shows its
        // reason there and not among the findings.
        EXPECT_EQ(R.Status, Counted ? ExitFindings : ExitClean) << R.Err;
        // The pages' findings in the listing's order: only the cases of two pages with findings
        // depend on it, and there index.html comes first by the way its lines are written.
        std::vector<std::string> Expected = C.Lines;
        // Splits Lines into all but the last for index.html and the last one for docs/index.html.
        // This fits the folder case, with seven lines and then one; a case with two findings on
        // docs/index.html would need another split.
        if (std::any_of(Expected.begin(), Expected.end(), [](const std::string& Line) {
                return Line.starts_with("s/docs/index.html:");
            }))
            Expected =
                InListingOrder(R.Out, {{"s/index.html", {C.Lines.begin(), C.Lines.end() - 1}},
                                       {"s/docs/index.html", {C.Lines.back()}}});
        // Compares the whole list, so an unexpected finding fails the case just as a missing one
        // does. This is what tests the tags in each page that are meant to say nothing.
        EXPECT_EQ(CheckLines(R.Out), Expected) << R.Out;

        // With the link check, which then looks the folders up for it, the same lines follow
        // the link findings.
        std::vector<std::string_view> WithLinks = C.Extra;
        // A second --check adds to the one RunContent already passes and does not replace it: the
        // content lines are still expected below.
        WithLinks.insert(WithLinks.end(), {"--check", "links"});
        std::vector<std::string> After = CheckLines(RunContent(Dir, WithLinks).Out);
        // Has to stop the test here, because with fewer lines than expected the subtraction below
        // would step before the start of the vector.
        ASSERT_GE(After.size(), Expected.size());
        // Drops everything but the tail. The pages contain links to files that do not exist, so
        // the number of link findings in front differs by case and is not checked here. Where
        // nothing is expected, all lines are dropped and two empty lists are compared.
        After.erase(After.begin(), After.end() - static_cast<std::ptrdiff_t>(Expected.size()));
        EXPECT_EQ(After, Expected);
    }
}

// The checks' findings in their groups: names, local links page by page, then the content
// findings page by page, the icon's first with its entry page wherever the listing meets it; a
// check-list page the listing did not hold comes after the listed ones in both groups.
TEST(ContentCheck, FollowsTheOtherChecksPageByPage) {
    test::TempDir Dir;
    // The image is both a broken link and one without alt, so the same tag must appear once in the
    // links group and once in the content group.
    Dir.Write("s/a.html", "<img src=\"gone.png\">\n<a href=\"http://e.org/\">e</a>\n");
    Dir.Write("s/index.html", "<a href=\"nowhere.html\">n</a>\n<p id=\"x\"></p><p id=\"x\"></p>\n");
    Dir.Write("s/z.html", "<a href=\"\">e</a>\n");
    // Needs a file system that tells upper from lower case; elsewhere this would overwrite z.html
    // and there would be no pair of names to report.
    Dir.Write("s/Z.html", "collides\n");
    Dir.Write("outside.html", "<a href=\"#\">t</a> <a href=\"missing.html\">m</a>\n");
    // Resolved against the site folder, not against the place of list.txt, which is why the
    // findings show the page as s/../outside.html.
    Dir.Write("list.txt", "../outside.html\n");
    // The checks are named in another order than their groups come out, content first here but
    // last in the output, so the order of the groups cannot come from the option.
    const test::Outcome R = RunIn(Dir.Path(), {"--checklist", "list.txt", "--listing", "--check",
                                               "content,names,links", "s/"});
    EXPECT_EQ(R.Status, ExitFindings) << R.Err;
    const std::vector<std::string> Lines = CheckLines(R.Out);
    std::vector<std::string> Expected;
    const std::vector<std::string> Listed = ListedPaths(R.Out);
    // The name finding is put on whichever of the two the listing meets second and names the
    // first, so the expected text depends on their order. With z.html listed first, the line is
    // about Z.html.
    const bool ZFirst = std::find(Listed.begin(), Listed.end(), "s/z.html") <
                        std::find(Listed.begin(), Listed.end(), "s/Z.html");
    Expected.push_back(ZFirst ? "s/Z.html - Имя совпадает с s/z.html без учёта регистра"
                              : "s/z.html - Имя совпадает с s/Z.html без учёта регистра");
    // z.html is not here: its empty href is a matter for the content check and gives no link
    // finding.
    const std::vector<std::string> Links = InListingOrder(
        R.Out,
        {{"s/a.html", {"s/a.html:1 - Ссылка на несуществующий файл: gone.png"}},
         {"s/index.html", {"s/index.html:1 - Ссылка на несуществующий файл: nowhere.html"}}});
    Expected.insert(Expected.end(), Links.begin(), Links.end());
    // Added after the sorted part, since InListingOrder works from the listing and this page is
    // not in it. The "#" link on the same line is left to the content group below.
    Expected.push_back("s/../outside.html:1 - Ссылка на несуществующий файл: missing.html");
    // The page groups may change places with the listing, but the lines within one page keep the
    // order given here. The icon's line therefore moves together with index.html and does not lead
    // the whole group.
    const std::vector<std::string> Content = InListingOrder(
        R.Out,
        {{"s/a.html",
          {"s/a.html:1" + test::ImgAltMissing + "gone.png",
           "s/a.html:2" + test::InsecureLink + "http://e.org/"}},
         {"s/index.html",
          {"s/index.html" + test::FaviconMissing, "s/index.html:2" + test::DuplicateId + "x"}},
         {"s/z.html", {"s/z.html:1" + test::EmptyLink}}});
    Expected.insert(Expected.end(), Content.begin(), Content.end());
    Expected.push_back("s/../outside.html:1" + test::EmptyLink);
    EXPECT_EQ(Lines, Expected) << R.Out;
}

// Every finding is a record with its rule, level, line and what it quotes; the notes count only
// under --fail-on note, and an ignore line takes a content rule by its id.
TEST(ContentCheck, RecordsLevelsAndTheGate) {
    test::TempDir Dir;
    Dir.Write("s/index.html", "<p id=\"d\"></p><p id=\"d\"></p>\n"
                              "<img src=\"i.png\">\n"
                              "<a href=\"#\">e</a>\n"
                              "<script src=\"http://e.org/s.js\"></script>\n"
                              "<a href=\"http://e.org/\">i</a>\n"
                              "<a href=\"sub\">f</a>\n");
    Dir.Write("s/sub/index.html", "<link rel=\"icon\" href=\"/i.png\">\n");
    const test::Outcome R = RunContent(Dir, {"--format", "jsonl"});
    EXPECT_EQ(R.Status, ExitFindings) << R.Err;
    std::vector<json> Found;
    // The output holds records of other views too, such as the listing; only those of the checks
    // are compared.
    for (json& O : test::JsonLines(R.Out))
        if (O["view"] == "checks") {
            ASSERT_EQ(O["type"], "finding");
            // Fingerprint and text are taken out so that the remaining members can be compared as
            // a whole: a member too many, too few or with another value makes the record differ.
            O.erase("fingerprint");
            O.erase("text");
            Found.push_back(O);
        }
    // Parsing the expected text makes the comparison one of values, so neither the line breaks in
    // the literals nor the order of the members matters.
    const auto Object = [](const char* Text) { return json::parse(Text); };
    // In page order, after the icon's record, which has no "line". The member that holds the
    // quoted value depends on the rule: "id" for a repeated id, "src" for an image, "href" for an
    // empty or folder link, "url" for the two http: rules.
    const std::vector<json> Expected = {
        Object(R"({"view":"checks","type":"finding","rule":"favicon-missing","level":"warning",
                   "path":"s/index.html"})"),
        Object(R"({"view":"checks","type":"finding","rule":"duplicate-id","level":"error",
                   "path":"s/index.html","line":1,"id":"d"})"),
        Object(R"({"view":"checks","type":"finding","rule":"img-alt-missing","level":"warning",
                   "path":"s/index.html","line":2,"src":"i.png"})"),
        Object(R"({"view":"checks","type":"finding","rule":"empty-link","level":"warning",
                   "path":"s/index.html","line":3,"href":"#"})"),
        Object(R"({"view":"checks","type":"finding","rule":"mixed-content","level":"error",
                   "path":"s/index.html","line":4,"url":"http://e.org/s.js"})"),
        Object(R"({"view":"checks","type":"finding","rule":"insecure-link","level":"note",
                   "path":"s/index.html","line":5,"url":"http://e.org/"})"),
        Object(R"({"view":"checks","type":"finding","rule":"folder-link-no-slash","level":"note",
                   "path":"s/index.html","line":6,"href":"sub"})"),
    };
    EXPECT_EQ(Found, Expected) << R.Out;

    // The notes alone: counted only under --fail-on note.
    Dir.Write("s/index.html", "<link rel=\"icon\" href=\"i.png\">\n<a href=\"http://e.org/\">i</a>"
                              " <a href=\"sub\">f</a>\n");
    // The same page three times, with just the options changed. It now declares its icon, so no
    // warning is left that would fail the run whatever the gate. The first two cases show
    // --fail-on note turning 0 into 1, the third shows the ignore file turning it back.
    const struct {
        std::vector<std::string_view> Extra;
        int Status;
    } Gates[] = {
        {{}, ExitClean},
        {{"--fail-on", "note"}, ExitFindings},
        {{"--fail-on", "note", "--ignore-file", "ign"}, ExitClean},
    };
    // One line for each note, by rule and page, the first by a path relative to the site and the
    // second by a wildcard. Both must take effect for the third case to end in 0, since either
    // note left over would count under --fail-on note.
    Dir.Write("ign", "insecure-link index.html\nfolder-link-no-slash *\n");
    for (const auto& G : Gates) {
        const test::Outcome Run = RunContent(Dir, G.Extra);
        EXPECT_EQ(Run.Status, G.Status) << Run.Out << Run.Err;
    }
}

// Without the link check the content check says which page it could not read, at its place
// among the pages; with it, the link check alone does, among the link findings.
TEST(ContentCheck, APageItCannotReadIsAFindingOnce) {
    test::TempDir Dir;
    Dir.Write("s/index.html", "<a href=\"\">e</a>\n");
    Dir.Write("s/favicon.ico", "ICO");
    Dir.Write("s/p.html", "<img src=\"x.png\">\n");
    // Comes after the write, as the mode would also keep the test from filling the file. The page
    // stays in the listing; only opening it fails.
    ASSERT_EQ(::chmod((Dir.Prefix() + "s/p.html").c_str(), 0), 0);
    // Has no line number, as no line was read. The page's <img> has no alt, yet no finding for it
    // is expected: a page that could not be read yields this one line and nothing else.
    const std::string Denied = "s/p.html - Страница не прочитана: File access denied";
    // The superuser may read a file whatever its mode, so under such an account the chmod alone
    // would not make the page unreadable.
    test::RunUnprivileged(Dir, [&] {
        for (const char* Checks : {"content", "content,links"}) {
            SCOPED_TRACE(Checks);
            const test::Outcome R = RunIn(
                Dir.Path(), {"--checklist", "/dev/null", "--listing", "--check", Checks, "s/"});
            EXPECT_EQ(R.Status, ExitFindings);
            // With the content check alone both lines belong to one group and follow the listing.
            // With the link check the denial moves into the link group, which comes first, so the
            // order is fixed; a second denial among the content findings would make the lists
            // differ.
            const std::vector<std::string> Expected =
                std::string_view(Checks) == "content"
                    ? InListingOrder(R.Out, {{"s/index.html", {"s/index.html:1" + test::EmptyLink}},
                                             {"s/p.html", {Denied}}})
                    : std::vector<std::string>{Denied, "s/index.html:1" + test::EmptyLink};
            EXPECT_EQ(CheckLines(R.Out), Expected) << R.Out;
        }
    });
}

// The parser tells of elements only a reader that asks for them, and a page read for its anchors
// gathers no content facts.
TEST(ContentCheck, TheParserDoesNoElementWorkUnasked) {
    // Records just the calls of Element, as "name:line", and ignores links, anchors and the base,
    // so Names is exactly what the parser told of elements.
    struct Counting : PageEvents {
        // The answer to WantsElements, to be set before the page is read.
        bool Wants = false;
        std::vector<std::string> Names;
        void Link(std::string_view, std::int64_t, bool, LinkUse) override {}
        void Anchor(std::string_view) override {}
        void Base(std::string_view, std::int64_t) override {}
        bool WantsElements() const override { return Wants; }
        void Element(std::string_view Name, const TagAttributes&, std::int64_t Line) override {
            Names.push_back(std::string(Name) + ":" + std::to_string(Line));
        }
    };
    test::TempDir Dir;
    const std::string Page = Dir.Write("p.html", "<html><body>\n<p class=\"c\">t</p><img>\n"
                                                 "<br><a href=\"x\">x</a>\n</body></html>\n");
    // Both flags matter: elements are told only when the reader wants them and the page is not
    // read for its anchors alone. The second case shows that AnchorsOnly wins over a reader that
    // asks.
    const struct {
        bool Wants, AnchorsOnly;
        std::vector<std::string> Names;
    } Cases[] = {
        {false, false, {}},
        {true, true, {}},
        // Tags without attributes but <img> say nothing; implied ones are never told.
        {true, false, {"p:2", "img:2", "a:3"}},
    };
    for (const auto& C : Cases) {
        // A new reader for each case, because Names only grows and would carry over the elements
        // of the case before.
        Counting Events;
        Events.Wants = C.Wants;
        // The result is 0 when the page was read. Checking it first matters for the cases that
        // expect no names, which a page that failed to open would also satisfy.
        ASSERT_EQ(ReadPageLinks(Page, Events, C.AnchorsOnly), 0);
        EXPECT_EQ(Events.Names, C.Names) << C.Wants << C.AnchorsOnly;
    }
    // Content stays empty unless it is asked for, and also when it is asked for in a read for
    // anchors, the second argument. Only the third read, full and asked, fills it.
    EXPECT_FALSE(ReadPageContents(Page, false).Content);
    EXPECT_FALSE(ReadPageContents(Page, true, {.Content = true}).Content);
    const PageContents Read = ReadPageContents(Page, false, {.Content = true});
    ASSERT_TRUE(Read.Content);
    // The <img> without alt, then the link, to be looked up for a folder.
    ASSERT_EQ(Read.Content->Facts.size(), 2u);
    EXPECT_EQ(Read.Content->Facts[0].Rule, FindingRule::ImgAltMissing);
    // A candidate, not a verdict: no "x" exists beside the page, but reading the page does not
    // look at the file system. Whether the link leads to a folder is settled later.
    EXPECT_EQ(Read.Content->Facts[1].Rule, FindingRule::FolderLinkNoSlash);
    // Ties the fact to its link by number. The <img> has no src and so gives no link, which makes
    // the <a> the first one, number 0.
    EXPECT_EQ(Read.Content->Facts[1].Link, 0u);
}

// The entry page that the icon's finding names: the first of the entries, a folder by its index
// page, and only one that exists by that very name.
TEST(ContentCheck, TheIconIsLookedForOnTheFirstEntryPage) {
    // None of the three pages declares an icon and there is no favicon.ico, so whichever page is
    // taken for the entry is the one that gets named.
    test::TempDir Dir;
    Dir.Write("s/index.html", "<title>home</title>\n");
    Dir.Write("s/start.html", "<title>start</title>\n");
    Dir.Write("s/docs/index.html", "<title>docs</title>\n");
    // Ends in a slash, so page names can be appended directly, both in the expected lines and in
    // the calls of Listed.
    const std::string Root = Dir.Prefix() + "s/";
    // Without entries the site's own index page is taken. "docs/" and "./docs" come down to the
    // same page. An entry that does not exist gives no finding at all, not one for index.html
    // instead; "Start.html" is such an entry, as the file is start.html and case counts.
    const struct {
        std::vector<std::string> Entries;
        std::vector<std::string> Lines;
    } Cases[] = {
        {{}, {Root + "index.html" + test::FaviconMissing}},
        {{"start.html", "index.html"}, {Root + "start.html" + test::FaviconMissing}},
        {{"docs/"}, {Root + "docs/index.html" + test::FaviconMissing}},
        {{"./docs"}, {Root + "docs/index.html" + test::FaviconMissing}},
        {{"Start.html"}, {}},
        {{"gone.html"}, {}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Entries));
        AuditSettings Settings;
        // The only check switched on here, so the lines collected below are the content findings
        // alone.
        Settings.Content = true;
        Settings.Entries = C.Entries;
        SiteAudit Audit(Root, Settings);
        for (const char* Page : {"docs/index.html", "index.html", "start.html"})
            Audit.Listed(Root + Page);
        test::RecordingView Out;
        Audit.Finish(Out);
        EXPECT_EQ(Out.Lines, C.Lines);
    }
}

} // namespace
} // namespace tamrisk
