/*
 * Runs the link checker against loopback sockets: a local server whose paths choose the answer,
 * plus ports that stay silent or refuse. Most tests set options, submit URLs, wait for them to
 * settle and compare two records: what the checker concluded, and what the server was really
 * asked. Small helpers cut the server's record down by path or address and reduce it to HTTP
 * methods, so an extra or missing request fails a test as surely as a wrong verdict. Waiting again
 * for a finished URL returns its result without a new request, so the server's record can be taken
 * before the results are read.
 */
#include "net/HttpChecker.h"
#include "net/LinkCache.h"
#include "net/Url.h"

#include "TestServer.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

namespace tamrisk::net {
namespace {

using test::MostAtOnce;
using test::ServedRequest;
using test::TestServer;

// No retries and a short timeout unless a test asks for them; nothing from the environment.
CheckerOptions Quick() {
    CheckerOptions Options;
    Options.Retries = 0;
    Options.TimeoutSeconds = 5;
    return Options;
}

// Builds a checker for a single URL and drops it on return. Results are remembered per checker, so
// a test that tries one URL under several option sets needs a fresh checker for each, which this
// gives.
CheckResult CheckOne(CheckerOptions Options, const std::string& Url, bool WantBody = false) {
    HttpChecker Checker(std::move(Options));
    Checker.Submit(Url, WantBody);
    return Checker.Wait(Url);
}

// Compares the whole path including its query, so "/status/200?1" and "/status/200" are different
// here. The matches keep the order they had in the input, which lets callers index them as first
// request, second request and so on.
std::vector<ServedRequest> To(const std::vector<ServedRequest>& All, std::string_view Path) {
    std::vector<ServedRequest> Some;
    for (const ServedRequest& R : All)
        if (R.Path == Path)
            Some.push_back(R);
    return Some;
}

// The requests one address of the server was asked.
std::vector<ServedRequest> At(const std::vector<ServedRequest>& All, std::string_view Address) {
    std::vector<ServedRequest> Some;
    for (const ServedRequest& R : All)
        if (R.Address == Address)
            Some.push_back(R);
    return Some;
}

// Reduces requests to their methods in the order given. Comparing the result with a list such as
// HEAD, GET checks the number of requests and their order in one step.
std::vector<std::string> Methods(const std::vector<ServedRequest>& Requests) {
    std::vector<std::string> Names;
    for (const ServedRequest& R : Requests)
        Names.push_back(R.Method);
    return Names;
}

using Methods_ = std::vector<std::string>;

// A 2xx answer to HEAD settles the URL with one request; any other status in the table leads to a
// GET, and the GET's answer is the one that counts. The paths "/nohead" and "/forbidhead" show
// why: their HEAD fails although the page is there, and judging by HEAD alone would report a
// working link as broken.
TEST(HttpChecker, ClassifiesStatusesAndAsksWithGetOnlyWhenHeadFails) {
    TestServer Server;
    struct Case {
        const char* Path;
        Verdict Class;
        int Status;
        const char* Reason;
        Methods_ Asked;
    };
    const Case Cases[] = {
        {"/status/200", Verdict::Ok, 200, "HTTP 200", {"HEAD"}},
        {"/status/204", Verdict::Ok, 204, "HTTP 204", {"HEAD"}},
        {"/status/404", Verdict::Broken, 404, "HTTP 404", {"HEAD", "GET"}},
        {"/status/410", Verdict::Broken, 410, "HTTP 410", {"HEAD", "GET"}},
        {"/status/401", Verdict::Blocked, 401, "HTTP 401", {"HEAD", "GET"}},
        {"/status/403", Verdict::Blocked, 403, "HTTP 403", {"HEAD", "GET"}},
        {"/status/999", Verdict::Blocked, 999, "HTTP 999", {"HEAD", "GET"}},
        {"/status/500", Verdict::Broken, 500, "HTTP 500", {"HEAD", "GET"}},
        {"/status/304", Verdict::Broken, 304, "HTTP 304", {"HEAD", "GET"}},
        {"/nohead", Verdict::Ok, 200, "HTTP 200", {"HEAD", "GET"}},
        {"/forbidhead", Verdict::Ok, 200, "HTTP 200", {"HEAD", "GET"}},
    };
    HttpChecker Checker(Quick());
    for (const Case& C : Cases)
        Checker.Submit(Server.Url(C.Path), false);
    // The server's record is read only after every URL is settled. Taken earlier, it could lack
    // the GET that follows a failed HEAD.
    Checker.WaitAll();
    const auto Served = Server.Requests();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        const CheckResult Result = Checker.Wait(Server.Url(C.Path));
        EXPECT_EQ(Result.Class, C.Class);
        EXPECT_EQ(Result.Status, C.Status);
        // The second argument is the timeout in seconds, which only the text for a timeout
        // mentions. For a status the reason is the same whatever is passed.
        EXPECT_EQ(ReasonText(Result, 5), C.Reason);
        EXPECT_EQ(Result.FinalUrl, Server.Url(C.Path));
        EXPECT_EQ(Methods(To(Served, C.Path)), C.Asked);
    }
    const CheckProgress Progress = Checker.Progress();
    EXPECT_EQ(Progress.Total, std::size(Cases));
    EXPECT_EQ(Progress.Done, std::size(Cases));
    // Broken and Blocked both count as failed: 404, 410, 500 and 304 are the four Broken ones,
    // 401, 403 and 999 the three Blocked ones, which makes 7 of the 11 cases.
    EXPECT_EQ(Progress.Failed, 7u);
}

// A rule replaces the built-in class of a status: "ok" gives Ok, "skip" gives Skip and "warn"
// gives Blocked. All three statuses would count as failures without the rules.
TEST(HttpChecker, AppliesTheUsersStatusRulesToTheLastStatus) {
    TestServer Server;
    CheckerOptions Options = Quick();
    Options.Statuses.Add("403:ok");
    Options.Statuses.Add("404:skip");
    Options.Statuses.Add("410:warn");
    HttpChecker Checker(std::move(Options));
    for (const char* Path : {"/status/403", "/status/404", "/status/410"})
        Checker.Submit(Server.Url(Path), false);
    EXPECT_EQ(Checker.Wait(Server.Url("/status/403")).Class, Verdict::Ok);
    EXPECT_EQ(Checker.Wait(Server.Url("/status/404")).Class, Verdict::Skip);
    EXPECT_EQ(Checker.Wait(Server.Url("/status/410")).Class, Verdict::Blocked);
    Checker.WaitAll();
    // Only the 410 is left as a failure: "warn" maps to Blocked, which counts, while Ok and Skip
    // do not.
    EXPECT_EQ(Checker.Progress().Failed, 1u);
}

TEST(HttpChecker, RequestsEachUrlOnceHoweverOftenItIsSubmitted) {
    TestServer Server;
    HttpChecker Checker(Quick());
    const std::string Url = Server.Url("/status/200");
    std::vector<std::thread> Callers;
    // Sized before the threads start, because each thread writes to its own element. Growing the
    // vector while they run would move the elements under them.
    std::vector<CheckResult> Seen(4);
    // The index is captured by value, since the loop changes it while earlier threads may still be
    // running. The rest is captured by reference and outlives the threads, which are joined below
    // before anything reads the results.
    for (std::size_t I = 0; I < Seen.size(); ++I)
        Callers.emplace_back([&, I] {
            Checker.Submit(Url, false);
            Seen[I] = Checker.Wait(Url);
        });
    for (std::thread& Caller : Callers)
        Caller.join();
    for (const CheckResult& Result : Seen)
        EXPECT_EQ(Result.Status, 200);
    // A fragment link after the URL was checked without its body: one GET more, no HEAD.
    Checker.Submit(Url, true);
    const CheckResult WithBody = Checker.Wait(Url);
    EXPECT_TRUE(WithBody.BodyRead);
    // The body has been read by now, so this third kind of submission must be answered from the
    // stored result.
    Checker.Submit(Url, true);
    Checker.WaitAll();
    // Six submissions led to two requests: one HEAD shared by the four threads, and one GET when
    // the body was first wanted. The URL still counts once in the total, because asking for its
    // body adds no second entry.
    EXPECT_EQ(Methods(Server.Requests()), (Methods_{"HEAD", "GET"}));
    EXPECT_EQ(Checker.Progress().Total, 1u);
}

// The paths read as "/retry/failures/status/wait/tag": the server fails that many times, naming
// the wait in its answer, and then succeeds. A 429 is retried with the same method, whereas a 503
// or 500 to HEAD first moves on to GET, and only the GET is retried.
TEST(HttpChecker, RetriesWhatIsTransientKeepingTheWaitAsked) {
    // The 503 and the 500 on a host of their own: the 429s hold theirs.
    TestServer Server({{"127.0.0.1", "127.0.0.2"}});
    // Both "/503/" and "/500/" contain "/50" and no 429 path does, so this sends the server errors
    // to the second address. On a shared host they would sit out the waits of the 429s and their
    // own delays could not be measured.
    const auto Host = [](std::string_view Path) {
        return std::string(Path).find("/50") == std::string::npos ? "127.0.0.1" : "127.0.0.2";
    };
    CheckerOptions Options = Quick();
    Options.Retries = 2;
    HttpChecker Checker(std::move(Options));
    const char* Seconds = "/retry/1/429/2/a";     // HEAD 429 "2", HEAD again
    const char* Date = "/retry/1/429/d3/b";       // the same with a date 3 s ahead
    const char* Unavailable = "/retry/2/503/1/c"; // HEAD 503, GET 503 "1", GET again
    const char* Backoff = "/retry/2/500/-/d";     // HEAD 500, GET 500, 1 s, GET again
    for (const char* Path : {Seconds, Date, Unavailable, Backoff})
        Checker.Submit(Server.Url(Path, Host(Path)), false);
    Checker.WaitAll();
    const auto Served = Server.Requests();
    struct Case {
        const char* Path;
        Methods_ Asked;
        double LeastWait; // between the last two requests
    };
    // The limits lie 0.1 s under the expected wait. The date case allows only 1.9 s for a date 3 s
    // ahead because an HTTP date holds whole seconds: the cut fraction can take up to a second off
    // the wait.
    const Case Cases[] = {
        {Seconds, {"HEAD", "HEAD"}, 1.9},
        {Date, {"HEAD", "HEAD"}, 1.9},
        {Unavailable, {"HEAD", "GET", "GET"}, 0.9},
        {Backoff, {"HEAD", "GET", "GET"}, 0.9},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        const CheckResult Result = Checker.Wait(Server.Url(C.Path, Host(C.Path)));
        EXPECT_EQ(Result.Class, Verdict::Ok);
        const auto Asked = To(Served, C.Path);
        // This has to be an assertion that stops the test, since the next line indexes the last
        // two requests and needs at least two to be there.
        ASSERT_EQ(Methods(Asked), C.Asked);
        EXPECT_GE(Asked.back().Start - Asked[Asked.size() - 2].End, C.LeastWait);
    }
    // The HEAD that met the 503 was not retried: the GET after it was, with its own wait.
    const auto Asked = To(Served, Unavailable);
    // Less than the 1 s the server asked for shows that moving from HEAD to GET does not wait.
    EXPECT_LT(Asked[1].Start - Asked[0].End, 0.9);
}

// With one retry allowed and nine failures on offer, none of these URLs can recover, so the test
// shows which rule ends each of them: the retry count for the first, the length of the wait for
// the other two.
TEST(HttpChecker, EndsRetriesWhenTheyRunOutOrTheWaitIsTooLong) {
    // Each on a host of its own: the 429 that asks for 120 s holds its host for 60.
    TestServer Server({{"127.0.0.1", "127.0.0.2", "127.0.0.3"}});
    CheckerOptions Options = Quick();
    Options.Retries = 1;
    HttpChecker Checker(std::move(Options));
    const char* Exhausted = "/retry/9/429/1/a";
    const char* LongRateLimit = "/retry/9/429/120/b";
    const char* LongUnavailable = "/retry/9/503/120/c";
    const std::string ExhaustedUrl = Server.Url(Exhausted, "127.0.0.1");
    const std::string LongRateLimitUrl = Server.Url(LongRateLimit, "127.0.0.2");
    const std::string LongUnavailableUrl = Server.Url(LongUnavailable, "127.0.0.3");
    for (const std::string& Url : {ExhaustedUrl, LongRateLimitUrl, LongUnavailableUrl})
        Checker.Submit(Url, false);
    Checker.WaitAll();
    const auto Served = Server.Requests();
    const CheckResult Limited = Checker.Wait(ExhaustedUrl);
    EXPECT_EQ(Limited.Class, Verdict::RateLimited);
    EXPECT_EQ(Limited.Status, 429);
    // The single retry is spent on a second HEAD. A 429 does not lead to a GET, which would only
    // add to the load the host complained about.
    EXPECT_EQ(Methods(To(Served, Exhausted)), (Methods_{"HEAD", "HEAD"}));
    const CheckResult TooLong = Checker.Wait(LongRateLimitUrl);
    EXPECT_EQ(TooLong.Class, Verdict::RateLimited);
    // A wait of 120 s is beyond what the checker will sit out, so it gives up after the first HEAD
    // although a retry was left. The flag tells this case apart from the one above, where the
    // class is the same.
    EXPECT_TRUE(TooLong.RetryAfterTooLong);
    EXPECT_EQ(Methods(To(Served, LongRateLimit)), Methods_{"HEAD"});
    const CheckResult Down = Checker.Wait(LongUnavailableUrl);
    EXPECT_EQ(Down.Class, Verdict::Broken);
    EXPECT_EQ(ReasonText(Down, 5), "HTTP 503");
    // The 503 to HEAD still leads to a GET at once; the long wait matters only when the GET gets a
    // 503 too, and then no retry follows.
    EXPECT_EQ(Methods(To(Served, LongUnavailable)), (Methods_{"HEAD", "GET"}));
}

TEST(HttpChecker, A429HoldsTheWholeHost) {
    TestServer Server;
    CheckerOptions Options = Quick();
    Options.Retries = 1;
    // With a single slot the second URL cannot start beside the first. With more, it could already
    // be on its way before the 429 arrived, and the hold would prove nothing.
    Options.HostConcurrency = 1;
    HttpChecker Checker(std::move(Options));
    Checker.Submit(Server.Url("/retry/1/429/2/hold"), false);
    Checker.Submit(Server.Url("/status/200"), false);
    Checker.WaitAll();
    const auto Served = Server.Requests();
    const auto Held = To(Served, "/retry/1/429/2/hold");
    const auto Other = To(Served, "/status/200");
    ASSERT_EQ(Held.size(), 2u);
    ASSERT_EQ(Other.size(), 1u);
    // The other URL was never refused itself, yet it starts only after the 2 s asked of its
    // neighbour, less 0.1 s of slack.
    EXPECT_GE(Other[0].Start - Held[0].End, 1.9);
}

// Moved is reported when the permanent hops lead to a working page; one temporary hop on the way
// makes the result Ok, since the old address is then still the right one to link to. When the
// chain cannot be followed, the status and final URL are those of the last hop reached.
TEST(HttpChecker, FollowsRedirectsHopByHop) {
    TestServer Server({{"127.0.0.1", "127.0.0.2"}});
    const std::string Elsewhere = Server.Url("/page.html", "127.0.0.2");
    const std::string ToElsewhere = "/redirect/308?to=" + Elsewhere;
    // The inner "?" and "=" are percent-encoded so that they belong to the value of the outer
    // "to". The first hop then leads to "/redirect/302?to=/page.html" and the second to the page,
    // giving two redirects, one of them temporary.
    const std::string Temporary = "/redirect/301?to=/redirect/302%3Fto%3D/page.html";
    const std::string ToFtp = "/redirect/301?to=ftp://127.0.0.1/file";
    struct Case {
        std::string Path;
        Verdict Class;
        int Status;
        const char* Reason;
        int Redirects;
        std::string Final;
    };
    // The limit of 3 is inclusive. "/chain/3" goes 3, 2, 1, 0 and arrives after exactly three
    // redirects; "/chain/4" has used up its three at "/chain/1", which redirects once more, so it
    // ends there with status 301. A redirect that is refused, such as the one to ftp, is not
    // counted, hence 0.
    const Case Cases[] = {
        {"/chain/3", Verdict::Moved, 200, "HTTP 200", 3, Server.Url("/chain/0")},
        {ToElsewhere, Verdict::Moved, 200, "HTTP 200", 1, Elsewhere},
        {Temporary, Verdict::Ok, 200, "HTTP 200", 2, Server.Url("/page.html")},
        {"/loop", Verdict::Broken, 301, "слишком много перенаправлений", 3, Server.Url("/loop")},
        {"/chain/4", Verdict::Broken, 301, "слишком много перенаправлений", 3,
         Server.Url("/chain/1")},
        {ToFtp, Verdict::Broken, 301, "перенаправление не на http(s)", 0, Server.Url(ToFtp)},
        {"/redirect/302", Verdict::Broken, 302, "HTTP 302", 0, Server.Url("/redirect/302")},
        {"/headloop", Verdict::Ok, 200, "HTTP 200", 0, Server.Url("/headloop")},
    };
    CheckerOptions Options = Quick();
    Options.MaxRedirects = 3;
    HttpChecker Checker(std::move(Options));
    for (const Case& C : Cases)
        Checker.Submit(Server.Url(C.Path), false);
    Checker.WaitAll();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        const CheckResult Result = Checker.Wait(Server.Url(C.Path));
        EXPECT_EQ(Result.Class, C.Class);
        EXPECT_EQ(Result.Status, C.Status);
        EXPECT_EQ(ReasonText(Result, 5), C.Reason);
        EXPECT_EQ(Result.Redirects, C.Redirects);
        EXPECT_EQ(Result.FinalUrl, C.Final);
    }
    const auto Served = Server.Requests();
    // The first and three redirects, with HEAD and then again with GET.
    EXPECT_EQ(To(Served, "/loop").size(), 8u);
    // The HEAD goes round four times, once and then three redirects, and the GET that follows is
    // answered directly. The GET starts over from the submitted URL, so the result shows no
    // redirects.
    EXPECT_EQ(To(Served, "/headloop").size(), 5u);
    const auto Hosts = Checker.Stats();
    ASSERT_EQ(Hosts.size(), 2u);
    // Statistics are kept per host and port. The second address is reached only through the 308,
    // with one HEAD, because the relative redirects stay on the first address.
    EXPECT_EQ(Hosts[1].Host, "127.0.0.2:" + std::to_string(Server.Port()));
    EXPECT_EQ(Hosts[1].Requests, 1u);
}

// Four conditions govern a body: it is asked for, the answer succeeds, it is HTML, and no more
// than the limit is kept. The paths each bend one of them or change the encoding of the transfer.
TEST(HttpChecker, ReadsAnHtmlBodyOnlyWhenAskedAndAtMostTheLimit) {
    TestServer Server;
    CheckerOptions Options = Quick();
    Options.MaxBody = 100000;
    HttpChecker Checker(std::move(Options));
    for (const char* Path :
         {"/page.html", "/endless.html", "/plain", "/gzip.html", "/chunked.html", "/status/404"})
        Checker.Submit(Server.Url(Path), true);
    Checker.Submit(Server.Url("/status/200"), false);
    Checker.WaitAll();
    // Has to match the server's page byte for byte: the plain and the gzip answers are both
    // compared with it, the second to show that the body is handed over already decompressed.
    const std::string Page =
        R"(<!DOCTYPE html><html><body><p id="top">x</p><a name="old">y</a></body></html>)";
    const CheckResult Plain = Checker.Wait(Server.Url("/page.html"));
    EXPECT_TRUE(Plain.BodyRead);
    EXPECT_EQ(Plain.Body, Page);
    const CheckResult Endless = Checker.Wait(Server.Url("/endless.html"));
    EXPECT_EQ(Endless.Class, Verdict::Ok);
    EXPECT_TRUE(Endless.BodyRead);
    // The page has no end, so the checker itself must stop reading. Reaching the limit is not a
    // failure: the class stays Ok and the first 100000 bytes are kept.
    EXPECT_EQ(Endless.Body.size(), 100000u);
    const CheckResult Text = Checker.Wait(Server.Url("/plain"));
    EXPECT_EQ(Text.Class, Verdict::Ok);
    // The request succeeds, but the content is not HTML and cannot hold link targets, so the body
    // is reported as not read rather than as read and empty.
    EXPECT_FALSE(Text.BodyRead);
    EXPECT_EQ(Text.Body, "");
    EXPECT_EQ(Checker.Wait(Server.Url("/gzip.html")).Body, Page);
    EXPECT_NE(Checker.Wait(Server.Url("/chunked.html")).Body.find(R"(<p id="chunk">)"),
              std::string::npos);
    const CheckResult Missing = Checker.Wait(Server.Url("/status/404"));
    EXPECT_FALSE(Missing.BodyRead);
    const auto Served = Server.Requests();
    // A fragment link is fetched with GET alone.
    EXPECT_EQ(Methods(To(Served, "/page.html")), Methods_{"GET"});
    // When a body is wanted the GET is the first request, so a failure is final without a HEAD
    // before it.
    EXPECT_EQ(Methods(To(Served, "/status/404")), Methods_{"GET"});
    EXPECT_NE(To(Served, "/gzip.html").at(0).AcceptEncoding.find("gzip"), std::string::npos);
}

TEST(HttpChecker, HandsTheBodyToTheCallersIdExtractor) {
    TestServer Server;
    CheckerOptions Options = Quick();
    // With an extractor set, the result carries the ids it returns and the body itself is dropped,
    // which the empty Body below confirms. The ids are copied into strings because the view refers
    // to text that does not outlast the call.
    Options.ExtractIds = [](std::string_view Body) {
        std::vector<std::string> Ids;
        for (auto At = Body.find("id=\""); At != std::string_view::npos;
             At = Body.find("id=\"", At + 1)) {
            // The marker is 4 characters long, so the value starts at At + 4 and runs for End - At
            // - 4 characters. For id="top" the closing quote is at At + 7, which gives a length of
            // 3.
            const auto End = Body.find('"', At + 4);
            Ids.emplace_back(Body.substr(At + 4, End - At - 4));
        }
        return Ids;
    };
    const CheckResult Result = CheckOne(std::move(Options), Server.Url("/page.html"), true);
    EXPECT_TRUE(Result.BodyRead);
    EXPECT_EQ(Result.Body, "");
    EXPECT_EQ(Result.Ids, std::vector<std::string>{"top"});
}

TEST(HttpChecker, NamesTransportFailures) {
    test::SilentPort Silent;
    test::RefusingPort Refusing;
    CheckerOptions Options = Quick();
    // Keeps the test short, as the silent port costs the full timeout. The same number must be
    // passed to ReasonText below, because the text names it.
    Options.TimeoutSeconds = 1;
    HttpChecker Checker(std::move(Options));
    const std::string Hang = "http://127.0.0.1:" + std::to_string(Silent.Port()) + "/";
    const std::string Refused = "http://127.0.0.1:" + std::to_string(Refusing.Port()) + "/";
    Checker.Submit(Hang, false);
    Checker.Submit(Refused, false);
    const CheckResult Timeout = Checker.Wait(Hang);
    EXPECT_EQ(Timeout.Class, Verdict::Timeout);
    // No answer came, so there is no status at all, as opposed to a status of zero.
    EXPECT_FALSE(Timeout.Status);
    EXPECT_EQ(ReasonText(Timeout, 1), "нет ответа за 1 с");
    const CheckResult No = Checker.Wait(Refused);
    EXPECT_EQ(No.Class, Verdict::Broken);
    EXPECT_EQ(ReasonText(No, 1), "соединение отклонено");
    const auto Hosts = Checker.Stats();
    ASSERT_EQ(Hosts.size(), 2u);
    for (const HostStats& Host : Hosts)
        EXPECT_EQ(Host.Failures, Host.Requests);
}

TEST(HttpChecker, RetriesATimeoutWithTheSameRequest) {
    test::SilentPort Silent;
    CheckerOptions Options = Quick();
    Options.TimeoutSeconds = 1;
    Options.Retries = 1;
    const std::string Hang = "http://127.0.0.1:" + std::to_string(Silent.Port()) + "/";
    HttpChecker Checker(std::move(Options));
    Checker.Submit(Hang, false);
    EXPECT_EQ(Checker.Wait(Hang).Class, Verdict::Timeout);
    // The HEAD and its one retry; a timeout is no reason to ask with GET.
    EXPECT_EQ(Silent.Connections(), 2);
    ASSERT_EQ(Checker.Stats().size(), 1u);
    EXPECT_EQ(Checker.Stats()[0].Requests, 2u);
}

// A reset connection is handled like a server error: HEAD moves on to GET at once, and the GET is
// retried after a backoff of 1 s. The change of method does not use up the one retry, so three
// requests are made in all.
TEST(HttpChecker, RetriesAResetConnectionAndNamesAnAnswerThatIsNotHttp) {
    TestServer Server;
    CheckerOptions Options = Quick();
    Options.Retries = 1;
    HttpChecker Checker(std::move(Options));
    const char* Recovers = "/reset/2/a"; // HEAD reset, GET at once reset, 1 s, GET answered
    const char* StaysDown = "/reset/9/b";
    for (const char* Path : {Recovers, StaysDown, "/garbage"})
        Checker.Submit(Server.Url(Path), false);
    Checker.WaitAll();
    const auto Served = Server.Requests();
    EXPECT_EQ(Checker.Wait(Server.Url(Recovers)).Class, Verdict::Ok);
    const auto Asked = To(Served, Recovers);
    ASSERT_EQ(Methods(Asked), (Methods_{"HEAD", "GET", "GET"}));
    EXPECT_GE(Asked[2].Start - Asked[1].End, 0.9);
    const CheckResult Down = Checker.Wait(Server.Url(StaysDown));
    EXPECT_EQ(Down.Class, Verdict::Broken);
    EXPECT_EQ(ReasonText(Down, 5), "соединение прервано");
    EXPECT_EQ(Methods(To(Served, StaysDown)), (Methods_{"HEAD", "GET", "GET"}));
    // The connection worked and bytes arrived, but they were no HTTP answer, so this gets a text
    // of its own instead of the one for a broken connection.
    EXPECT_EQ(ReasonText(Checker.Wait(Server.Url("/garbage")), 5), "ответ не по протоколу HTTP");
}

// A name that does not resolve, in a network namespace of its own: no query leaves it.
TEST(HttpChecker, NamesANameThatDoesNotResolve) {
    // The network is taken away in a child process, because doing so here would cut off the tests
    // that follow. Failures inside the child are not seen by the test framework of the parent, so
    // the outcome travels back as an exit code.
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // A new network namespace has no route to any resolver, so the lookup fails locally.
        // Creating one needs a privilege; where it is denied, code 2 separates that from a wrong
        // result. Leaving with _exit skips the exit handlers and buffered output inherited from
        // the parent.
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(2);
        const CheckResult Result = CheckOne(Quick(), "https://name.invalid/");
        ::_exit(Result.Reason == Reason::NameNotFound && Result.Class == Verdict::Broken &&
                        ReasonText(Result, 5) == "адрес не найден"
                    ? 0
                    : 1);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    // An exit code exists only if the child ended by itself; after a signal the value read below
    // would mean nothing.
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "2: no network namespace; 1: another result";
}

// Two limits are tested one after the other: first 2 per host with three hosts, then 2 in total
// over the same hosts. The slow paths keep requests open long enough to overlap, and the number at
// their end makes the URLs distinct, as equal ones would be merged.
TEST(HttpChecker, KeepsThePerHostAndTotalLimits) {
    const std::vector<std::string> Addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    TestServer Server({Addresses});
    {
        CheckerOptions Options = Quick();
        Options.HostConcurrency = 2;
        HttpChecker Checker(std::move(Options));
        for (const std::string& Address : Addresses)
            for (int I = 0; I < 6; ++I)
                Checker.Submit(Server.Url("/slow/300/" + std::to_string(I), Address), false);
        Checker.WaitAll();
        const auto Served = Server.Requests();
        ASSERT_EQ(Served.size(), 18u);
        for (const std::string& Address : Addresses) {
            const std::vector<ServedRequest> Own = At(Served, Address);
            EXPECT_EQ(Own.size(), 6u);
            EXPECT_LE(MostAtOnce(Own), 2) << Address;
        }
        // No host may have more than 2 open, so 3 at once is possible only if at least two hosts
        // were served together.
        EXPECT_GE(MostAtOnce(Served), 3); // the hosts were asked side by side
        const auto Hosts = Checker.Stats();
        ASSERT_EQ(Hosts.size(), 3u);
        for (const HostStats& Host : Hosts) {
            EXPECT_EQ(Host.Requests, 6u);
            EXPECT_GE(Host.MedianMs, 300);
        }
    }
    // A second server starts with an empty record, so the requests of the first half do not count
    // against the total limit.
    TestServer Other({Addresses});
    {
        CheckerOptions Options = Quick();
        Options.MaxConcurrency = 2;
        HttpChecker Checker(std::move(Options));
        for (const std::string& Address : Addresses)
            for (int I = 0; I < 2; ++I)
                Checker.Submit(Other.Url("/slow/200/" + std::to_string(I), Address), false);
        Checker.WaitAll();
        // Three hosts with one request each would already make 3, so staying at 2 must come from
        // the total limit and not from the one per host.
        EXPECT_LE(MostAtOnce(Other.Requests()), 2);
    }
}

// One request at a time, so the order of the requests shows whom the checker serves next: the
// hosts in turn by the share of their work left, and a URL under way before any new one.
TEST(HttpChecker, TakesTheHostsInTurnAndEndsWhatIsUnderWayFirst) {
    struct Case {
        const char* Name;
        std::vector<std::string> A, B; // the paths submitted to each host, A's first
        std::vector<std::string> Served;
    };
    // In the second case A has 4 URLs and B has 2. Both begin with all their work left and A wins
    // the tie; then A has 3/4 left and B all, so B is next. A follows with 3/4 against 1/2, wins
    // the tie at 1/2 each, and at 1/4 gives way to B, leaving A's fourth for last. The later cases
    // show that a hop, a GET or a retry does not go back into this queue.
    const std::vector<Case> Cases = {
        {"two hosts of four take turns",
         {"/status/200?1", "/status/200?2", "/status/200?3", "/status/200?4"},
         {"/status/200?1", "/status/200?2", "/status/200?3", "/status/200?4"},
         {"A HEAD /status/200?1", "B HEAD /status/200?1", "A HEAD /status/200?2",
          "B HEAD /status/200?2", "A HEAD /status/200?3", "B HEAD /status/200?3",
          "A HEAD /status/200?4", "B HEAD /status/200?4"}},
        {"a host with twice the work is served twice as often",
         {"/status/200?1", "/status/200?2", "/status/200?3", "/status/200?4"},
         {"/status/200?1", "/status/200?2"},
         {"A HEAD /status/200?1", "B HEAD /status/200?1", "A HEAD /status/200?2",
          "A HEAD /status/200?3", "B HEAD /status/200?2", "A HEAD /status/200?4"}},
        {"a redirect's next hop",
         {"/chain/1"},
         {"/status/200?1", "/status/200?2"},
         {"A HEAD /chain/1", "A HEAD /chain/0", "B HEAD /status/200?1", "B HEAD /status/200?2"}},
        {"the GET after a HEAD that failed",
         {"/status/404"},
         {"/status/200?1", "/status/200?2"},
         {"A HEAD /status/404", "A GET /status/404", "B HEAD /status/200?1",
          "B HEAD /status/200?2"}},
        {"a retry whose wait is over",
         {"/retry/1/429/0/x"},
         {"/status/200?1", "/status/200?2"},
         {"A HEAD /retry/1/429/0/x", "A HEAD /retry/1/429/0/x", "B HEAD /status/200?1",
          "B HEAD /status/200?2"}},
    };
    for (const Case& C : Cases) {
        // Fresh for each case, so that neither the server's record nor the checker's count of work
        // per host carries over.
        TestServer Server({{"127.0.0.2", "127.0.0.3"}});
        CheckerOptions Options = Quick();
        Options.Retries = 1;
        Options.MaxConcurrency = 1;
        HttpChecker Checker(std::move(Options));
        for (const std::string& Path : C.A)
            Checker.Submit(Server.Url(Path, "127.0.0.2"), false);
        for (const std::string& Path : C.B)
            Checker.Submit(Server.Url(Path, "127.0.0.3"), false);
        Checker.WaitAll();
        auto Requests = Server.Requests();
        // The expected lists are about order, so the requests are first put in the order of their
        // ids.
        std::sort(Requests.begin(), Requests.end(),
                  [](const ServedRequest& X, const ServedRequest& Y) { return X.Id < Y.Id; });
        std::vector<std::string> Served;
        for (const ServedRequest& R : Requests)
            Served.push_back(std::string(R.Address == "127.0.0.2" ? "A " : "B ") + R.Method + " " +
                             R.Path);
        EXPECT_EQ(Served, C.Served) << C.Name;
    }
}

TEST(HttpChecker, AHostsOwnLimitsOverrideTheRunsForThatHostOnly) {
    const std::vector<std::string> Addresses{"127.0.0.2", "127.0.0.3"};
    TestServer Server({Addresses});
    CheckerOptions Options = Quick();
    Options.HostConcurrency = 3;
    // The key is derived from a URL of the server, because its port is known only once the server
    // exists. Setting only the concurrency leaves the other limits of this host as they were.
    Options.PerHost[HostKey(Server.Url("/", "127.0.0.2"))].Concurrency = 1;
    HttpChecker Checker(std::move(Options));
    for (const std::string& Address : Addresses)
        for (int I = 0; I < 3; ++I)
            Checker.Submit(Server.Url("/slow/300/" + std::to_string(I), Address), false);
    Checker.WaitAll();
    const auto Served = Server.Requests();
    ASSERT_EQ(Served.size(), 6u);
    for (const std::string& Address : Addresses) {
        const std::vector<ServedRequest> Own = At(Served, Address);
        if (Address == "127.0.0.2")
            EXPECT_EQ(MostAtOnce(Own), 1);
        else
            EXPECT_GE(MostAtOnce(Own), 2); // the run's limit of 3
    }
}

TEST(HttpChecker, SpacesTheStartsToOneHost) {
    TestServer Server;
    CheckerOptions Options = Quick();
    Options.HostInterval = std::chrono::milliseconds(300);
    HttpChecker Checker(std::move(Options));
    // The number in the query makes four distinct URLs; the same URL four times would be requested
    // once and leave no gaps to measure.
    for (int I = 0; I < 4; ++I)
        Checker.Submit(Server.Url("/status/200?" + std::to_string(I)), false);
    Checker.WaitAll();
    auto Served = Server.Requests();
    ASSERT_EQ(Served.size(), 4u);
    std::sort(Served.begin(), Served.end(),
              [](const auto& A, const auto& B) { return A.Start < B.Start; });
    // Starts are compared with starts, not with the previous end, as the interval is between
    // starts. The server sees them a little later than the checker sends them, so 0.25 s is
    // accepted for 0.3.
    for (std::size_t I = 1; I < Served.size(); ++I)
        EXPECT_GE(Served[I].Start - Served[I - 1].Start, 0.25);
}

// One certificate is tried three ways: against the default store, which does not know its issuer,
// with the issuer's bundle, and with verification switched off. Only the first may fail, and it
// must be named as a TLS error.
TEST(HttpChecker, VerifiesTlsAgainstTheStoreOrTheGivenBundle) {
    const test::TestCertificates Certificates;
    TestServer Server({{"127.0.0.1"}, 0, Certificates.Cert, Certificates.Key});
    const std::string Url = Server.Url("/status/200");
    EXPECT_EQ(ReasonText(CheckOne(Quick(), Url), 5), "ошибка TLS");
    CheckerOptions WithCa = Quick();
    WithCa.CaFile = Certificates.CaFile;
    EXPECT_EQ(CheckOne(std::move(WithCa), Url).Class, Verdict::Ok);
    CheckerOptions Insecure = Quick();
    Insecure.Insecure = true;
    EXPECT_EQ(CheckOne(std::move(Insecure), Url).Class, Verdict::Ok);
}

TEST(HttpChecker, ExcludePrivateConnectsToNoPrivateAddress) {
    TestServer Server;
    CheckerOptions Options = Quick();
    Options.ExcludePrivate = true;
    // Pins the name to a loopback address without a DNS query, in the form host:port:address. A
    // look at the URL alone would not reveal that this name leads to a private address, so the
    // check has to cover the address connected to.
    Options.Resolve = {"pinned.test:" + std::to_string(Server.Port()) + ":127.0.0.1"};
    HttpChecker Checker(std::move(Options));
    const std::string Literal = Server.Url("/status/200");
    const std::string Named = "http://pinned.test:" + std::to_string(Server.Port()) + "/status/200";
    Checker.Submit(Literal, false);
    Checker.Submit(Named, false);
    for (const std::string& Url : {Literal, Named}) {
        const CheckResult Result = Checker.Wait(Url);
        EXPECT_EQ(Result.Class, Verdict::Skip);
        EXPECT_EQ(Result.Reason, Reason::PrivateAddress);
    }
    // The verdict is not enough: a checker that connected first and judged afterwards would give
    // the same one, but would leave a request here.
    EXPECT_TRUE(Server.Requests().empty());
}

TEST(HttpChecker, SendsTheHeadersAndTheGithubTokenOnlyWhereItBelongs) {
    const test::TestCertificates Certificates;
    // The URLs below carry no port, so the server must listen on 443, which Linux by default lets
    // only a privileged process bind. Each name is pinned to this address, so nothing reaches the
    // real hosts.
    TestServer Server({{"127.0.0.7"}, 443, Certificates.Cert, Certificates.Key});
    CheckerOptions Options = Quick();
    Options.CaFile = Certificates.CaFile;
    Options.GithubToken = "secret";
    Options.Headers = {"X-Extra: everywhere"};
    Options.HostHeaders["other.test"] = {"X-Extra: other"};
    for (const char* Name :
         {"github.com", "api.github.com", "raw.githubusercontent.com", "other.test"})
        Options.Resolve.push_back(std::string(Name) + ":443:127.0.0.7");
    HttpChecker Checker(std::move(Options));
    // Each URL ends in a different status, so host and path together identify one request. All of
    // the statuses are 2xx or redirects that are followed, so HEAD is enough and no later GET
    // overwrites an entry in the maps below.
    const std::string Urls[] = {
        "https://github.com/status/200",
        "https://raw.githubusercontent.com/status/204",
        "https://api.github.com/redirect/301?to=https://other.test/status/201",
        "https://github.com/redirect/302?to=https://api.github.com/status/202",
        "https://other.test/status/203",
    };
    for (const std::string& Url : Urls)
        Checker.Submit(Url, false);
    Checker.WaitAll();
    // A failure without a status turns into 0 here and fails the comparison, for example when the
    // certificate does not cover one of the names.
    for (const std::string& Url : Urls)
        EXPECT_GE(Checker.Wait(Url).Status.value_or(0), 200) << Url;
    std::map<std::string, std::string> Authorization;
    std::map<std::string, std::string> Extra;
    for (const ServedRequest& R : Server.Requests()) {
        const std::string Key = R.Host + R.Path;
        Authorization[Key] = R.Authorization;
        Extra[Key] = R.Extra;
        EXPECT_EQ(R.UserAgent, "tamrisk/" TAMRISK_VERSION);
    }
    // The token goes with the first request to a GitHub host and is not carried across a redirect
    // to another host, even when that host is api.github.com, which gets it when asked directly.
    const std::map<std::string, std::string> Expected{
        {"github.com/status/200", "Bearer secret"},
        {"raw.githubusercontent.com/status/204", "Bearer secret"},
        {"api.github.com/redirect/301?to=https://other.test/status/201", "Bearer secret"},
        {"other.test/status/201", ""},
        {"github.com/redirect/302?to=https://api.github.com/status/202", "Bearer secret"},
        {"api.github.com/status/202", ""},
        {"other.test/status/203", ""},
    };
    EXPECT_EQ(Authorization, Expected);
    // Both lists set the same header; for a host with a list of its own, that value takes the
    // place of the general one.
    EXPECT_EQ(Extra["other.test/status/203"], "other");
    EXPECT_EQ(Extra["github.com/status/200"], "everywhere");
}

TEST(ProxyFromEnvironment, SeesEachVariableLibcurlHonours) {
    // The upper-case HTTP_PROXY is absent on purpose: libcurl ignores it, because CGI servers fill
    // that variable from a request header.
    const char* Names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    std::map<std::string, std::string> Kept;
    for (const char* Name : Names)
        if (const char* Value = std::getenv(Name)) {
            // Copied before the variable is removed, since the pointer from getenv may not stay
            // valid after that.
            Kept[Name] = Value;
            ::unsetenv(Name);
        }
    EXPECT_FALSE(ProxyFromEnvironment());
    for (const char* Name : Names) {
        ::setenv(Name, "http://127.0.0.1:9/", 1);
        EXPECT_TRUE(ProxyFromEnvironment()) << Name;
        ::setenv(Name, "", 1);
        // A variable that is set but empty counts as no proxy.
        EXPECT_FALSE(ProxyFromEnvironment()) << Name;
        ::unsetenv(Name);
    }
    // The environment belongs to the whole process, so the values found at the start are put back
    // for later tests. The checks above do not stop the test on failure, so this is reached either
    // way.
    for (const auto& [Name, Value] : Kept)
        ::setenv(Name.c_str(), Value.c_str(), 1);
}

TEST(HttpChecker, AnswersFromTheCacheAndKeepsOnlyTodaysSuccesses) {
    TestServer Server;
    const std::int64_t Now = std::time(nullptr);
    LinkCache Cache(Now, 86400);
    // The server would answer this path with 404, while the cache says 200. An Ok result can
    // therefore come only from the cache.
    const std::string Cached = Server.Url("/status/404?cached");
    const std::string Fragment = Server.Url("/page.html");
    Cache.Read(Cached + "\t" + std::to_string(Now - 5) + "\t200\t" + Cached + "\t0\t1\n" +
                   Fragment + "\t" + std::to_string(Now - 5) + "\t200\t" + Fragment + "\t0\t1\n",
               [](std::size_t) { ADD_FAILURE(); });
    CheckerOptions Options = Quick();
    Options.Cache = &Cache;
    Options.ExtractIds = [](std::string_view) { return std::vector<std::string>{"top"}; };
    {
        HttpChecker Checker(std::move(Options));
        Checker.Submit(Cached, false);
        Checker.Submit(Fragment, true); // kept without ids: asked again
        Checker.Submit(Server.Url("/status/404"), false);
        Checker.WaitAll();
        const CheckResult Hit = Checker.Wait(Cached);
        EXPECT_TRUE(Hit.FromCache);
        EXPECT_EQ(Hit.Class, Verdict::Ok);
        EXPECT_FALSE(Checker.Wait(Fragment).FromCache);
    }
    // The GET is for the fragment link, the HEAD and GET are for the 404. The cached URL appears
    // nowhere.
    EXPECT_EQ(Methods(Server.Requests()), (Methods_{"GET", "HEAD", "GET"}));
    const LinkCache::Entry* Kept = Cache.Find(Fragment, true);
    ASSERT_TRUE(Kept);
    EXPECT_EQ(*Kept->Ids, std::vector<std::string>{"top"});
    // If a hit renewed the time, a link used daily would never be checked again.
    EXPECT_EQ(Cache.Find(Cached, false)->Time, Now - 5); // a hit keeps its time
    EXPECT_FALSE(Cache.Find(Server.Url("/status/404"), false));
}

} // namespace
} // namespace tamrisk::net
