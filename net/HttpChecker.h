#pragma once

#include "net/CheckResult.h"
#include "net/StatusRules.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamrisk::net {

class LinkCache;

// What one host's table changes of the limits; unset: the run's.
struct HostLimits {
    std::optional<int> Concurrency;
    std::optional<std::chrono::milliseconds> Interval;
};

struct CheckerOptions {
    int MaxConcurrency = 64;
    int HostConcurrency = 4;
    std::chrono::milliseconds HostInterval{0};
    int Retries = 2;
    int TimeoutSeconds = 20;
    int MaxRedirects = 10;
    std::size_t MaxBody = std::size_t{8} << 20;
    std::string UserAgent;                                       // empty: "tamrisk/VERSION"
    std::vector<std::string> Headers;                            // "Name: value"
    std::map<std::string, std::vector<std::string>> HostHeaders; // by HostKey
    std::map<std::string, HostLimits> PerHost;                   // by HostKey
    std::string GithubToken;                                     // empty: none sent
    std::string CaFile;                                          // added to the system's store
    bool Insecure = false;
    std::vector<std::string> Resolve; // "HOST:PORT:ADDRESS"
    bool ExcludePrivate = false;
    StatusRules Statuses;
    // When set, a body read is handed to it on the checker's thread and only the ids it returns
    // are kept.
    std::function<std::vector<std::string>(std::string_view Body)> ExtractIds;
    // Answers what it can before any request, and is told every result; used only under the
    // checker's lock, never after Finish.
    LinkCache* Cache = nullptr;
};

struct HostStats {
    std::string Host;
    std::size_t Requests = 0;
    std::size_t Failures = 0; // transport errors and statuses of 400 and above but 429
    std::size_t TooManyRequests = 0;
    long MedianMs = 0;
};

struct CheckProgress {
    std::size_t Done = 0;
    std::size_t Total = 0;
    std::size_t Failed = 0; // done with a finding of any rule
};

// True when a proxy variable is set, which --exclude-private cannot work with.
bool ProxyFromEnvironment();

// Checks distinct URLs on a thread of its own, over one libcurl multi handle. A URL is requested
// once however often it is submitted; every waiter gets its one result. What a result says
// never depends on the order in which responses arrive.
class HttpChecker {
public:
    explicit HttpChecker(CheckerOptions Options);
    ~HttpChecker();
    HttpChecker(const HttpChecker&) = delete;
    HttpChecker& operator=(const HttpChecker&) = delete;

    // Url is absolute, without its fragment, after the remaps (NormaliseUrl's Url). WantBody asks
    // for a GET that reads an HTML body, for a fragment.
    void Submit(const std::string& Url, bool WantBody);
    // Blocks until the submitted Url is done. The result stays as it is until Url is submitted
    // again (a fragment link may ask for its body then) or the checker goes.
    const CheckResult& Wait(const std::string& Url);
    // Blocks until every submitted URL is done.
    void WaitAll();

    CheckProgress Progress() const;
    // One row per host requested, sorted by host.
    std::vector<HostStats> Stats() const;

private:
    struct Loop;
    std::unique_ptr<Loop> State;
    std::thread Thread;
};

} // namespace tamrisk::net
