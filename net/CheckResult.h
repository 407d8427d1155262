#pragma once

#include "net/StatusRules.h"

#include <optional>
#include <string>
#include <vector>

namespace tamrisk::net {

// Why the last try of a URL ended as it did.
enum class Reason {
    Status,           // the server answered: "HTTP NNN"
    NameNotFound,     // "адрес не найден"
    Refused,          // "соединение отклонено"
    Reset,            // "соединение прервано"
    Tls,              // "ошибка TLS"
    Timeout,          // "нет ответа за N с"
    TooManyRedirects, // "слишком много перенаправлений"
    RedirectScheme,   // "перенаправление не на http(s)"
    BadUrl,           // "неверный адрес"
    NotHttp,          // "ответ не по протоколу HTTP"
    PrivateAddress,   // every address was private and --exclude-private is on: no finding
};

// The class a result falls in, which picks the finding's rule.
enum class Verdict {
    Ok,          // no finding
    Moved,       // 2xx after a chain of permanent redirects
    Blocked,     // 401, 403, 999, or a status the user made "warn"
    RateLimited, // still 429 after the retries, or told to wait over 60 s
    Timeout,     // no answer within the timeout after the retries
    Broken,      // any other status or transport error
    Skip,        // no finding, by the user's rules or for a private address
};

struct CheckResult {
    std::optional<int> Status; // the last status received
    net::Reason Reason = Reason::Status;
    std::string FinalUrl;     // after the redirects followed
    int Redirects = 0;        // redirects followed
    bool AllPermanent = true; // every redirect followed was 301 or 308
    bool RetryAfterTooLong = false;
    // For a URL asked for with its body: whether an HTML body was read (at most the size limit),
    // and the body, or the ids the caller's extractor found in it.
    bool BodyRead = false;
    std::string Body;
    std::vector<std::string> Ids;
    bool FromCache = false;
    Verdict Class = Verdict::Ok; // under the checker's status rules
};

// The text in a finding's parentheses: "HTTP 404", "нет ответа за 20 с", …
std::string ReasonText(const CheckResult& Result, int TimeoutSeconds);

// The result's class under the user's status rules, which apply to the last status.
Verdict Classify(const CheckResult& Result, const StatusRules& Rules);

} // namespace tamrisk::net
