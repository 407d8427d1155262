/*
 * Checks what the orphan check reports about small sites built in temporary folders, along with
 * the style sheet reader and the path table. The cases in the tables go through ExpectCases, which
 * has RunCase write the files, run the command line and work out the expected lines from the
 * listing of that same run. Tests that need exact stderr, several runs or another report call
 * RunIn themselves. The CssReferences and PathTable tests at the end call the code directly,
 * without a site or a run.
 */
#include "CliRun.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "audit/CssReferences.h"
#include "audit/PathTable.h"
#include "cli/StreamView.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tamrisk {
namespace {

using test::RunIn;
using test::SplitLines;

// Unreferenced means that no other file refers to this one; Unreachable means that something does,
// but no chain of links from an entry leads there. Two pages that only link each other are
// Unreachable, while a page that links out and is linked from nowhere is Unreferenced.
enum class Kind { Unreferenced, Unreachable };

// A small site: its files below "s/", and what the orphan check says of it.
struct SiteCase {
    // Used for the failure trace alone; it never reaches the command line.
    const char* What;
    std::map<std::string, std::string> Files; // below s/
    // These are views, so the text must outlive the run; the cases use string literals.
    std::vector<std::string_view> Options;    // besides --check orphans
    // A file left out of this map must get no finding. Keys have to be spelled as the listing
    // prints the path, less "s/": a key that matches no listed file adds nothing to the expected
    // lines.
    std::map<std::string, Kind> Found;        // below s/
};

// The check lines of a --listing run of the case, and the lines expected, in the listing's order.
struct Seen {
    // Kept whole, so that a caller can check the status and stderr and print the output when a
    // comparison fails.
    test::Outcome Run;
    std::vector<std::string> Lines, Expected;
};

// Walks the output once. Lines before the checks heading name files, and each one that Found knows
// adds an expected line; lines after the heading are the findings themselves. The expected order
// is thus the listing's, whatever order the map keeps. With b.png as Unreferenced, the file line
// of "s/b.png" adds "s/b.png" followed by test::Unreferenced.
Seen RunCase(const SiteCase& C) {
    test::TempDir Dir;
    for (const auto& [Path, Text] : C.Files)
        Dir.Write("s/" + Path, Text);
    // /dev/null serves as an empty check list, so that the findings and the exit status come from
    // the orphan check alone.
    std::vector<std::string_view> Args = {"--checklist", "/dev/null", "--listing", "--check",
                                          "orphans"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    Args.push_back("s/");
    Seen Out{RunIn(Dir.Path(), Args), {}, {}};
    // Turns true once and stays so, which splits the output into file lines and findings.
    bool Checks = false;
    for (const std::string& Line : SplitLines(Out.Run.Out)) {
        // The heading itself goes into neither list.
        if (Line == ChecksHeading) {
            Checks = true;
        } else if (Checks) {
            // Taken unfiltered, so a finding that no case expects makes the two lists differ.
            Out.Lines.push_back(Line);
        } else if (const std::string Path(test::ListedPathOf(Line));
                   Path.starts_with("s/") && C.Found.contains(Path.substr(2))) {
            // Two characters are cut for "s/", which gives the key as Found spells it. The
            // condition above has already made sure that the key exists, so at() cannot throw.
            Out.Expected.push_back(Path + (C.Found.at(Path.substr(2)) == Kind::Unreferenced
                                               ? test::Unreferenced
                                               : test::Unreachable));
        }
    }
    return Out;
}

// Runs every case even after one fails, since EXPECT_* does not leave the function.
void ExpectCases(const std::vector<SiteCase>& Cases) {
    for (const SiteCase& C : Cases) {
        // Lasts until the end of this round of the loop, so both checks below name the case.
        SCOPED_TRACE(C.What);
        const Seen S = RunCase(C);
        // One finding of either kind is enough for status 1; a site without findings must give 0.
        EXPECT_EQ(S.Run.Status, C.Found.empty() ? 0 : 1) << S.Run.Err;
        EXPECT_EQ(S.Lines, S.Expected) << S.Run.Out;
    }
}

// Makes a.html reachable from whichever page holds this text, and nothing else.
const std::string Home = "<a href=\"a.html\">a</a>\n";

// Each rule on a site of its own, with its exact lines in listing order.
TEST(OrphanCheck, EachRuleOnASmallSite) {
    ExpectCases({
        {"files nothing links",
         {{"index.html", Home}, {"a.html", "<p>\n"}, {"b.png", "x"}, {"backup.zip", "x"}},
         {},
         {{"b.png", Kind::Unreferenced}, {"backup.zip", Kind::Unreferenced}}},
        {"pages that only link each other, and a page nothing links",
         {{"index.html", Home},
          {"a.html", "<p>\n"},
          {"island.html", "<a href=\"island2.html\">2</a>\n"},
          {"island2.html", "<a href=\"island.html\">1</a>\n"},
          {"lone.html", "<a href=\"a.html\">a</a>\n"}},
         {},
         {{"island.html", Kind::Unreachable},
          {"island2.html", Kind::Unreachable},
          {"lone.html", Kind::Unreferenced}}},
        {"a file referenced from an unreachable page is referenced",
         {{"index.html", "<p>\n"},
          {"x.html", "<a href=\"y.html\">y</a>\n"},
          {"y.html", "<img src=\"p.png\" alt=\"\"><a href=\"x.html\">x</a>\n"},
          {"p.png", "x"}},
         {},
         {{"x.html", Kind::Unreachable}, {"y.html", Kind::Unreachable}}},
        {"a page that links only itself is referenced by nothing",
         {{"index.html", "<p>\n"},
          {"self.html", "<a href=\"#top\">t</a><a href=\"self.html\">s</a>"}},
         {},
         {{"self.html", Kind::Unreferenced}}},
        {"a doubled slash names the file the file system opens",
         {{"index.html", "<a href=\"d//a.html\">a</a><a href=\"/d/./b.html\">b</a>\n"},
          {"d/a.html", "<p>\n"},
          {"d/b.html", "<p>\n"}},
         {},
         {}},
        {"a reference is case-exact",
         {{"index.html", "<img src=\"Logo.png\" alt=\"\">\n"}, {"logo.png", "x"}},
         {},
         {{"logo.png", Kind::Unreferenced}}},
        {"a folder opens its index page, with or without the slash, under the base",
         {{"index.html", "<base href=\"docs/\"><a href=\"guide/\">g</a><a href=\"ref\">r</a><a "
                         "href=\"x.html?q=1#f\">x</a>\n"},
          {"docs/guide/index.html", "<p>\n"},
          {"docs/ref/index.htm", "<p>\n"},
          {"docs/x.html", "<p>\n"},
          {"docs/ref/other.html", "<p>\n"}},
         {},
         {{"docs/ref/other.html", Kind::Unreferenced}}},
        {"--index-names",
         {{"index.html", "<p>\n"},
          {"home.html", "<a href=\"d/\">d</a>\n"},
          {"d/home.html", "<p>\n"}},
         {"--index-names", "home.html"},
         {{"index.html", Kind::Unreferenced}}},
        {"a site URL names the site",
         {{"index.html",
           "<a href=\"https://e.org/w/a.html\">a</a><a href=\"https://x.org/b.html\">b</a>\n"},
          {"a.html", "<p>\n"},
          {"b.html", "<p>\n"}},
         {"--site-url", "https://e.org/w/"},
         {{"b.html", Kind::Unreferenced}}},
    });
}

// Where the references come from: a srcset's candidates with their descriptors, every <link>, a
// <meta> refresh, the style sheets and the styles of a page.
TEST(OrphanCheck, EveryKindOfReferenceCounts) {
    // Files reported here are the controls: text that looks like a reference but is none, in a CSS
    // comment, a CSS string, a function called myurl or a script. A reference in a style sheet is
    // resolved from the sheet, so ../img/q.png in css/site.css is img/q.png; one in a page's own
    // style is resolved from the page. The escape \73 with the space that ends it is the letter s,
    // which makes e\73 c.png the file esc.png. In a style attribute &quot; has to be decoded
    // before the CSS is read.
    ExpectCases({
        {"srcset candidates with descriptors",
         {{"index.html", "<img srcset=\"a.png 1x, b.png 2x\" src=\"c.png\" alt=\"\">\n"
                         "<picture><source srcset=\"d.webp 480w,e.webp  800w\"></picture>\n"},
          {"a.png", "x"},
          {"b.png", "x"},
          {"c.png", "x"},
          {"d.webp", "x"},
          {"e.webp", "x"},
          {"f.png", "x"}},
         {},
         {{"f.png", Kind::Unreferenced}}},
        {"<link>s of every rel",
         {{"index.html", "<link rel=\"icon\" href=\"i.svg\"><link rel=\"manifest\" href=\"m.json\">"
                         "<link rel=\"preload\" href=\"f.woff2\"><link rel=\"alternate\" "
                         "href=\"feed.xml\"><link rel=\"stylesheet\" href=\"s.css\">\n"},
          {"i.svg", "x"},
          {"m.json", "x"},
          {"f.woff2", "x"},
          {"feed.xml", "x"},
          {"s.css", "p{}"}},
         {},
         {}},
        {"a chain of pages reachable only through <meta> refresh",
         {{"index.html", "<meta http-equiv=\"refresh\" content=\"0; url=one.html\">\n"},
          {"one.html", "<meta http-equiv=\"Refresh\" content=\"5;URL='two.html'\">\n"},
          {"two.html", "<p>\n"}},
         {},
         {}},
        {"url() quoted, unquoted and with ?# suffixes, and @import, in a style sheet",
         {{"index.html", "<link rel=\"stylesheet\" href=\"css/site.css\">\n"},
          {"css/site.css", "@import \"more.css\";\n@import url(print.css) print;\n"
                           "/* url(../img/commented.png) */\n"
                           ".a{background:url( '../img/q.png?v=2' )}\n"
                           ".b{background:URL(../img/u.png?x#y)}\n"
                           ".c{background:url(\"../img/d.png#frag\")}\n"
                           ".d{content:\"url(../img/str.png)\"}\n"
                           ".e{background:myurl(../img/not.png)}\n"
                           ".f{background:url(../img/e\\73 c.png)}\n"},
          {"css/more.css", ".m{background:url(../img/m.png)}\n"},
          {"css/print.css", "p{}\n"},
          {"img/q.png", "x"},
          {"img/u.png", "x"},
          {"img/d.png", "x"},
          {"img/m.png", "x"},
          {"img/esc.png", "x"},
          {"img/commented.png", "x"},
          {"img/str.png", "x"},
          {"img/not.png", "x"}},
         {},
         {{"img/commented.png", Kind::Unreferenced},
          {"img/str.png", Kind::Unreferenced},
          {"img/not.png", Kind::Unreferenced}}},
        {"a <style> element and a style attribute resolve against the page",
         {{"index.html", "<style>\n.x{background:url(img/s.png)}</style>\n"
                         "<style media=\"print\">@import 'p.css';</style>\n"
                         "<div style=\"background-image: url(&quot;img/t.png&quot;)\">t</div>\n"
                         "<script>var u = 'url(img/js.png)';</script>\n"},
          {"img/s.png", "x"},
          {"img/t.png", "x"},
          {"p.css", "p{}"},
          {"img/js.png", "x"}},
         {},
         {{"img/js.png", Kind::Unreferenced}}},
    });
}

// Where reachability starts: the index page, --entry, the root sitemap.xml, and what a server or
// a browser asks for by name.
TEST(OrphanCheck, Entries) {
    // gone.html is reached through 404.html, which shows that such files are starting points and
    // not merely exempt. deep/.htaccess gets no finding, though deep/robots.txt does. Once --entry
    // is given, index.html starts nothing: its link still makes a.html referenced but no longer
    // reachable. In the sitemap, the blanks around a <loc> are dropped, and /b/?x=1&amp;y=2 leads
    // to b/index.html. deep/sitemap.xml is not read, so e.html stays unreferenced. The entity &e;
    // adds nothing to its <loc>, which leaves /c.html, and the cut "/d.ht" names no file.
    ExpectCases({
        {"files asked for by name are entries; the same names below the root are not",
         {{"index.html", "<p>\n"},
          {"favicon.ico", "x"},
          {"apple-touch-icon.png", "x"},
          {"apple-touch-icon-precomposed.png", "x"},
          {"robots.txt", "x"},
          {"sitemap-news.xml", "<urlset/>"},
          {"404.html", "<a href=\"gone.html\">g</a>\n"},
          {"gone.html", "<p>\n"},
          {"CNAME", "x"},
          {".nojekyll", ""},
          {"_headers", "x"},
          {"_redirects", "x"},
          {".htaccess", "x"},
          {"deep/.htaccess", "x"},
          {"deep/index.html", "<p>\n"},
          {".well-known/security.txt", "x"},
          {".well-known/a/b", "x"},
          {"deep/favicon.ico", "x"},
          {"deep/robots.txt", "x"}},
         {},
         {{"deep/index.html", Kind::Unreferenced},
          {"deep/favicon.ico", Kind::Unreferenced},
          {"deep/robots.txt", Kind::Unreferenced}}},
        {"--entry replaces the index page",
         {{"index.html", "<a href=\"a.html\">a</a>\n"},
          {"docs/start.html", "<a href=\"b.html\">b</a>\n"},
          {"docs/b.html", "<p>\n"},
          {"a.html", "<p>\n"},
          {"more/index.html", "<p>\n"}},
         {"--entry", "docs/start.html", "--entry=./more/"},
         {{"a.html", Kind::Unreachable}, {"index.html", Kind::Unreferenced}}},
        {"the root sitemap's <loc>s are references and entries",
         {{"index.html", "<p>\n"},
          {"sitemap.xml",
           "<?xml version=\"1.0\"?>\n<urlset>\n<url><loc> https://e.org/a.html </loc></url>\n"
           "<url><loc>https://e.org/b/?x=1&amp;y=2</loc></url>\n"
           "<url><loc>https://x.org/c.html</loc></url>\n</urlset>\n"},
          {"a.html", "<a href=\"d.html\">d</a>\n"},
          {"b/index.html", "<p>\n"},
          {"c.html", "<a href=\"d.html\">d</a>\n"},
          {"d.html", "<p>\n"},
          {"deep/sitemap.xml", "<urlset><url><loc>https://e.org/e.html</loc></url></urlset>"},
          {"e.html", "<p>\n"}},
         {"--site-url", "https://e.org/"},
         {{"c.html", Kind::Unreferenced},
          {"deep/sitemap.xml", Kind::Unreferenced},
          {"e.html", Kind::Unreferenced}}},
        // Read as XML: a namespace prefix, CDATA, and an entity of a DTD that is never loaded;
        // a file cut short gives what came before the cut.
        {"the sitemap is read as XML, never loading what its DTD names",
         {{"index.html", "<p>\n"},
          {"sitemap.xml",
           "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n"
           "<sm:urlset xmlns:sm=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
           "<sm:url><sm:loc>/a.html</sm:loc></sm:url>\n"
           "<sm:url><sm:loc><![CDATA[/b.html]]></sm:loc></sm:url>\n"
           "<sm:url><sm:loc>&e;/c.html</sm:loc></sm:url>\n"
           "<sm:url><sm:loc>/d.ht"},
          {"a.html", "<p>\n"},
          {"b.html", "<p>\n"},
          {"c.html", "<p>\n"},
          {"d.html", "<p>\n"}},
         {},
         {{"d.html", Kind::Unreferenced}}},
    });
}

// Without --site-url a <loc> URL names nothing, and stderr says so once.
TEST(OrphanCheck, SitemapUrlsWithoutASiteUrlAreToldOnce) {
    // The name is empty because RunCase is called directly and no trace uses it. Two of the three
    // <loc>s are URLs; /c.html is a path, which needs no site URL, so it counts as a reference and
    // is missing from both Found and the number in the warning.
    const SiteCase C{"",
                     {{"index.html", "<p>\n"},
                      {"sitemap.xml", "<urlset><url><loc>https://e.org/a.html</loc></url>"
                                      "<url><loc>https://e.org/b.html</loc></url>"
                                      "<url><loc>/c.html</loc></url></urlset>\n"},
                      {"a.html", "<p>\n"},
                      {"b.html", "<p>\n"},
                      {"c.html", "<p>\n"}},
                     {},
                     {{"a.html", Kind::Unreferenced}, {"b.html", Kind::Unreferenced}}};
    const Seen S = RunCase(C);
    EXPECT_EQ(S.Lines, S.Expected);
    // The whole of stderr is compared, so a second warning, such as one for each URL, would fail
    // here.
    EXPECT_EQ(S.Run.Err, "tamrisk-cli: s/sitemap.xml: warning: 2 <loc>s are URLs, not counted as "
                         "references without --site-url\n"
                         "tamrisk-cli: 2 findings (unreferenced-file 2)\n");
}

// An entry that names no file starts nothing, and stderr says so: unseen, a mistyped entry would
// read as a site whose every page is unreachable.
TEST(OrphanCheck, AnEntryThatNamesNoFileIsTold) {
    // The site has no index.html, so without --entry there is no page to start from.
    test::TempDir Dir;
    Dir.Write("s/a.html", "<a href=\"b.html\">b</a>\n");
    Dir.Write("s/b.html", "<p>\n");
    // The middle case pairs a mistyped entry with a good one: only a.htm may be named, and a.html
    // must still count as a start.
    const struct {
        std::vector<std::string_view> Entries;
        // The exact text stderr begins with; empty where no warning may appear at all.
        std::string Warnings;
    } Cases[] = {
        {{}, "tamrisk-cli: s/: warning: no index page to start from; --entry names the page\n"},
        {{"--entry", "a.htm", "--entry", "a.html"},
         "tamrisk-cli: s/a.htm: warning: no such file to start from\n"},
        {{"--entry", "a.html"}, ""},
    };
    for (const auto& C : Cases) {
        std::vector<std::string_view> Args = {"--checklist", "/dev/null", "--report", "--check",
                                              "orphans"};
        Args.insert(Args.end(), C.Entries.begin(), C.Entries.end());
        Args.push_back("s/");
        const test::Outcome R = RunIn(Dir.Path(), Args);
        // An empty text is a prefix of anything, so for the last case this check holds by itself
        // and the next one does the work.
        EXPECT_TRUE(R.Err.starts_with(C.Warnings)) << R.Err;
        // The search starts just past the expected warnings, so it finds only an extra one; the
        // summary of findings may follow freely.
        EXPECT_EQ(R.Err.find("warning", C.Warnings.size()), std::string::npos) << R.Err;
    }
}

// A file only a script loads goes into the ignore file by a pattern.
TEST(OrphanCheck, TheIgnoreFileTakesAFolderOfFiles) {
    // app.js is referenced by the page, but its import() is not followed, so both files below
    // lazy/ are reported along with other.js: three findings.
    test::TempDir Dir;
    Dir.Write("s/index.html", "<script src=\"assets/js/app.js\"></script>\n");
    Dir.Write("s/assets/js/app.js", "import('./lazy/a.js')");
    Dir.Write("s/assets/js/lazy/a.js", "x");
    Dir.Write("s/assets/js/lazy/deeper/b.js", "x");
    Dir.Write("s/assets/js/other.js", "x");
    const std::vector<std::string_view> Args = {"--checklist", "/dev/null", "--report",
                                                "--check",     "orphans",   "s/"};
    // The run before the ignore file exists, kept to show that ignoring does not change what is
    // printed.
    test::Outcome R = RunIn(Dir.Path(), Args);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "tamrisk-cli: 3 findings (unreferenced-file 3)\n");
    // The pattern is written from the site folder, without "s/", and its * also crosses a slash:
    // it takes lazy/a.js and lazy/deeper/b.js, which makes the two ignored findings.
    Dir.Write(".tamriskignore", "unreferenced-file assets/js/lazy/*\n");
    // The object needs a name: an unnamed one would be destroyed at the end of this statement,
    // before the run below.
    const test::CurrentFolder Here(Dir.Path());
    const test::Outcome Ignored = RunIn(Dir.Path(), Args);
    // other.js lies outside the pattern, so one finding still counts and the status stays 1.
    EXPECT_EQ(Ignored.Status, 1);
    EXPECT_EQ(Ignored.Out, R.Out); // still printed
    EXPECT_EQ(Ignored.Err, "tamrisk-cli: 1 finding (unreferenced-file 1); 2 ignored\n");
    // Sorted, so that this test does not depend on the order of the report; the expected lines
    // below are therefore written in sorted order, heading first.
    std::vector<std::string> Lines = SplitLines(R.Out);
    std::sort(Lines.begin(), Lines.end());
    EXPECT_EQ(Lines, (std::vector<std::string>{
                         std::string(ChecksHeading),
                         "s/assets/js/lazy/a.js" + test::Unreferenced,
                         "s/assets/js/lazy/deeper/b.js" + test::Unreferenced,
                         "s/assets/js/other.js" + test::Unreferenced,
                     }));
}

// With links, a <meta> refresh target is checked as a local link, and the orphan findings come
// after the link findings.
TEST(OrphanCheck, FollowsTheLinkFindings) {
    test::TempDir Dir;
    Dir.Write("s/index.html", "<p>\n<meta http-equiv=\"refresh\" content=\"0;url=gone.html\">\n");
    Dir.Write("s/old.png", "x");
    // "orphans" is named first here on purpose for the check below: the order of the findings does
    // not follow the order in the option.
    const test::Outcome R = RunIn(
        Dir.Path(), {"--checklist", "/dev/null", "--report", "--check", "orphans,links", "s/"});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, std::string(ChecksHeading) + "\n" +
                         "s/index.html:2 - Ссылка на несуществующий файл: gone.html\n" +
                         "s/old.png" + test::Unreferenced + "\n");
}

TEST(OrphanCheck, UsageErrors) {
    // The path a/../../b.html goes into a, back to the site folder and then above it, so a path
    // that begins harmlessly is refused all the same. The first case has a good path but lacks the
    // check that would use it.
    const struct {
        std::vector<std::string_view> Args;
        std::string Error;
    } Cases[] = {
        {{"--entry", "a.html", "s/"}, "--entry needs --check orphans or content"},
        {{"--check", "orphans", "--entry", "/abs.html", "s/"},
         "--entry takes a path below the site folder, not \"/abs.html\""},
        {{"--check", "orphans", "--entry", "a/../../b.html", "s/"},
         "--entry takes a path below the site folder, not \"a/../../b.html\""},
    };
    test::TempDir Dir;
    // The site folder exists, so a missing folder cannot be what ends the run.
    Dir.MakeFolder("s");
    for (const auto& C : Cases) {
        const test::Outcome R = RunIn(Dir.Path(), C.Args);
        EXPECT_EQ(R.Status, 64) << C.Error;
        // Only the first line of stderr is compared; what follows the message is left open.
        EXPECT_TRUE(R.Err.starts_with("tamrisk-cli: " + C.Error + "\n")) << R.Err;
    }
}

// A page a check cannot read is a finding of its own, whichever check reads it: what it references
// and links to is not known, so the run never passes for having checked it.
TEST(PageChecks, APageTheyCannotReadIsAFinding) {
    // p.html holds the only reference to q.png and the only external link, so everything the two
    // checks could learn from the site depends on reading it.
    test::TempDir Dir;
    Dir.Write("s/index.html", "<a href=\"p.html\">p</a>\n");
    Dir.Write("s/p.html", "<img src=\"q.png\"><a href=\"http://127.0.0.1:9/\">x</a>\n");
    Dir.Write("s/q.png", "PNG");
    // Takes the right to read from the owner too. It is asserted because the rest means nothing if
    // the page stays readable.
    ASSERT_EQ(::chmod((Dir.Prefix() + "s/p.html").c_str(), 0), 0);
    const std::string Denied = "s/p.html - Страница не прочитана: File access denied";
    // For the orphan check, q.png becomes unreferenced because its one reference cannot be seen.
    // For the external check, the link in the page is unknown, so the unread page is the sole
    // finding.
    const struct {
        std::string_view Check;
        std::vector<std::string> Lines; // under the heading
    } Cases[] = {
        {"orphans", {Denied, "s/q.png" + test::Unreferenced}},
        {"external", {Denied}},
    };
    // Root reads a file whatever its mode, so the run has to be made without privileges for mode 0
    // to count.
    test::RunUnprivileged(Dir, [&] {
        for (const auto& C : Cases) {
            const test::Outcome R = RunIn(
                Dir.Path(), {"--checklist", "/dev/null", "--report", "--check", C.Check, "s/"});
            EXPECT_EQ(R.Status, 1) << C.Check;
            std::vector<std::string> Lines = SplitLines(R.Out);
            // Drops what comes before the heading but keeps the heading. If there is none, find()
            // returns the end, everything is erased and the comparison below fails.
            Lines.erase(Lines.begin(), std::find(Lines.begin(), Lines.end(), ChecksHeading));
            std::vector<std::string> Expected = {std::string(ChecksHeading)};
            Expected.insert(Expected.end(), C.Lines.begin(), C.Lines.end());
            EXPECT_EQ(Lines, Expected) << C.Check << R.Out;
        }
    });
}

// The addresses come back in the order of the text and with ?query and #fragment still on them.
// Escapes are resolved: \72 with its closing space is the letter r, so \72 x.png gives rx.png. An
// empty url() gives nothing, while a url( that the end of the text cuts off still gives its
// address.
TEST(CssReferences, WhatAStyleSheetLoads) {
    const struct {
        std::string_view Css;
        std::vector<std::string> Urls;
    } Cases[] = {
        {"a{b:url(x.png)}", {"x.png"}},
        {"a{b:url( \"x y.png\" )}", {"x y.png"}},
        {"a{b:url('x.png?v=1#f')}", {"x.png?v=1#f"}},
        {"a{b:UrL(x.png)}", {"x.png"}},
        {"@import \"a.css\";@import 'b.css' screen;@import url(c.css);",
         {"a.css", "b.css", "c.css"}},
        {"@IMPORT \"a.css\";", {"a.css"}},
        {"/* url(no.png) */a{b:url(yes.png)}", {"yes.png"}},
        {"a{content:\"url(no.png)\"}", {}},
        {"a{content:'it\\'s url(no.png)'}", {}},
        {"a{b:myurl(no.png)}", {}},
        {"a{b:url(a\\(b\\).png)}", {"a(b).png"}},
        {"a{b:url(\\72 x.png)}", {"rx.png"}},
        {"a{b:url()}", {}},
        {"a{b:url(\"\")}", {}},
        {"a{b:url(x.png", {"x.png"}},
        {"@importx \"no.css\";", {}},
        {"a{b:image-set(url(a.png) 1x, url(b.png) 2x)}", {"a.png", "b.png"}},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(CssReferences(C.Css), C.Urls) << C.Css;
}

// Numbers are handed out from 0 in the order of the first Add, and must stay the same however far
// the table grows.
TEST(PathTable, NumbersEachPathOnceThroughGrowth) {
    PathTable Table;
    EXPECT_EQ(Table.Find("a"), PathTable::None);
    std::vector<std::string> Paths;
    Paths.reserve(1000);
    // The names come in mixed order, 0, 919, 838 and so on, so a number cannot match merely
    // because the paths were sorted.
    for (int I = 0; I < 1000; ++I) // a permutation: 7919 is prime to 1000
        Paths.push_back("dir/" + std::to_string(I * 7919 % 1000) + ".html");
    for (std::size_t I = 0; I < Paths.size(); ++I)
        EXPECT_EQ(Table.Add(Paths[I]), I);
    // The empty path is a path like any other: it takes the next number after 0 to 999.
    EXPECT_EQ(Table.Add(""), 1000u);
    // Adding a known path again returns its old number, and Find and At must agree with it in both
    // directions.
    for (std::size_t I = 0; I < Paths.size(); ++I) {
        EXPECT_EQ(Table.Add(Paths[I]), I);
        EXPECT_EQ(Table.Find(Paths[I]), I);
        EXPECT_EQ(Table.At(static_cast<std::uint32_t>(I)), Paths[I]);
    }
    EXPECT_EQ(Table.Find(""), 1000u);
    // This is the beginning of dir/1.html, which is in the table, so a match on part of a path
    // would show here.
    EXPECT_EQ(Table.Find("dir/1.htm"), PathTable::None);
    // The thousand paths and the empty one; the second round of Add and the failed Find have added
    // nothing.
    EXPECT_EQ(Table.Size(), 1001u);
}

} // namespace
} // namespace tamrisk
