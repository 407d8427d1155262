/*
 * Turns the checker's result for one external link into a finding. ExternalRule picks the rule
 * from the verdict and from what FragmentMissing said of the page's ids; the caller stops there
 * when the rule is None. MakeExternalFinding then writes the text and fills a Record that only
 * borrows its strings, so Out, the result, the path and the link must stay unchanged while the
 * Record is in use.
 */
#include "audit/ExternalFinding.h"

#include "audit/FindingText.h"
#include "rtl/PrintedPath.h"

#include <algorithm>

namespace tamrisk {

FindingRule ExternalRule(net::Verdict Class, bool FragmentMissing) {
    switch (Class) {
    case net::Verdict::Ok:
    case net::Verdict::Moved:
        // A missing anchor outweighs a move: the link fails even at its new place.
        if (FragmentMissing)
            return FindingRule::ExternalFragment;
        // Reached only when the fragment is present or was not asked for, so an Ok link ends here
        // with no finding.
        return Class == net::Verdict::Moved ? FindingRule::ExternalMoved : FindingRule::None;
    case net::Verdict::Blocked:
        return FindingRule::ExternalBlocked;
    case net::Verdict::RateLimited:
        return FindingRule::ExternalRateLimited;
    case net::Verdict::Timeout:
        return FindingRule::ExternalTimeout;
    case net::Verdict::Broken:
        return FindingRule::ExternalBroken;
    case net::Verdict::Skip:
        break;
    }
    return FindingRule::None;
}

bool FragmentMissing(const net::CheckResult& Result, std::string_view Fragment) {
    // A body that was not read proves nothing about its ids, so it never counts as lacking the
    // fragment.
    return Result.BodyRead &&
           std::find(Result.Ids.begin(), Result.Ids.end(), Fragment) == Result.Ids.end();
}

namespace {

std::string_view Lead(FindingRule Rule) {
    switch (Rule) {
    case FindingRule::ExternalBlocked:
        return "Сайт не дал проверить ссылку: ";
    case FindingRule::ExternalRateLimited:
        return "Сайт ограничил число запросов: ";
    case FindingRule::ExternalTimeout:
        return "Внешняя ссылка не ответила: ";
    case FindingRule::ExternalFragment:
        return "Нет такого якоря на внешней странице: ";
    case FindingRule::ExternalMoved:
        return "Ссылка перенесена навсегда: ";
    default:
        return "Внешняя ссылка не работает: ";
    }
}

} // namespace

void MakeExternalFinding(ExternalFinding& Out, FindingRule Rule, std::string_view Path,
                         std::int64_t Line, std::string_view Href, const net::CheckResult& Result,
                         int TimeoutSeconds) {
    // Set before the text, which quotes it for every rule but a move and a missing fragment.
    Out.Reason = ReasonText(Result, TimeoutSeconds);
    SetLineFindingText(Out.Text, Line, Lead(Rule), Href);
    if (Rule == FindingRule::ExternalMoved) {
        Out.Text.append(" -> ");
        AppendPrintedPath(Out.Text, Result.FinalUrl);
    } else if (Rule != FindingRule::ExternalFragment) {
        Out.Text.append(" (").append(Out.Reason).append(")");
    }
    Record& Finding = Out.Finding;
    // Out may serve link after link, so the fields not set below must fall back to their defaults.
    Finding = Record{};
    Finding.Rule = Rule;
    Finding.PathLeads = true;
    Finding.Path = Path;
    Finding.Text = Out.Text;
    Finding.Line = Line;
    Finding.Reference = Href;
    Finding.Target = Result.FinalUrl;
    // A fragment's page answered: its reason says nothing the status does not.
    if (Rule != FindingRule::ExternalFragment)
        Finding.Message = Out.Reason;
    // 0 stands for a result that carries no status.
    Finding.Status = Result.Status.value_or(0);
}

} // namespace tamrisk
