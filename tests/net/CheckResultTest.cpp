/*
 * Pins how the outcome of a check becomes a verdict and a text. The tests fill a CheckResult by
 * hand, without any network, and pass it to Classify or ReasonText. Classify weighs the transport
 * reason, the last status, the redirects and a set of StatusRules; Add parses those rules from
 * strings, and a matching one replaces the built-in verdict for its status.
 */
#include "net/CheckResult.h"
#include "net/StatusRules.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tamrisk::net {
namespace {

CheckResult WithStatus(int Status) {
    CheckResult Result;
    Result.Status = Status;
    return Result;
}

TEST(Classify, FollowsTheLastStatusAndTheTransportError) {
    // Left empty, so the verdicts below are the built-in ones.
    const StatusRules None;
    struct Case {
        int Status;
        Verdict Class;
    };
    const Case Cases[] = {
        {200, Verdict::Ok},      {204, Verdict::Ok},      {404, Verdict::Broken},
        {410, Verdict::Broken},  {400, Verdict::Broken},  {401, Verdict::Blocked},
        {403, Verdict::Blocked}, {999, Verdict::Blocked}, {429, Verdict::RateLimited},
        {500, Verdict::Broken},  {503, Verdict::Broken},  {100, Verdict::Broken},
        {302, Verdict::Broken},  {304, Verdict::Broken},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Status);
        EXPECT_EQ(Classify(WithStatus(C.Status), None), C.Class);
    }
    CheckResult Failed;
    for (const Reason Why :
         {Reason::NameNotFound, Reason::Refused, Reason::Reset, Reason::Tls,
          Reason::TooManyRedirects, Reason::RedirectScheme, Reason::BadUrl, Reason::NotHttp}) {
        // The same object serves each case: only Reason changes, and Status stays as it was
        // constructed.
        Failed.Reason = Why;
        EXPECT_EQ(Classify(Failed, None), Verdict::Broken);
    }
    Failed.Reason = Reason::Timeout;
    EXPECT_EQ(Classify(Failed, None), Verdict::Timeout);
    Failed.Reason = Reason::PrivateAddress;
    EXPECT_EQ(Classify(Failed, None), Verdict::Skip);
    // A loop ends on its 301: too many redirects, broken whatever the status says.
    CheckResult Loop = WithStatus(301);
    Loop.Reason = Reason::TooManyRedirects;
    EXPECT_EQ(Classify(Loop, None), Verdict::Broken);
}

TEST(Classify, MovedNeedsEveryRedirectPermanentAndA2xx) {
    const StatusRules None;
    // AllPermanent keeps its default here, which has to be true: 200 after 2 redirects is Moved
    // only then.
    CheckResult Result = WithStatus(200);
    Result.Redirects = 2;
    EXPECT_EQ(Classify(Result, None), Verdict::Moved);
    Result.AllPermanent = false;
    EXPECT_EQ(Classify(Result, None), Verdict::Ok);
    // A fresh result puts AllPermanent back to its default, so the 404 alone keeps this one from
    // being Moved.
    Result = WithStatus(404);
    Result.Redirects = 1;
    EXPECT_EQ(Classify(Result, None), Verdict::Broken);
}

TEST(StatusRules, TheLastMatchingRuleWins) {
    StatusRules Rules;
    // The order of these calls matters. 404 matches 4xx:warn and then 404,410:error, so it ends
    // Broken; 403 ends Ok through the last rule; 429 matches only the first and is Blocked. 504
    // lies just past the inclusive range 500-503, so it keeps its built-in Broken.
    Rules.Add("4xx:warn");
    Rules.Add("404,410:error");
    Rules.Add("500-503:skip");
    Rules.Add("999:ok");
    Rules.Add("403:ok");
    struct Case {
        int Status;
        Verdict Class;
    };
    const Case Cases[] = {
        {400, Verdict::Blocked}, {404, Verdict::Broken}, {410, Verdict::Broken},
        {429, Verdict::Blocked}, {403, Verdict::Ok},     {500, Verdict::Skip},
        {503, Verdict::Skip},    {504, Verdict::Broken}, {999, Verdict::Ok},
        {200, Verdict::Ok},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Status);
        EXPECT_EQ(Classify(WithStatus(C.Status), Rules), C.Class);
    }
}

TEST(StatusRules, RejectsWhatIsNotCodesAndAnAction) {
    for (const char* Bad : {"404", "404:fine", ":ok", "40:ok", "4000:ok", "abc:ok", "4xy:ok",
                            "500-:ok", "599-500:ok", "404,,410:ok", "0xx:ok", "099:ok"}) {
        SCOPED_TRACE(Bad);
        StatusRules Rules;
        EXPECT_THROW(Rules.Add(Bad), std::invalid_argument);
        // "404:fine" and "404,,410:ok" hold a valid 404 ahead of the bad part, so a rule stored
        // before the whole value was checked would show up here.
        EXPECT_FALSE(Rules.ActionFor(404)); // nothing of a bad value is kept
    }
}

TEST(ReasonText, SaysWhatTheFindingQuotes) {
    CheckResult Result = WithStatus(503);
    EXPECT_EQ(ReasonText(Result, 20), "HTTP 503");
    struct Case {
        Reason Why;
        const char* Text;
    };
    const Case Cases[] = {
        {Reason::NameNotFound, "адрес не найден"},
        {Reason::Refused, "соединение отклонено"},
        {Reason::Reset, "соединение прервано"},
        {Reason::Tls, "ошибка TLS"},
        {Reason::Timeout, "нет ответа за 7 с"},
        {Reason::TooManyRedirects, "слишком много перенаправлений"},
        {Reason::RedirectScheme, "перенаправление не на http(s)"},
        {Reason::BadUrl, "неверный адрес"},
        {Reason::NotHttp, "ответ не по протоколу HTTP"},
    };
    for (const Case& C : Cases) {
        // Status is still 503, so these cases also show that a reason takes precedence over it.
        // The 7 passed below appears only in the timeout text.
        Result.Reason = C.Why;
        EXPECT_EQ(ReasonText(Result, 7), C.Text);
    }
}

} // namespace
} // namespace tamrisk::net
