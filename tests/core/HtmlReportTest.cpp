#include "CliRun.h"
#include "TestUtil.h"
#include "cli/Encoding.h"
#include "cli/SiteWeight.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamrisk {
namespace {

using test::Outcome;
using test::ReadFile;
using test::RunCli;
using test::SplitLines;
using test::ToolMissing;

std::size_t Occurrences(const std::string& Text, std::string_view Part) {
    std::size_t Count = 0;
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
        ++Count;
    return Count;
}

// The findings' lines of a jsonl run: what each report must show.
std::vector<std::string> FindingLines(const std::string& JsonLines) {
    std::vector<std::string> Lines;
    for (const auto& Object : test::JsonLines(JsonLines))
        if (Object["type"] == "finding")
            Lines.push_back(Object["text"]);
    return Lines;
}

// Text as a DOM serializer gives it back: only "&", "<", ">" and U+00A0 as references.
std::string AsSerialized(std::string_view Text) {
    std::string Out;
    for (const char C : Utf8Replaced(Text)) {
        if (C == '&')
            Out.append("&amp;");
        else if (C == '<')
            Out.append("&lt;");
        else if (C == '>')
            Out.append("&gt;");
        else
            Out.push_back(C);
    }
    return Out;
}

// A site whose names and sources hold every byte HTML must take care of, and one rule with more
// findings than a report shows.
class HtmlReport : public ::testing::Test {
protected:
    void SetUp() override {
        Dir.Write("site/<b>&\"'x\xff.htm",
                  "<p>a&b \"q\" 'r'</p>\n<script>alert(1)</script>\n<tr>\n"
                  "bad \xfe\xff byte <img src=x onerror=alert(2)>\n</p>\n" +
                      std::string(400, 'w') + "\n<frame>\nlast\n");
        std::string Many;
        for (int I = 0; I < 1005; ++I)
            Many.append("<frame>\n");
        Dir.Write("site/many.htm", Many);
        Dir.Write("site/Upper.htm", "");
        Dir.Write("list.txt", "<b>&\"'x\xff.htm\nmany.htm\nnone<&>.htm\n");
        Dir.Write("ignore.txt", "capital-letter Upper.htm\n");
    }

    Outcome Report(std::vector<std::string> More = {}) {
        std::vector<std::string> Args{"--checklist", "list.txt", "--ignore-file",
                                      "ignore.txt",  "--format", "html=" + Dir.Prefix() + "r.html"};
        Args.insert(Args.end(), More.begin(), More.end());
        Args.push_back("site/");
        return RunCli(Dir.Path(), Args, [] { ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1); });
    }

    test::TempDir Dir;
};

TEST_F(HtmlReport, NamesAndSourcesAreEscapedNeverMarkup) {
    const Outcome R = Report();
    EXPECT_EQ(R.Status, 1) << R.Err;
    const std::string Html = ReadFile(Dir.Prefix() + "r.html");
    EXPECT_TRUE(IsValidUtf8(Html));
    // The only tags are the report's own.
    for (const std::string_view Never :
         {"<b>", "<script", "<img", "onerror=alert(2)>", "none<&>", "\"q\"", "'r'"})
        EXPECT_EQ(Html.find(Never), std::string::npos) << Never;
    for (const std::string_view Shown :
         {"site/&lt;b&gt;&amp;&quot;&#39;x\xEF\xBF\xBD.htm",
          "&lt;script&gt;alert(1)&lt;/script&gt;",
          "bad \xEF\xBF\xBD\xEF\xBF\xBD byte &lt;img src=x onerror=alert(2)&gt;",
          "none&lt;&amp;&gt;.htm", "a&amp;b &quot;q&quot; &#39;r&#39;"})
        EXPECT_NE(Html.find(Shown), std::string::npos) << Shown;
    // The long line is cut at 300 characters.
    EXPECT_NE(Html.find(std::string(300, 'w') + "…"), std::string::npos);
    EXPECT_EQ(Html.find(std::string(301, 'w')), std::string::npos);
    EXPECT_NE(Html.find("<time datetime=\"2023-11-14T22:13:20Z\">"), std::string::npos);
    EXPECT_NE(Html.find("Найдены ошибки"), std::string::npos);
}

TEST_F(HtmlReport, AtMostAThousandOfARuleAndEveryTotal) {
    Report();
    const std::string Html = ReadFile(Dir.Prefix() + "r.html");
    // 1005 frames of many.htm and one of the odd page: the first thousand in output order.
    EXPECT_NE(Html.find("<a href=\"#rule-frame\">frame</a></td><td class=\"n\">1006</td><td>"
                        "показаны первые 1000</td>"),
              std::string::npos);
    const std::size_t Many = Html.find("<summary>site/many.htm");
    ASSERT_NE(Many, std::string::npos);
    const std::size_t End = Html.find("</details>\n</details>", Many);
    EXPECT_EQ(Occurrences(Html.substr(Many, End - Many), "<div class=\"finding\">"), 999u);
    EXPECT_EQ(Occurrences(Html, "показаны первые"), 1u) << "only the rule over the cap says so";
}

TEST_F(HtmlReport, IgnoredAndKnownAreMarkedAndCanBeHidden) {
    // A baseline of the run knows every finding; the ignored one stays ignored.
    ASSERT_EQ(
        RunCli(Dir.Path(), {"--checklist", "list.txt", "--format", "jsonl=base.jsonl", "site/"})
            .Status,
        1);
    const Outcome R = Report({"--baseline", "base.jsonl"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    const std::string Html = ReadFile(Dir.Prefix() + "r.html");
    EXPECT_NE(Html.find("Проверка пройдена"), std::string::npos);
    EXPECT_NE(Html.find("site/Upper.htm - 0 байт - Используеться большой символ <span "
                        "class=\"mark\">(игнорируется)</span>"),
              std::string::npos);
    EXPECT_EQ(Occurrences(Html, "(игнорируется)"), 1u);
    // Every finding shown is marked, the one ignored and the rest known.
    EXPECT_EQ(Occurrences(Html, "<div class=\"finding\">"), 0u);
    EXPECT_EQ(Occurrences(Html, "(известна)") + 1,
              Occurrences(Html, "<div class=\"finding marked\">"));
    EXPECT_GT(Occurrences(Html, "(известна)"), 1000u);
    EXPECT_NE(Html.find("<input type=\"checkbox\" id=\"hide\">"), std::string::npos);
    EXPECT_NE(Html.find("#hide:checked~main .marked{display:none}"), std::string::npos);
}

TEST_F(HtmlReport, AnIoErrorEndsItInWords) {
    Dir.MakeFolder("site/sub");
    Dir.Write("list.txt", "many.htm\nsub\n");
    const Outcome R = Report({"--report"});
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err, "tamrisk-cli: site/sub: File access denied.\n");
    const std::string Html = ReadFile(Dir.Prefix() + "r.html");
    EXPECT_NE(Html.find("Проверка прервана: site/sub: File access denied.</p>"), std::string::npos);
    EXPECT_TRUE(Html.ends_with("</html>\n"));
}

// A check list from a pipe is not read again for the source of a missing page: that would wait
// for ever.
TEST_F(HtmlReport, APipedCheckListIsNotReadAgain) {
    const std::string Fifo = Dir.Prefix() + "pipe.txt";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const pid_t Pid = test::StartCli(
        Dir.Path(), {"--checklist", "pipe.txt", "--format", "html=r.html", "--report", "site/"}, 2,
        2);
    const int Writer = ::open(Fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::write(Writer, "gone.htm\n", 9), 9);
    ::close(Writer);
    EXPECT_EQ(test::WaitForExit(Pid), 1);
    const std::string Html = ReadFile(Dir.Prefix() + "r.html");
    EXPECT_NE(Html.find("site/gone.htm - "), std::string::npos);
    EXPECT_EQ(Html.find("<pre>"), std::string::npos);
}

TEST_F(HtmlReport, TidyFindsNoErrorAndItsOwnLinksHold) {
    if (ToolMissing("/usr/bin/tidy"))
        GTEST_SKIP() << "tidy is missing";
    test::TempDir Alone;
    for (const bool Demo : {false, true}) {
        const std::string File = Alone.Prefix() + "index.html";
        if (Demo) {
            ASSERT_EQ(RunCli(TAMRISK_EXAMPLES,
                             {"--check", "names,links", "--format", "html=" + File, "site/"})
                          .Status,
                      1);
        } else {
            Report();
            std::filesystem::copy_file(Dir.Prefix() + "r.html", File,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        const Outcome Tidy = test::RunProgram("/usr/bin/tidy", {"-e", "-q", File});
        EXPECT_EQ(Tidy.Status, 0) << Tidy.Out; // 1 for warnings, 2 for errors
        // The report is its own entry page: its icon and its links to its sections resolve.
        const Outcome Links =
            RunCli(Alone.Path(), {"--checklist", "/dev/null", "--check", "links", "./"});
        EXPECT_EQ(Links.Status, 0) << Links.Out << Links.Err;
    }
}

TEST(SiteWeight, KindsByExtensionInAnyCase) {
    const std::pair<std::string_view, FileKind> Cases[] = {
        {"a/index.HTML", FileKind::Page},     {"x.htm", FileKind::Page},
        {"i/p.PNG", FileKind::Image},         {"s.min.js", FileKind::Script},
        {"c.css", FileKind::Style},           {"f.woff2", FileKind::Font},
        {"v.webm", FileKind::Media},          {"README", FileKind::Other},
        {"d.x/noext", FileKind::Other},       {"t.tar.gz", FileKind::Other},
        {"long.javascript", FileKind::Other},
    };
    for (const auto& [Name, Kind] : Cases)
        EXPECT_EQ(KindOfFile(Name), Kind) << Name;
}

// Fifty thousand folders draw as a few thousand rectangles at most; the largest files are the
// twenty largest, largest first; names are text.
TEST(SiteWeight, ThousandsOfFoldersStayAFewThousandRectangles) {
    SiteWeight Weight;
    std::vector<std::string> Paths;
    for (int Top = 0; Top < 50; ++Top)
        for (int Sub = 0; Sub < 1000; ++Sub) {
            const std::string Folder = "t" + std::to_string(Top) + "/s" + std::to_string(Sub) + "/";
            Weight.Add(Folder + "a.html", 1000 + Sub);
            Weight.Add(Folder + "b.png", 5000);
            Weight.Add(Folder + "c", -1); // no size: not weighed
        }
    for (int I = 1; I <= 25; ++I)
        Weight.Add("big/<f&" + std::to_string(I) + "\xff.bin", 1000000 * I);
    std::string Html;
    Weight.AppendSection(Html);
    const std::size_t Rectangles = Occurrences(Html, "<rect ");
    EXPECT_LE(Rectangles, SiteWeight::MostRectangles);
    EXPECT_GT(Rectangles, 50u); // the top folders at least, each opened
    EXPECT_EQ(Html.find("width=\"-"), std::string::npos);
    EXPECT_EQ(Html.find("<f&"), std::string::npos);
    EXPECT_NE(Html.find("<title>big/ (прочее) — "), std::string::npos);
    EXPECT_NE(Html.find("поменьше"), std::string::npos) << "the smallest merged into one";
    const std::size_t Table = Html.find("<h2>Самые большие файлы</h2>");
    ASSERT_NE(Table, std::string::npos);
    const std::string Largest = Html.substr(Table);
    EXPECT_EQ(Occurrences(Largest, "<tr>"), 20u);
    EXPECT_LT(Largest.find("&lt;f&amp;25\xEF\xBF\xBD.bin"), Largest.find("&lt;f&amp;24"));
    EXPECT_EQ(Largest.find("&lt;f&amp;5\xEF"), std::string::npos);
    EXPECT_NE(Largest.find("<td class=\"n\">23,8 МБ</td>"), std::string::npos); // 25,000,000
}

// A port that nothing should connect to, as the browser's proxy: every request it made
// would come here.
class Listener {
public:
    Listener() {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in At{};
        At.sin_family = AF_INET;
        At.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&At), sizeof At);
        ::listen(Fd, 16);
        socklen_t Size = sizeof At;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&At), &Size);
        Port = ntohs(At.sin_port);
    }
    ~Listener() { ::close(Fd); }
    // The start of each request that came.
    std::vector<std::string> Requests() const {
        std::vector<std::string> Lines;
        for (int Got; (Got = ::accept(Fd, nullptr, nullptr)) >= 0;) {
            char Head[512];
            const ssize_t Count = ::recv(Got, Head, sizeof Head, MSG_DONTWAIT);
            ::close(Got);
            if (Count > 0) // a connection made ahead and never used asks for nothing
                Lines.push_back(std::string(Head, static_cast<std::size_t>(Count)).substr(0, 200));
        }
        return Lines;
    }
    int Fd = -1;
    int Port = 0;
};

// Opens the report of a run in Folder with Args in headless Chromium: its DOM holds the text of
// every finding, the page asks for nothing from elsewhere, and its first screen is kept in the
// test's output folder as NAME-first-screen.png. The run's findings, for the caller to count.
std::vector<std::string> CheckInBrowser(const std::string& Name,
                                        const std::filesystem::path& Folder,
                                        std::vector<std::string> Args) {
    const std::filesystem::path Kept = TAMRISK_TEST_OUTPUT;
    std::filesystem::create_directories(Kept);
    const std::string File = (Kept / (Name + ".html")).string();
    std::vector<std::string> Jsonl = Args;
    Jsonl.insert(Jsonl.end() - 1, {"--format", "jsonl"});
    const Outcome Text = RunCli(Folder, Jsonl);
    Args.insert(Args.end() - 1, {"--format", "html=" + File});
    EXPECT_EQ(RunCli(Folder, Args).Status, Text.Status);
    const Listener Proxy;
    std::vector<std::string> Browser{"--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--user-data-dir=" + (Kept / (Name + "-profile")).string(),
                                     "--proxy-server=127.0.0.1:" + std::to_string(Proxy.Port),
                                     "--proxy-bypass-list=<-loopback>",
                                     "--window-size=1280,900"};
    if (::geteuid() == 0)
        Browser.push_back("--no-sandbox");
    std::vector<std::string> Dump = Browser;
    Dump.insert(Dump.end(), {"--dump-dom", "file://" + File});
    const Outcome Dom = test::RunProgram(TAMRISK_CHROMIUM, Dump);
    EXPECT_EQ(Dom.Status, 0) << Dom.Out;
    const std::vector<std::string> Lines = FindingLines(Text.Out);
    for (const std::string& Line : Lines)
        EXPECT_NE(Dom.Out.find(AsSerialized(Line)), std::string::npos) << Name << ": " << Line;
    std::vector<std::string> Shot = Browser;
    const std::filesystem::path Screen = Kept / (Name + "-first-screen.png");
    Shot.insert(Shot.end(), {"--screenshot=" + Screen.string(), "file://" + File});
    EXPECT_EQ(test::RunProgram(TAMRISK_CHROMIUM, Shot).Status, 0);
    EXPECT_TRUE(std::filesystem::exists(Screen));
    // The browser asks its own services for the time and for updates, whatever it shows; the
    // page holds no address to ask for anything else.
    for (const std::string& Request : Proxy.Requests()) {
        const bool Own = Request.find(".google.com") != std::string::npos ||
                         Request.find(".googleapis.com") != std::string::npos ||
                         Request.find(".gvt1.com") != std::string::npos ||
                         Request.find(".gstatic.com") != std::string::npos;
        EXPECT_TRUE(Own) << Name << ": " << Request;
    }
    for (const std::string_view Address : {"src=", "url(", "http:", "https:", "//"})
        EXPECT_EQ(ReadFile(File).find(Address), std::string::npos) << Name << ": " << Address;
    std::filesystem::remove_all(Kept / (Name + "-profile"));
    return Lines;
}

TEST(HtmlReportInABrowser, TheDemoSite) {
    if (ToolMissing(TAMRISK_CHROMIUM))
        GTEST_SKIP() << "chromium is missing";
    EXPECT_EQ(CheckInBrowser("demo", TAMRISK_EXAMPLES, {"--check", "names,links", "site/"}).size(),
              9u); // the demo's nine findings
}

// A site with a finding of every rule that a run as root meets (an unreadable folder or page
// and a size that cannot be read need a file system that refuses).
TEST(HtmlReportInABrowser, EveryRule) {
    if (ToolMissing(TAMRISK_CHROMIUM))
        GTEST_SKIP() << "chromium is missing";
    test::TempDir Dir;
    Dir.Write("site/index.htm", "<p>a</p></p>\n</tr>\n<tr>\n<frame>\n<a href=\"nope.htm\">x</a>\n"
                                "<a href=\"#nowhere\">y</a>\n<a href=\"Other.htm\">z</a>\n"
                                "<table>\n<tr><td>one</td>\n</table>\n");
    Dir.Write("site/other.htm", "<html>\n<body>\n</body>\n</html>\n<p>\n");
    Dir.Write("site/Upper.htm", "");
    Dir.Write("site/case.htm", "");
    Dir.Write("site/CASE.htm", "");
    Dir.Write("site/e\xcc\x81.htm", "");
    Dir.Write("list.txt", "index.htm\nother.htm\nupper.htm\nmissing.htm\n");
    const std::vector<std::string> Lines = CheckInBrowser(
        "every-rule", Dir.Path(), {"--checklist", "list.txt", "--check", "names,links", "site/"});
    EXPECT_GE(Lines.size(), 12u);
    const std::string Html = ReadFile(std::string(TAMRISK_TEST_OUTPUT) + "/every-rule.html");
    for (const std::string_view Rule :
         {"missing-page", "tag-misuse", "closed-unopened", "left-open", "frame", "capital-letter",
          "case-collision", "not-nfc", "page-case-mismatch", "broken-link", "link-case-mismatch",
          "broken-fragment"})
        EXPECT_NE(Html.find("<a href=\"#rule-" + std::string(Rule) + "\">"), std::string::npos)
            << Rule;
}

} // namespace
} // namespace tamrisk
