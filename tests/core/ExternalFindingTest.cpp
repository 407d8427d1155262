/*
 * Checks how external link results become findings, in three stages that the program code keeps
 * apart: ExternalRule picks the rule from a verdict and a missing-anchor flag, FragmentMissing
 * decides that flag from the ids read out of the page, and MakeExternalFinding fills the record
 * that the writers print. Results are built by hand, so nothing here goes over the network.
 * Expected texts combine the shared phrases of ReportTexts.h with the line, the link and the
 * status.
 */
#include "audit/ExternalFinding.h"
#include "ReportTexts.h"

#include <gtest/gtest.h>

namespace tamrisk {
namespace {

// BodyRead and Ids keep their defaults, so a result made here counts as one whose HTML was not
// read until a test says otherwise.
net::CheckResult WithStatus(int Status) {
    net::CheckResult Result;
    Result.Status = Status;
    Result.FinalUrl = "https://example.org/a";
    return Result;
}

// The missing anchor changes the rule for Ok and Moved alone. Blocked, Broken and Skip are tried
// with the flag set too and must keep their own outcome.
TEST(ExternalFinding, EachVerdictHasItsRuleAndAMissingAnchorOutweighsAMove) {
    const struct {
        net::Verdict Class;
        bool FragmentMissing;
        FindingRule Rule;
    } Cases[] = {
        {net::Verdict::Ok, false, FindingRule::None},
        {net::Verdict::Ok, true, FindingRule::ExternalFragment},
        {net::Verdict::Moved, false, FindingRule::ExternalMoved},
        {net::Verdict::Moved, true, FindingRule::ExternalFragment},
        {net::Verdict::Blocked, true, FindingRule::ExternalBlocked},
        {net::Verdict::RateLimited, false, FindingRule::ExternalRateLimited},
        {net::Verdict::Timeout, false, FindingRule::ExternalTimeout},
        {net::Verdict::Broken, true, FindingRule::ExternalBroken},
        {net::Verdict::Skip, true, FindingRule::None},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ExternalRule(C.Class, C.FragmentMissing), C.Rule)
            << static_cast<int>(C.Class) << " " << C.FragmentMissing;
}

TEST(ExternalFinding, AFragmentIsMissingOnlyFromABodyThatWasRead) {
    net::CheckResult Result = WithStatus(200);
    EXPECT_FALSE(FragmentMissing(Result, "x")); // no HTML body read: nothing to judge by
    Result.BodyRead = true;
    Result.Ids = {"a", "x"};
    EXPECT_FALSE(FragmentMissing(Result, "x"));
    EXPECT_TRUE(FragmentMissing(Result, "X")); // ids are compared exactly
    // An empty id gets no special treatment: it is not among "a" and "x", so it counts as missing.
    EXPECT_TRUE(FragmentMissing(Result, ""));
}

TEST(ExternalFinding, TheLineAndTheFieldsOfEachRule) {
    // No status or final URL is set, and the finding must take over both as they are, with status
    // 0.
    net::CheckResult Timeout;
    Timeout.Reason = net::Reason::Timeout;
    net::CheckResult Moved = WithStatus(200);
    Moved.FinalUrl = "https://example.org/new place";
    Moved.Redirects = 2;
    // The capital in the host and the raw space must come through unchanged, both in the text and
    // in Reference.
    const std::string Href = "http://Example.org/a b?q=1";
    const struct {
        FindingRule Rule;
        net::CheckResult Result;
        std::string Text;
        std::string_view Message;
        std::int32_t Status;
    } Cases[] = {
        {FindingRule::ExternalBroken, WithStatus(404),
         ":12" + test::ExternalBroken + Href + " (HTTP 404)", "HTTP 404", 404},
        {FindingRule::ExternalBlocked, WithStatus(999),
         ":12" + test::ExternalBlocked + Href + " (HTTP 999)", "HTTP 999", 999},
        {FindingRule::ExternalRateLimited, WithStatus(429),
         ":12" + test::ExternalRateLimited + Href + " (HTTP 429)", "HTTP 429", 429},
        {FindingRule::ExternalTimeout, Timeout,
         ":12" + test::ExternalTimeout + Href + " (нет ответа за 7 с)", "нет ответа за 7 с", 0},
        {FindingRule::ExternalFragment, WithStatus(200), ":12" + test::ExternalFragment + Href, "",
         200},
        {FindingRule::ExternalMoved, Moved,
         ":12" + test::ExternalMoved + Href + " -> https://example.org/new place", "HTTP 200", 200},
    };
    for (const auto& C : Cases) {
        ExternalFinding Made;
        // The last argument is the time limit in seconds. In these rows it shows up in the timeout
        // text alone, as "7 с".
        MakeExternalFinding(Made, C.Rule, "web/p.htm", 12, Href, C.Result, 7);
        const Record& R = Made.Finding;
        EXPECT_EQ(R.Type, RecordType::Finding);
        EXPECT_EQ(R.Rule, C.Rule);
        EXPECT_TRUE(R.PathLeads);
        EXPECT_EQ(R.Path, "web/p.htm");
        EXPECT_EQ(R.Text, C.Text) << static_cast<int>(C.Rule);
        EXPECT_EQ(R.Line, 12);
        EXPECT_EQ(R.Reference, Href);
        EXPECT_EQ(R.Target, C.Result.FinalUrl);
        EXPECT_EQ(R.Message, C.Message) << static_cast<int>(C.Rule);
        EXPECT_EQ(R.Status, C.Status);
    }
}

TEST(ExternalFinding, TheLinkIsPrintedAsPathsAre) {
    ExternalFinding Made;
    MakeExternalFinding(Made, FindingRule::ExternalBroken, "p.htm", 1, "https://e.org/\x01\n",
                        WithStatus(500), 20);
    EXPECT_EQ(Made.Finding.Text,
              ":1" + test::ExternalBroken + "https://e.org/\\x01\\x0a (HTTP 500)");
    EXPECT_EQ(Made.Finding.Reference, "https://e.org/\x01\n"); // the raw bytes for the machines
}

} // namespace
} // namespace tamrisk
