/*
 * Turns the outcome of one link check into a verdict and a short Russian text for the reader.
 * Classify settles failures without a usable status first, then grades the code through ByStatus
 * and lets the caller's StatusRules override that grade. ReasonText works independently of the
 * verdict.
 */
#include "net/CheckResult.h"

namespace tamrisk::net {

std::string ReasonText(const CheckResult& Result, int TimeoutSeconds) {
    switch (Result.Reason) {
    case Reason::Status:
        return "HTTP " + std::to_string(Result.Status.value_or(0));
    case Reason::NameNotFound:
        return "адрес не найден";
    case Reason::Refused:
        return "соединение отклонено";
    case Reason::Reset:
        return "соединение прервано";
    case Reason::Tls:
        return "ошибка TLS";
    case Reason::Timeout:
        return "нет ответа за " + std::to_string(TimeoutSeconds) + " с";
    case Reason::TooManyRedirects:
        return "слишком много перенаправлений";
    case Reason::RedirectScheme:
        return "перенаправление не на http(s)";
    case Reason::BadUrl:
        return "неверный адрес";
    case Reason::NotHttp:
        return "ответ не по протоколу HTTP";
    case Reason::PrivateAddress:
        return "частный адрес";
    }
    // Reached only by a reason without a case above, which gives an empty text.
    return {};
}

namespace {

Verdict ByStatus(int Status) {
    if (Status >= 200 && Status <= 299)
        return Verdict::Ok;
    if (Status == 401 || Status == 403 || Status == 999)
        return Verdict::Blocked;
    if (Status == 429)
        return Verdict::RateLimited;
    // Whatever is left is Broken, 1xx and 3xx included: a final 304 counts as broken.
    return Verdict::Broken;
}

} // namespace

Verdict Classify(const CheckResult& Result, const StatusRules& Rules) {
    if (Result.Reason == Reason::PrivateAddress)
        return Verdict::Skip;
    if (Result.Reason == Reason::Timeout)
        return Verdict::Timeout;
    // The dereference below relies on this check; rules are never consulted without a status.
    if (Result.Reason != Reason::Status || !Result.Status)
        return Verdict::Broken;
    const int Status = *Result.Status;
    Verdict Class = ByStatus(Status);
    if (const auto Action = Rules.ActionFor(Status)) {
        switch (*Action) {
        case StatusAction::Ok:
            Class = Verdict::Ok;
            break;
        case StatusAction::Warn:
            Class = Verdict::Blocked;
            break;
        case StatusAction::Error:
            Class = Verdict::Broken;
            break;
        case StatusAction::Skip:
            // Returns at once, so a skipped 200 can't become Moved below.
            return Verdict::Skip;
        }
    }
    // Tested after the rules: 200 behind permanent redirects is Moved, but a 404 that a rule made
    // Ok stays Ok.
    if (Class == Verdict::Ok && Status >= 200 && Status <= 299 && Result.Redirects > 0 &&
        Result.AllPermanent)
        return Verdict::Moved;
    return Class;
}

} // namespace tamrisk::net
