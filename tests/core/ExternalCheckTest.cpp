// --check external end to end: tamrisk-cli against the loopback test server.
#include "CliRun.h"
#include "ReportTexts.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "cli/StreamView.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <unistd.h>

namespace tamrisk {
namespace {

using test::RunIn;
using test::SplitLines;

// The lines after the checks' heading.
std::vector<std::string> CheckLines(const std::string& Out) {
    const std::vector<std::string> Lines = SplitLines(Out);
    // The heading has to be a whole line of the output, equal to ChecksHeading.
    const auto At = std::find(Lines.begin(), Lines.end(), ChecksHeading);
    // No heading gives an empty list, the same as no findings. A run that failed early looks alike
    // here, so the tests compare the exit status as well.
    if (At == Lines.end())
        return {};
    std::vector<std::string> Found(At + 1, Lines.end());
    return Found;
}

// Requests by "METHOD PATH".
std::map<std::string, int> Counted(const std::vector<test::ServedRequest>& Requests) {
    // A request that was never made has no entry: at() throws for it, and the tests ask contains()
    // where they expect none.
    std::map<std::string, int> Count;
    for (const test::ServedRequest& Each : Requests)
        ++Count[Each.Method + " " + Each.Path];
    return Count;
}

// A server and a two-page site whose links point at it. Server is declared before Dir and is
// running when the constructor body asks it for URLs, as these carry its port. Tests that need
// other links write over site/a.htm and site/b.htm, with an empty b.htm where one page is enough.
struct LinkSite {
    test::TestServer Server;
    test::TempDir Dir;
    std::string U(std::string_view Path) const { return Server.Url(Path); }
    LinkSite() {
        Dir.Write("site/a.htm", "<html><head>\n"
                                "<link rel=\"preconnect\" href=\"" +
                                    U("/status/500") +
                                    "\">\n"
                                    "<meta http-equiv=\"refresh\" content=\"5; url=" +
                                    U("/status/410") +
                                    "\">\n"
                                    "</head><body>\n"
                                    "<a href=\"" +
                                    U("/status/404") +
                                    "\">x</a> <a href=\"mailto:a@b\">m</a>\n"
                                    "<a href=\"" +
                                    U("/page.html#top") +
                                    "\">ok</a>\n"
                                    "<a href=\"" +
                                    U("/page.html#nope") +
                                    "\">no anchor</a>\n"
                                    "<img src=\"" +
                                    U("/chain/2") + "\"> <a href=\"" + U("/status/403") +
                                    "\">b</a>\n"
                                    "<a href=\"b.htm\">local</a> <a href=\"" +
                                    U("/forbidhead") +
                                    "\">g</a>\n"
                                    "</body></html>\n");
        // The same dead URL as on the first page, so that one answer has to serve two findings.
        Dir.Write("site/b.htm", "<a href=\"" + U("/status/404") + "\">again</a>\n");
    }
};

TEST(ExternalCheck, FindingsInPageAndLinkOrderEachUrlAskedOnce) {
    LinkSite Site;
    const std::string Port = std::to_string(Site.Server.Port());
    // No retries, so that the request counts below are exact. The path is given relative to the
    // working folder, which is why the findings begin with "site/".
    const auto R = RunIn(Site.Dir.Path(), {"--checklist", "/dev/null", "--check", "external",
                                           "--retries", "0", "--timeout", "5", "site/"});
    EXPECT_EQ(R.Status, 1) << R.Err;
    const std::string Base = "http://127.0.0.1:" + Port;
    EXPECT_EQ(CheckLines(R.Out),
              (std::vector<std::string>{
                  "site/a.htm:3" + test::ExternalBroken + Base + "/status/410 (HTTP 410)",
                  "site/a.htm:5" + test::ExternalBroken + Base + "/status/404 (HTTP 404)",
                  "site/a.htm:7" + test::ExternalFragment + Base + "/page.html#nope",
                  "site/a.htm:8" + test::ExternalMoved + Base + "/chain/2 -> " + Base + "/chain/0",
                  "site/a.htm:8" + test::ExternalBlocked + Base + "/status/403 (HTTP 403)",
                  "site/b.htm:1" + test::ExternalBroken + Base + "/status/404 (HTTP 404)",
              }))
        << R.Out;
    const std::map<std::string, int> Asked = Counted(Site.Server.Requests());
    // HEAD, then GET once for a failure: the same for both pages' link to it.
    EXPECT_EQ(Asked.at("HEAD /status/404"), 1);
    // A failed HEAD is confirmed by GET before the link is called broken, as some servers refuse
    // HEAD alone.
    EXPECT_EQ(Asked.at("GET /status/404"), 1);
    EXPECT_EQ(Asked.at("GET /page.html"), 1); // one GET for both fragments
    // A link with a fragment needs the body to look for the id, so it is asked by GET from the
    // start and a HEAD would be wasted.
    EXPECT_FALSE(Asked.contains("HEAD /page.html"));
    EXPECT_EQ(Asked.at("GET /forbidhead"), 1); // a 403 on HEAD answered by GET: no finding
    EXPECT_FALSE(Asked.contains("HEAD /status/500")) << "a preconnect names only an origin";
    EXPECT_FALSE(Asked.contains("GET /status/500"));
}

TEST(ExternalCheck, WithoutTheCheckNoConnectionIsMade) {
    LinkSite Site;
    // The site is full of dead external links, so a status of 0 already shows that they were not
    // looked at; the request log at the end confirms it.
    for (const char* Checks : {"names", "links", "names,links"}) {
        const auto R = RunIn(Site.Dir.Path(), {"--checklist", "/dev/null", "--check", Checks,
                                               "--timeout", "5", "site/"});
        EXPECT_EQ(R.Status, 0) << Checks << R.Out << R.Err;
    }
    // Without --check the default set of checks must leave the network alone too.
    EXPECT_EQ(RunIn(Site.Dir.Path(), {"--checklist", "/dev/null", "site/"}).Status, 0);
    EXPECT_TRUE(Site.Server.Requests().empty());
}

// libcurl is opened only by a run that needs it: where it cannot be opened (an empty file in its
// place, in a mount namespace of the program's own) only the external check fails, and says why.
TEST(ExternalCheck, LibcurlIsOpenedOnlyForTheCheck) {
    test::TempDir Dir;
    Dir.Write("site/a.htm", "<a href=\"http://127.0.0.1:9/\">x</a>\n");
    const auto Run = [&](const std::string& Checks) {
        // awk takes the path of the first libcurl.so.4 in the loader's cache, and readlink follows
        // its links so that the mount covers the real file. The steps are joined by &&: if the
        // mount is refused, the program does not start and the status expected below is not met.
        const std::string Script =
            "lib=$(ldconfig -p | awk '/libcurl\\.so\\.4 /{print $NF; "
            "exit}')"
            " && mount --bind /dev/null \"$(readlink -f \"$lib\")\" && cd \"$1\" && exec \"$2\""
            " --checklist /dev/null --check " +
            Checks + " site/";
        // The "sh" after the script becomes $0, so the folder is $1 and the program $2. With -m
        // the mount stays in this process's own namespace and the system's libcurl is untouched;
        // making such a namespace needs privileges.
        return test::RunProgram("/usr/bin/unshare",
                                {"-m", "sh", "-c", Script, "sh", Dir.Path().string(), TAMRISK_CLI});
    };
    // The same broken library is in place for both runs, so this one passing shows that the local
    // checks do not load it.
    const auto Local = Run("names,links");
    EXPECT_EQ(Local.Status, 0) << Local.Out;
    const auto External = Run("external");
    // Status 2 sets this failure apart from the 1 that findings give. The message must name the
    // library, so that the user can tell what could not be opened.
    EXPECT_EQ(External.Status, 2) << External.Out;
    EXPECT_TRUE(External.Out.starts_with("tamrisk-cli: ")) << External.Out;
    EXPECT_NE(External.Out.find("libcurl.so.4"), std::string::npos) << External.Out;
}

TEST(ExternalCheck, JsonlCarriesTheFieldsAndNoteFailsOnlyAtNote) {
    LinkSite Site;
    // One redirect and no other link, which leaves a single finding, at the level of a note.
    Site.Dir.Write("site/a.htm", "<a href=\"" + Site.U("/chain/1") + "\">m</a>\n");
    Site.Dir.Write("site/b.htm", "");
    const std::vector<std::string_view> Args = {"--checklist", "/dev/null", "--check", "external",
                                                "--format",    "jsonl",     "site/"};
    auto R = RunIn(Site.Dir.Path(), Args);
    EXPECT_EQ(R.Status, 0) << R.Err; // a note does not fail the default gate
    nlohmann::json Found;
    // Each line must parse as JSON by itself, or parse throws. Lines of other types are passed
    // over; with one finding expected, keeping the last one found is enough.
    for (const std::string& Line : SplitLines(R.Out))
        if (auto O = nlohmann::json::parse(Line); O["type"] == "finding")
            Found = O;
    EXPECT_EQ(Found["rule"], "external-moved");
    EXPECT_EQ(Found["level"], "note");
    EXPECT_EQ(Found["url"], Site.U("/chain/1"));
    EXPECT_EQ(Found["status"], 200);
    EXPECT_EQ(Found["final_url"], Site.U("/chain/0"));
    // A copy with the option put in front, ahead of the path. The site and the finding stay the
    // same, so the changed status comes from the gate alone.
    std::vector<std::string_view> AtNote = Args;
    AtNote.insert(AtNote.begin(), {"--fail-on", "note"});
    EXPECT_EQ(RunIn(Site.Dir.Path(), AtNote).Status, 1);
}

TEST(ExternalCheck, SiteUrlsAreLocalRemapsAndExclusionsApply) {
    LinkSite Site;
    Site.Dir.Write("site/a.htm", "<a href=\"https://www.example.org/docs/b.htm\">here</a>\n"
                                 "<a href=\"https://www.example.org/docs/gone.htm\">gone</a>\n"
                                 "<a href=\"https://preview.test/status/404\">remapped</a>\n"
                                 "<a href=\"" +
                                     Site.U("/status/500") + "\">excluded</a>\n");
    Site.Dir.Write("site/b.htm", "");
    const std::string Remap = "^https://preview\\.test/ " + Site.U("/");
    // The host in --site-url is written in another case than in the page, since host names compare
    // without case. The links check has to run as well, as it is the one to report the missing
    // file. The exclusion matches inside the URL, so "/status/5" covers /status/500.
    const auto R =
        RunIn(Site.Dir.Path(), {"--checklist", "/dev/null", "--check", "links,external",
                                "--site-url", "https://WWW.example.org/docs/", "--remap", Remap,
                                "--exclude", "/status/5", "--retries", "0", "site/"});
    // Both findings name the URL as the page has it. The remapped address would mean nothing to
    // the page's author.
    EXPECT_EQ(CheckLines(R.Out), (std::vector<std::string>{
                                     "site/a.htm:2 - Ссылка на несуществующий файл: "
                                     "https://www.example.org/docs/gone.htm",
                                     "site/a.htm:3" + test::ExternalBroken +
                                         "https://preview.test/status/404 (HTTP 404)",
                                 }))
        << R.Out << R.Err;
    // The log shows that the remapped link really reached this server and that the excluded one
    // was never sent.
    const std::map<std::string, int> Asked = Counted(Site.Server.Requests());
    EXPECT_TRUE(Asked.contains("HEAD /status/404"));
    EXPECT_FALSE(Asked.contains("HEAD /status/500"));
}

TEST(ExternalCheck, TheCacheAnswersWhatAnsweredBeforeAndNeverKeepsAFailure) {
    LinkSite Site;
    Site.Dir.Write("site/a.htm", "<a href=\"" + Site.U("/page.html#top") +
                                     "\">a</a>\n"
                                     "<a href=\"" +
                                     Site.U("/status/404") + "\">b</a>\n");
    Site.Dir.Write("site/b.htm", "");
    // A damaged cache must not stop the run: the bad line is named with its number and skipped.
    Site.Dir.Write("links.cache", "not an entry\n");
    const std::vector<std::string_view> Args = {
        "--checklist", "/dev/null", "--check", "external",     "--cache",
        "links.cache", "--retries", "0",       "--host-stats", "site/"};
    const auto First = RunIn(Site.Dir.Path(), Args);
    EXPECT_EQ(First.Status, 1);
    EXPECT_EQ(SplitLines(First.Err).front(),
              "tamrisk-cli: links.cache:1: warning: not a cache entry, skipped");
    // Three requests: GET for the page with the fragment, then HEAD and GET for the 404, which are
    // the two failures. The median depends on timing, so the text is matched only up to it.
    EXPECT_NE(First.Err.find("127.0.0.1:" + std::to_string(Site.Server.Port()) +
                             ": 3 requests, 2 failures, 0 × 429, median "),
              std::string::npos)
        << First.Err;
    const std::string Kept = test::ReadFile((Site.Dir.Path() / "links.cache").string());
    EXPECT_NE(Kept.find(Site.U("/page.html")), std::string::npos) << Kept;
    EXPECT_EQ(Kept.find("/status/404"), std::string::npos) << Kept;
    // The server's log goes on growing over both runs, so its length here marks where the second
    // begins.
    const std::size_t Before = Site.Server.Requests().size();
    const auto Second = RunIn(Site.Dir.Path(), Args);
    // The findings must not depend on whether an answer came from the cache or the network. The
    // warning is gone because the first run wrote the file anew without the bad line.
    EXPECT_EQ(CheckLines(Second.Out), CheckLines(First.Out));
    EXPECT_EQ(Second.Err.find("warning"), std::string::npos) << Second.Err;
    const std::vector<test::ServedRequest> After = Site.Server.Requests();
    // Two more requests are the HEAD and the GET for the failed link. This is an ASSERT because
    // the loop below relies on the new entries.
    ASSERT_EQ(After.size(), Before + 2); // the 404 asked again, the page not
    for (std::size_t I = Before; I < After.size(); ++I)
        EXPECT_EQ(After[I].Path, "/status/404");
}

TEST(ExternalCheck, TheProgressLineWhenAskedForAndErasedAtTheEnd) {
    LinkSite Site;
    // The server delays this answer, which gives the progress line time to be drawn.
    Site.Dir.Write("site/a.htm", "<a href=\"" + Site.U("/slow/400") + "\">a</a>\n");
    const std::vector<std::string_view> Args = {"--checklist", "/dev/null",  "--check",
                                                "external",    "--progress", "site/"};
    const auto Shown = RunIn(Site.Dir.Path(), Args);
    EXPECT_NE(Shown.Err.find("Внешние ссылки: "), std::string::npos) << Shown.Err;
    // The search for the erasure starts at the last drawing: carriage return, then clear to the
    // end of the line. One before an earlier redraw would not show that the line is gone at the
    // end.
    const std::size_t Last = Shown.Err.rfind("Внешние ссылки: ");
    EXPECT_NE(Shown.Err.find("\r\033[K", Last), std::string::npos) << Shown.Err; // erased
    // Not a terminal: nothing without --progress.
    const auto Plain =
        RunIn(Site.Dir.Path(), {"--checklist", "/dev/null", "--check", "external", "site/"});
    EXPECT_EQ(Plain.Err.find("Внешние ссылки"), std::string::npos) << Plain.Err;
}

// GITHUB_TOKEN, the headers and the user agent as sent, over TLS with a certificate the test made;
// without its authority the same link is a TLS error.
TEST(ExternalCheck, TokenHeadersAndTls) {
    const test::TestCertificates Certificates;
    test::TestServer Server({{"127.0.0.8"}, 443, Certificates.Cert, Certificates.Key});
    test::TempDir Dir;
    Dir.Write("site/a.htm", "<a href=\"https://github.com/status/200\">a</a>\n"
                            "<a href=\"https://other.test/status/204\">b</a>\n");
    ::setenv("GITHUB_TOKEN", "secret", 1);
    ::setenv("TAMRISK_TEST_VALUE", "from-env", 1);
    // --resolve sends both names to the loopback server, so the real github.com is not contacted.
    // The ${...} in the header reaches the program as written, and the program itself puts in the
    // value.
    const std::vector<std::string_view> Args = {"--checklist",  "/dev/null",
                                                "--check",      "external",
                                                "--resolve",    "github.com:443:127.0.0.8",
                                                "--resolve",    "other.test:443:127.0.0.8",
                                                "--user-agent", "probe/2",
                                                "--header",     "X-Extra: ${TAMRISK_TEST_VALUE}",
                                                "--retries",    "0",
                                                "site/"};
    // The two runs differ in the authority file alone, so the TLS errors of the untrusted one can
    // come from nothing else.
    std::vector<std::string_view> Trusted = Args;
    Trusted.insert(Trusted.begin(), {"--ca-file", Certificates.CaFile});
    const auto R = RunIn(Dir.Path(), Trusted);
    std::vector<std::string_view> Shown = Trusted;
    Shown.insert(Shown.begin(), "--print-config");
    const auto Config = RunIn(Dir.Path(), Shown);
    // All three runs come before the variables are removed, as a header that names an unset
    // variable is a usage error. The removal comes before the checks, so that a failed ASSERT
    // cannot leave them set for later tests.
    const auto Untrusted = RunIn(Dir.Path(), Args);
    ::unsetenv("GITHUB_TOKEN");
    ::unsetenv("TAMRISK_TEST_VALUE");
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    // Keyed by host and path, since both names share one server. The untrusted run adds nothing,
    // because its handshake fails before a request is sent.
    std::map<std::string, test::ServedRequest> Seen;
    for (const test::ServedRequest& Each : Server.Requests())
        Seen[Each.Host + Each.Path] = Each;
    // Checked first, because operator[] would quietly make an empty entry for a request that never
    // came.
    ASSERT_TRUE(Seen.contains("github.com/status/200"));
    ASSERT_TRUE(Seen.contains("other.test/status/204"));
    // The token goes to github.com and must not reach another host, while the user agent and the
    // extra header are seen at the other host as well.
    EXPECT_EQ(Seen["github.com/status/200"].Authorization, "Bearer secret");
    EXPECT_EQ(Seen["other.test/status/204"].Authorization, "");
    EXPECT_EQ(Seen["other.test/status/204"].UserAgent, "probe/2");
    EXPECT_EQ(Seen["other.test/status/204"].Extra, "from-env");
    // The printed configuration must not give the token away, and it shows the header with its
    // placeholder instead of the value.
    EXPECT_EQ(Config.Out.find("secret"), std::string::npos) << Config.Out;
    EXPECT_NE(Config.Out.find("${TAMRISK_TEST_VALUE}"), std::string::npos) << Config.Out;
    EXPECT_EQ(
        CheckLines(Untrusted.Out),
        (std::vector<std::string>{
            "site/a.htm:1" + test::ExternalBroken + "https://github.com/status/200 (ошибка TLS)",
            "site/a.htm:2" + test::ExternalBroken + "https://other.test/status/204 (ошибка TLS)",
        }))
        << Untrusted.Out;
}

// A host's table in tamrisk.toml limits that host alone, as the server sees it.
TEST(ExternalCheck, AHostsTableLimitsThatHost) {
    // One server on two addresses counts as two hosts, of which the configuration names one.
    test::TestServer Server({{"127.0.0.2", "127.0.0.3"}});
    test::TempDir Dir;
    std::string Page;
    // The number at the end makes the three URLs of a host differ; equal ones would be asked once
    // and nothing could overlap.
    for (const char* Address : {"127.0.0.2", "127.0.0.3"})
        for (int I = 0; I < 3; ++I)
            Page +=
                "<a href=\"" + Server.Url("/slow/300/" + std::to_string(I), Address) + "\">x</a>\n";
    Dir.Write("site/a.htm", Page);
    // The table's key has the port too, as the server does not use the default one. The file is
    // found in the working folder, with no option naming it.
    Dir.Write("tamrisk.toml", "[hosts.\"127.0.0.2:" + std::to_string(Server.Port()) +
                                  "\"]\nhost-concurrency = 1\n");
    const auto R = RunIn(Dir.Path(), {"--checklist", "/dev/null", "--check", "external", "site/"});
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    std::map<std::string, std::vector<test::ServedRequest>> ByAddress;
    for (const test::ServedRequest& Each : Server.Requests())
        ByAddress[Each.Address].push_back(Each);
    // One request a link. With fewer, the limits below could be met without being tested.
    ASSERT_EQ(ByAddress["127.0.0.2"].size(), 3u);
    ASSERT_EQ(ByAddress["127.0.0.3"].size(), 3u);
    // Exactly 1 for the limited host. For the other one the test asks for at least 2, since timing
    // decides how many of its three requests really overlap.
    EXPECT_EQ(test::MostAtOnce(ByAddress["127.0.0.2"]), 1);
    EXPECT_GE(test::MostAtOnce(ByAddress["127.0.0.3"]), 2); // the run's limit of 4
}

// One link each, the line it gets and how many requests reached the server for it.
TEST(ExternalCheck, TransportFaultsRedirectsAndRetryAfterOneLinkEach) {
    test::TestServer Server;
    // Both ports are held to the end of the test, so that no other program can take them and
    // answer.
    test::RefusingPort Refusing;
    test::SilentPort Silent;
    const std::string Refused = "http://127.0.0.1:" + std::to_string(Refusing.Port()) + "/";
    const std::string Hang = "http://127.0.0.1:" + std::to_string(Silent.Port()) + "/";
    // The two /endless.html cases differ in --max-body alone: the id lies beyond 64K but within
    // 1M. The last two cases stop at 1 and 2 requests although --retries 2 allows more: the 429 is
    // not even asked again by GET, the 503 just once.
    const struct {
        std::string Url;
        std::vector<std::string_view> Args;
        std::string Line; // after "site/a.htm:1"; empty: no finding
        int Requests;     // to the test server, -1 for a link elsewhere
        bool OwnNetwork = false;
    } Cases[] = {
        {"https://name.invalid/",
         {},
         test::ExternalBroken + "https://name.invalid/ (адрес не найден)",
         -1,
         true},
        // A body that never ends: read up to the limit, the id after it missing.
        {Server.Url("/endless.html#far"),
         {"--max-body", "64K"},
         test::ExternalFragment + Server.Url("/endless.html#far"),
         1},
        {Server.Url("/endless.html#far"), {"--max-body", "1M"}, "", 1},
        {Refused, {}, test::ExternalBroken + Refused + " (соединение отклонено)", -1},
        {Hang, {"--timeout", "1"}, test::ExternalTimeout + Hang + " (нет ответа за 1 с)", -1},
        {Server.Url("/redirect/302?to=ftp://127.0.0.1/x"),
         {},
         test::ExternalBroken + Server.Url("/redirect/302?to=ftp://127.0.0.1/x") +
             " (перенаправление не на http(s))",
         2}, // HEAD, then GET from the start: a server may redirect the two differently
        {Server.Url("/loop"),
         {"--max-redirects", "3"},
         test::ExternalBroken + Server.Url("/loop") + " (слишком много перенаправлений)",
         8}, // the first and three redirects, with HEAD and with GET
        {Server.Url("/retry/9/429/120/a"),
         {},
         test::ExternalRateLimited + Server.Url("/retry/9/429/120/a") + " (HTTP 429)",
         1},
        {Server.Url("/retry/9/503/120/b"),
         {},
         test::ExternalBroken + Server.Url("/retry/9/503/120/b") + " (HTTP 503)",
         2},
    };
    // The server is shared by all cases and its log only grows, so each case counts the
    // difference: a log going from 4 to 12 entries means 8 requests for that link.
    std::size_t Before = 0;
    for (const auto& C : Cases) {
        test::TempDir Dir;
        Dir.Write("site/a.htm", "<a href=\"" + C.Url + "\">x</a>\n");
        std::vector<std::string> Args = {"--checklist", "/dev/null", "--check",
                                         "external",    "--retries", "2"};
        // The case's own options follow the common ones, and the path goes last.
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        Args.push_back("site/");
        test::Outcome R;
        if (C.OwnNetwork) {
            // No query can leave a network namespace of its own.
            R = test::RunCli(Dir.Path(), Args, [] {
                // A new network namespace has no way out, so the name lookup fails on any machine,
                // online or not. If the namespace is refused, status 99 matches neither 0 nor 1
                // and the case fails instead of asking a real resolver.
                if (::unshare(CLONE_NEWNET) != 0)
                    ::_exit(99);
            });
        } else {
            R = RunIn(Dir.Path(), std::vector<std::string_view>(Args.begin(), Args.end()));
        }
        // Warnings and errors alike fail the default gate.
        EXPECT_EQ(R.Status, C.Line.empty() ? 0 : 1) << C.Url << R.Err;
        EXPECT_EQ(CheckLines(R.Out), C.Line.empty()
                                         ? std::vector<std::string>{}
                                         : std::vector<std::string>{"site/a.htm:1" + C.Line})
            << R.Out;
        const std::size_t Now = Server.Requests().size();
        // Links that go elsewhere have no count to compare, but Before is still brought up to date
        // after them.
        if (C.Requests >= 0) {
            EXPECT_EQ(Now - Before, static_cast<std::size_t>(C.Requests)) << C.Url;
        }
        Before = Now;
    }
}

// The lines follow the pages, never the order in which the answers come: two hosts, their
// delays swapped between two runs, the same bytes.
TEST(ExternalCheck, TheSameBytesWhateverOrderTheAnswersArriveIn) {
    test::TestServer Server({{"127.0.0.2", "127.0.0.3"}});
    test::TempDir Dir;
    // The two /p links go through the swapped delays and the status links do not. The link in
    // b.htm asks for another id on a page already used in a.htm.
    Dir.Write("site/a.htm", "<a href=\"http://one.test/p#x\">1</a>\n"
                            "<a href=\"http://two.test/p#x\">2</a>\n"
                            "<a href=\"http://one.test/status/404\">3</a>\n"
                            "<a href=\"http://two.test/status/410\">4</a>\n");
    Dir.Write("site/b.htm", "<a href=\"http://two.test/p#y\">5</a>\n");
    // Slow names the host whose /p gets the delayed answer; the other's comes at once. The two /p
    // remaps have to stand before the general one, whose pattern matches those URLs as well and
    // would send them to the wrong path.
    const auto Run = [&](std::string_view Slow, std::string_view Quick) {
        const std::string RemapSlow =
            "^http://" + std::string(Slow) + "/p " + Server.Url("/slow/600", "127.0.0.2");
        const std::string RemapQuick =
            "^http://" + std::string(Quick) + "/p " + Server.Url("/slow/0", "127.0.0.3");
        const std::string RemapRest = "^http://(one|two)\\.test/ " + Server.Url("/", "127.0.0.3");
        return RunIn(Dir.Path(),
                     {"--checklist", "/dev/null", "--check", "external", "--remap", RemapSlow,
                      "--remap", RemapQuick, "--remap", RemapRest, "--retries", "0", "site/"});
    };
    const auto First = Run("one.test", "two.test");
    const auto Second = Run("two.test", "one.test");
    // The first run is compared with a written list and the second with the first, so two runs
    // that are wrong in the same way do not pass.
    EXPECT_EQ(CheckLines(First.Out),
              (std::vector<std::string>{
                  "site/a.htm:1" + test::ExternalFragment + "http://one.test/p#x",
                  "site/a.htm:2" + test::ExternalFragment + "http://two.test/p#x",
                  "site/a.htm:3" + test::ExternalBroken + "http://one.test/status/404 (HTTP 404)",
                  "site/a.htm:4" + test::ExternalBroken + "http://two.test/status/410 (HTTP 410)",
                  "site/b.htm:1" + test::ExternalFragment + "http://two.test/p#y",
              }))
        << First.Out << First.Err;
    EXPECT_EQ(First.Out, Second.Out);
    EXPECT_EQ(First.Status, 1);
    EXPECT_EQ(Second.Status, 1);
}

// With a proxy the program would not see the addresses it connects to: a usage error. Without
// one, a private address is never asked and gets no finding.
TEST(ExternalCheck, ExcludePrivate) {
    LinkSite Site;
    const std::vector<std::string_view> Args = {"--checklist", "/dev/null",         "--check",
                                                "external",    "--exclude-private", "site/"};
    // Each variable is set for one run and removed again, so that each is shown to be enough by
    // itself. Nothing needs to listen at the proxy's address, as the program stops with 64, the
    // usual status for wrong usage, before it connects.
    for (const char* Variable : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy"}) {
        ::setenv(Variable, "http://127.0.0.1:1", 1);
        const auto R = RunIn(Site.Dir.Path(), Args);
        ::unsetenv(Variable);
        EXPECT_EQ(R.Status, 64) << Variable << R.Err;
        EXPECT_NE(R.Err.find("--exclude-private"), std::string::npos) << R.Err;
    }
    // All of the site's external links lead to a loopback address, which counts as private, so
    // even its dead ones give no finding. This run needs an environment without proxy variables of
    // its own, or it would end with 64 as well.
    const auto R = RunIn(Site.Dir.Path(), Args);
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    EXPECT_EQ(CheckLines(R.Out), std::vector<std::string>{}) << R.Out;
    EXPECT_TRUE(Site.Server.Requests().empty());
}

TEST(ExternalCheck, UsageErrors) {
    test::TempDir Dir;
    // The folder "s/" does not exist, so these cases also show that the options are judged before
    // the path is looked at. TAMRISK_TEST_UNSET must stay out of the environment for the last
    // case.
    const struct {
        std::vector<std::string_view> Args;
        std::string Error;
    } Cases[] = {
        {{"--check", "external,nothing", "s/"},
         "--check takes names, links, external, orphans, content or a list of them, not "
         "\"external,nothing\""},
        {{"--timeout", "0", "s/"}, "--timeout needs a number from 1 to 3600, not 0"},
        {{"--max-body", "8G", "s/"},
         "--max-body needs a size in bytes, or with K or M, not \"8G\""},
        {{"--header", "no colon", "s/"}, "--header takes \"Name: value\", not \"no colon\""},
        {{"--resolve", "a.test:x:1", "s/"},
         "--resolve takes HOST:PORT:ADDRESS, not \"a.test:x:1\""},
        {{"--cache-max-age", "3", "s/"},
         "--cache-max-age needs a number with its unit (s, m, h, d or w), not \"3\""},
        {{"--header", "X: ${TAMRISK_TEST_UNSET}", "s/"},
         "--header names ${TAMRISK_TEST_UNSET}, which is not set"},
    };
    for (const auto& C : Cases) {
        const auto R = RunIn(Dir.Path(), C.Args);
        EXPECT_EQ(R.Status, 64) << C.Error;
        // The line break is part of the comparison: the message must be the complete first line,
        // while more text may follow it.
        EXPECT_TRUE(R.Err.starts_with("tamrisk-cli: " + C.Error + "\n")) << R.Err;
    }
}

} // namespace
} // namespace tamrisk
