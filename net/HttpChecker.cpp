/*
 * Checks URLs over HTTP on one background thread that drives many libcurl transfers, while callers
 * submit URLs and wait for results. Submit records an entry and wakes the thread, which queues it
 * at its host and starts it once the total and per-host limits allow. Completed then sends the URL
 * on to a redirect's next hop, a GET after a HEAD, a timed retry, or Finish, which stores the
 * result and wakes the waiting callers. Lock guards what both sides touch: the entries, the
 * incoming list, the counts and the host figures. The ready queues, the retry queue and the
 * transfers in flight belong to the thread alone.
 */
#include "net/HttpChecker.h"

#include "net/Curl.h"
#include "net/LinkCache.h"
#include "net/PrivateAddress.h"
#include "net/Url.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <unordered_map>

namespace tamrisk::net {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::seconds;

// The longest wait for a retry; a Retry-After above it is not waited for.
constexpr Seconds LongestWait{60};

// Compared with the whole host key, so another subdomain of these gets no token.
constexpr std::string_view TokenHosts[] = {"github.com", "api.github.com",
                                           "raw.githubusercontent.com"};

struct SlistFree {
    void operator()(curl_slist* List) const { curl::slist_free_all(List); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

void Append(Slist& List, const std::string& Item) {
    // On failure libcurl returns null and leaves the old list as it was, still owned by List.
    curl_slist* Grown = curl::slist_append(List.get(), Item.c_str());
    if (!Grown)
        throw std::bad_alloc();
    (void)List.release();
    // Appending to a list that is not empty returns the same head, so List must have let go of it
    // before; reset alone would free the very list it is given.
    List.reset(Grown);
}

// Whether two "Name: value" lines name one header (names are compared in any case); a host's own
// header replaces the one given for every host.
bool SameHeaderName(std::string_view A, std::string_view B) {
    // A line without a colon counts as a name as a whole.
    const auto Name = [](std::string_view Line) { return Line.substr(0, Line.find(':')); };
    const std::string_view NameA = Name(A);
    const std::string_view NameB = Name(B);
    return NameA.size() == NameB.size() &&
           std::equal(NameA.begin(), NameA.end(), NameB.begin(), [](char X, char Y) {
               const auto Lower = [](char C) {
                   return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
               };
               return Lower(X) == Lower(Y);
           });
}

// Other 3xx answers, such as 304, are not followed; Completed treats them like any status that is
// not a success.
bool IsRedirect(long Status) {
    return Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308;
}

// Statuses that may pass with time. Completed waits on 429 under HEAD too, on the others only
// under GET.
bool IsRetriedStatus(long Status) {
    return Status == 408 || Status == 429 || Status == 500 || Status == 502 || Status == 503 ||
           Status == 504;
}

// A search, not a comparison, so "text/html; charset=utf-8" and "application/xhtml+xml" both
// count.
bool IsHtml(const char* ContentType) {
    if (!ContentType)
        return false;
    const std::string_view Type(ContentType);
    return Type.find("html") != std::string_view::npos;
}

// The reason also steers what comes next: Failed retries a Timeout, and a Reset under GET. Codes
// not named here fall to Reset and so are retried as well.
Reason TransportReason(CURLcode Code) {
    switch (Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return Reason::NameNotFound;
    case CURLE_COULDNT_CONNECT:
        return Reason::Refused;
    case CURLE_OPERATION_TIMEDOUT:
        return Reason::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return Reason::Tls;
    case CURLE_URL_MALFORMAT:
        return Reason::BadUrl;
    // The URL's scheme was checked before: this one is an answer without a status line.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return Reason::NotHttp;
    default:
        return Reason::Reset;
    }
}

// A Retry-After value in seconds from now: delta seconds or an HTTP date; nothing when absent or
// unreadable.
std::optional<std::int64_t> RetryAfterSeconds(CURL* Easy) {
    curl_header* Header = nullptr;
    // Index 0 is the first header of that name, and -1 takes it from the handle's last request.
    if (curl::easy_header(Easy, "Retry-After", 0, CURLH_HEADER, -1, &Header) != CURLHE_OK)
        return std::nullopt;
    const std::string_view Value(Header->value);
    // More than nine digits are cut to 999999999, so stoll cannot overflow; that is far above
    // LongestWait in any case.
    if (!Value.empty() &&
        std::all_of(Value.begin(), Value.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return Value.size() > 9 ? std::int64_t{999999999} : std::stoll(std::string(Value));
    // getdate gives -1 for text it cannot read as a date.
    const time_t When = curl::getdate(Header->value, nullptr);
    if (When < 0)
        return std::nullopt;
    // A date already past becomes 0, a retry without delay.
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(When - std::time(nullptr)));
}

} // namespace

// An empty variable counts as unset. HTTP_PROXY in capitals is not looked at, as libcurl ignores
// it too.
bool ProxyFromEnvironment() {
    for (const char* Name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* Value = std::getenv(Name);
        if (Value && *Value)
            return true;
    }
    return false;
}

// The checker's shared state together with the work of its thread. Methods that take Lock must not
// be called with it held, since std::mutex is not recursive.
struct HttpChecker::Loop {
    struct Host;

    // The tries of a URL while it is checked; the loop's thread's alone, gone once it is done.
    struct Attempt {
        std::string HopUrl;
        // Kept over redirects: SendsToken compares the current host with it, and RedirectsFailed
        // goes back to it.
        std::string FirstHost;
        // The host whose limits the next request counts against; it changes with a redirect. Hosts
        // is a std::map, so the pointer stays valid as hosts are added.
        Host* At = nullptr;
        bool Get = false;
        bool ReadBody = false;
        bool AllPermanent = true;
        // Not reset by a redirect or by the change to GET, so Options.Retries is the allowance for
        // the whole chain.
        int RetriesUsed = 0;
        int Hops = 0;
    };

    // One distinct URL, shared with the callers under Lock but for AskBody and Live. A run holds
    // one for each URL it names, so it is kept small.
    struct Entry {
        const std::string* Url = nullptr; // the key of Entries
        bool WantBody = false;
        bool Done = false;
        // True from Submit until Finish, also while the URL only sits in a queue.
        bool Running = false;
        bool BodyAfter = false; // a body asked for while a request without it ran
        bool AskBody = false;   // its first request reads the body
        CheckResult Result;
        std::unique_ptr<Attempt> Live; // from its first try until it is done
    };

    // A host's limits, its queue and its figures. Requests, Failures, TooManyRequests and Millis
    // are changed under Lock because Stats reads them; the queue and the times are used by the
    // loop's thread only.
    struct Host {
        std::string Key;
        int Concurrency = 0;
        std::chrono::milliseconds Interval{};
        std::deque<Entry*> Ready;
        std::size_t Given = 0; // requests ever made ready, for the share still to do
        bool Active = false;   // in ActiveHosts
        int Running = 0;
        Clock::time_point NextStart{};
        // Set by a 429 for the whole host and only ever moved later.
        Clock::time_point HeldUntil{};
        std::size_t Requests = 0;
        std::size_t Failures = 0;
        std::size_t TooManyRequests = 0;
        std::vector<long> Millis;
    };

    // One request in flight.
    struct Try {
        Loop* Owner = nullptr;
        Entry* For = nullptr;
        CURL* Easy = nullptr;
        Slist Headers;
        std::string Body;
        bool Stopped = false; // the write callback ended the transfer on purpose
        // OpenSocket turned down an address; Failed reads it together with the error code.
        bool PrivateRefused = false;
    };

    // A retry and its time. Used with std::greater, the queue gives the earliest first, and Order
    // keeps those due at the same time in the order they were added.
    struct Due {
        Clock::time_point When;
        std::size_t Order;
        Entry* For;
        bool operator>(const Due& Other) const {
            return When != Other.When ? When > Other.When : Order > Other.Order;
        }
    };

    CheckerOptions Options;
    CURLM* Multi = nullptr;
    Slist Resolve;

    mutable std::mutex Lock;
    std::condition_variable Finished;
    std::unordered_map<std::string, Entry> Entries; // elements stay where they are
    std::vector<Entry*> Incoming;
    bool Stopping = false;
    CheckProgress Counts;
    std::map<std::string, Host> Hosts; // read by Stats under Lock; changed under it

    std::vector<Host*> ActiveHosts;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> Waiting;
    std::size_t DueOrder = 0;
    // Owns the tries. Its size is the number compared with MaxConcurrency, so an entry must leave
    // when its transfer ends.
    std::unordered_map<CURL*, std::unique_ptr<Try>> InFlight;

    explicit Loop(CheckerOptions Given) : Options(std::move(Given)) {
        if (Options.UserAgent.empty())
            Options.UserAgent = "tamrisk/" TAMRISK_VERSION;
        // libcurl does not copy this list, so it is a member that outlives the easy handles using
        // it.
        for (const std::string& Pin : Options.Resolve)
            Append(Resolve, Pin);
        Multi = curl::multi_init();
        if (!Multi)
            throw std::bad_alloc();
    }

    // Runs after the thread was joined. Handles leave the multi handle before they are cleaned up,
    // and the header lists are freed later still, with InFlight.
    ~Loop() {
        for (auto& [Easy, T] : InFlight) {
            curl::multi_remove_handle(Multi, Easy);
            curl::easy_cleanup(Easy);
        }
        curl::multi_cleanup(Multi);
    }

    // Finds the host or makes it with its limits. It takes Lock, because Stats may be walking the
    // map.
    Host& HostOf(const std::string& Key) {
        std::lock_guard Guard(Lock);
        auto [It, Added] = Hosts.try_emplace(Key);
        if (Added) {
            Host& H = It->second;
            H.Key = Key;
            const auto Own = Options.PerHost.find(Key);
            // A host's own settings may give just one of the two limits; the general option fills
            // in the other.
            const HostLimits Limits = Own != Options.PerHost.end() ? Own->second : HostLimits{};
            H.Concurrency = Limits.Concurrency.value_or(Options.HostConcurrency);
            H.Interval = Limits.Interval.value_or(Options.HostInterval);
        }
        return It->second;
    }

    // A URL under way (a retry that waited, a redirect's next hop, the GET after a HEAD) goes
    // before the host's new ones: it ends sooner, so a late 429 or failure does not wait behind
    // the whole queue.
    void MakeReady(Entry* E) { Queue(*E->Live->At, E, true); }

    void Queue(Host& H, Entry* E, bool Front) {
        if (Front)
            H.Ready.push_front(E);
        else
            H.Ready.push_back(E);
        ++H.Given;
        // The flag keeps a host from being listed twice in ActiveHosts.
        if (!H.Active) {
            H.Active = true;
            ActiveHosts.push_back(&H);
        }
    }

    void Later(Entry* E, Clock::time_point When) { Waiting.push({When, DueOrder++, E}); }

    // Queues a URL for its first try; its Attempt is made only when that starts, so the URLs
    // waiting their turn cost nothing more.
    void Begin(Entry* E, bool ReadBody) {
        // Drops the tries of an earlier round, when Finish asks again for the body. GoesFirst then
        // sees a new URL, and Start makes a fresh Attempt from the original address.
        E->Live.reset();
        E->AskBody = ReadBody;
        Queue(HostOf(HostKey(*E->Url)), E, false);
    }

    // The token goes out only over https, to a listed host that is also the one the chain began
    // at. For example, github.com redirecting to raw.githubusercontent.com gets it on the first
    // request and not on the second.
    bool SendsToken(const Entry& E) const {
        if (Options.GithubToken.empty() || !E.Live->HopUrl.starts_with("https:"))
            return false;
        const std::string Key = HostKey(E.Live->HopUrl);
        return Key == E.Live->FirstHost &&
               std::find(std::begin(TokenHosts), std::end(TokenHosts), Key) != std::end(TokenHosts);
    }

    // libcurl passes the byte count as the third argument. Returning fewer bytes than given ends
    // the transfer with CURLE_WRITE_ERROR; Stopped tells Completed that this was wanted. So a body
    // nobody needs is cut off at its first bytes.
    static size_t Write(char* Data, size_t, size_t Size, void* Context) {
        Try& T = *static_cast<Try*>(Context);
        long Status = 0;
        char* ContentType = nullptr;
        curl::easy_getinfo(T.Easy, CURLINFO_RESPONSE_CODE, &Status);
        curl::easy_getinfo(T.Easy, CURLINFO_CONTENT_TYPE, &ContentType);
        if (!T.For->Live->ReadBody || Status < 200 || Status > 299 || !IsHtml(ContentType)) {
            T.Stopped = true;
            return 0;
        }
        // Cannot go below zero, as a transfer that fills the room ends here. With MaxBody 1000 and
        // 900 bytes held, a block of 300 adds 100 and stops.
        const std::size_t Room = T.Owner->Options.MaxBody - T.Body.size();
        T.Body.append(Data, std::min(Room, Size));
        if (Size >= Room) {
            T.Stopped = true;
            return 0;
        }
        return Size;
    }

    // Called for an address libcurl is about to connect to, so the test is on the resolved
    // address, not the name, and is made again on each hop. Refusing one address lets libcurl go
    // on to the next.
    static curl_socket_t OpenSocket(void* Context, curlsocktype, curl_sockaddr* Address) {
        Try& T = *static_cast<Try*>(Context);
        if (IsPrivateAddress(&Address->addr)) {
            T.PrivateRefused = true;
            return CURL_SOCKET_BAD;
        }
        return ::socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
    }

    // Sends one request for E's current hop. The first call makes the Attempt: GET when the body
    // is wanted, else HEAD. libcurl is not told to follow redirects, because Completed does it,
    // with limits, headers and scheme checked anew for each hop.
    void Start(Entry* E, Host& At) {
        if (!E->Live) {
            E->Live = std::make_unique<Attempt>();
            E->Live->HopUrl = *E->Url;
            E->Live->FirstHost = At.Key;
            E->Live->At = &At;
            E->Live->ReadBody = E->AskBody;
            E->Live->Get = E->AskBody;
        }
        auto T = std::make_unique<Try>();
        T->Owner = this;
        T->For = E;
        T->Easy = curl::easy_init();
        if (!T->Easy)
            throw std::bad_alloc();
        CURL* Easy = T->Easy;
        curl::easy_setopt(Easy, CURLOPT_URL, E->Live->HopUrl.c_str());
        // Keeps libcurl from using signals for its timeouts, which would not suit a program with
        // threads.
        curl::easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
        curl::easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl::easy_setopt(Easy, CURLOPT_NOBODY, E->Live->Get ? 0L : 1L);
        // Covers one request from name lookup to the last byte; a later hop or retry gets the full
        // time again.
        curl::easy_setopt(Easy, CURLOPT_TIMEOUT, static_cast<long>(Options.TimeoutSeconds));
        curl::easy_setopt(Easy, CURLOPT_ACCEPT_ENCODING, "");
        // Waits to learn whether a connection being opened can be shared, rather than opening
        // another one beside it.
        curl::easy_setopt(Easy, CURLOPT_PIPEWAIT, 1L);
        curl::easy_setopt(Easy, CURLOPT_USERAGENT, Options.UserAgent.c_str());
        curl::easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &Loop::Write);
        // The Try's address stays the same when its unique_ptr moves into InFlight below.
        curl::easy_setopt(Easy, CURLOPT_WRITEDATA, T.get());
        if (Resolve)
            curl::easy_setopt(Easy, CURLOPT_RESOLVE, Resolve.get());
        if (!Options.CaFile.empty())
            curl::easy_setopt(Easy, CURLOPT_CAINFO, Options.CaFile.c_str());
        if (Options.Insecure) {
            curl::easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, 0L);
            curl::easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        if (Options.ExcludePrivate) {
            curl::easy_setopt(Easy, CURLOPT_OPENSOCKETFUNCTION, &Loop::OpenSocket);
            curl::easy_setopt(Easy, CURLOPT_OPENSOCKETDATA, T.get());
        }
        // Looked up by the current hop's host, so one host's headers do not follow a redirect to
        // another.
        const auto Own = Options.HostHeaders.find(E->Live->At->Key);
        const std::vector<std::string> NoHeaders;
        const std::vector<std::string>& HostOwn =
            Own != Options.HostHeaders.end() ? Own->second : NoHeaders;
        for (const std::string& Header : Options.Headers)
            if (std::none_of(HostOwn.begin(), HostOwn.end(),
                             [&](const std::string& Mine) { return SameHeaderName(Mine, Header); }))
                Append(T->Headers, Header);
        for (const std::string& Header : HostOwn)
            Append(T->Headers, Header);
        if (SendsToken(*E))
            Append(T->Headers, "Authorization: Bearer " + Options.GithubToken);
        // libcurl keeps only the pointer, so the list lives in the Try until the handle is cleaned
        // up.
        if (T->Headers)
            curl::easy_setopt(Easy, CURLOPT_HTTPHEADER, T->Headers.get());
        // InFlight does not hold the handle yet, so it has to be cleaned up here.
        if (curl::multi_add_handle(Multi, Easy) != CURLM_OK) {
            curl::easy_cleanup(Easy);
            throw std::runtime_error("libcurl refused a transfer");
        }
        InFlight.emplace(Easy, std::move(T));
        ++E->Live->At->Running;
    }

    // Ends the URL with Result.
    void Finish(Entry* E, CheckResult Result) {
        Result.FinalUrl = std::move(E->Live->HopUrl);
        Result.Redirects = E->Live->Hops;
        Result.AllPermanent = E->Live->AllPermanent;
        // Classify gets the whole Result, so the redirect fields are filled in before it.
        Result.Class = Classify(Result, Options.Statuses);
        const bool Usable = Result.Class == Verdict::Ok || Result.Class == Verdict::Moved;
        std::unique_lock Guard(Lock);
        // ReadBody is tested as well, because the body may have been asked for before the first
        // request went out; that request then read it already.
        if (E->BodyAfter && !E->Live->ReadBody && Usable) {
            // A fragment link came while its URL was asked without the body: one GET for it.
            E->BodyAfter = false;
            // Begin reaches HostOf, which takes Lock itself. Running stays true and Done false, so
            // callers keep waiting for the second answer.
            Guard.unlock();
            Begin(E, true);
            return;
        }
        E->Running = false;
        // Under Lock, as is the Find in Submit, and before Result is moved from.
        if (Options.Cache)
            Options.Cache->Record(*E->Url, Result);
        E->Result = std::move(Result);
        E->Live.reset();
        E->Done = true;
        ++Counts.Done;
        if (!Usable && E->Result.Class != Verdict::Skip)
            ++Counts.Failed;
        // Callers wait for different URLs on one condition, so waking just one could wake the
        // wrong one.
        Finished.notify_all();
    }

    // Tries again after Wait, when a retry is left; false when none is.
    bool Retry(Entry* E, Seconds Wait) {
        if (E->Live->RetriesUsed >= Options.Retries)
            return false;
        ++E->Live->RetriesUsed;
        // Until then E is in no host's queue, so its host can go on with other URLs.
        Later(E, Clock::now() + Wait);
        return true;
    }

    // Gives 1, 2, 4, 8, 16 and 32 s for 0 to 5 retries used, then 60 s, since 64 is over
    // LongestWait. Read before Retry raises the count.
    Seconds Backoff(const Entry& E) const {
        return std::min<Seconds>(LongestWait,
                                 Seconds{std::int64_t{1} << std::min(E.Live->RetriesUsed, 6)});
    }

    // Decides what follows a finished transfer. It reads status, headers and times from the
    // handle, so it must run before the handle is cleaned up.
    void Completed(Try& T, CURLcode Code) {
        Entry* E = T.For;
        // Taken first, because a redirect below changes At while this request counted against the
        // old host.
        Host& H = *E->Live->At;
        --H.Running;
        long Status = 0;
        curl::easy_getinfo(T.Easy, CURLINFO_RESPONSE_CODE, &Status);
        curl_off_t Micros = 0;
        curl::easy_getinfo(T.Easy, CURLINFO_TOTAL_TIME_T, &Micros);
        if (Code == CURLE_WRITE_ERROR && T.Stopped)
            Code = CURLE_OK;
        {
            std::lock_guard Guard(Lock);
            ++H.Requests;
            H.Millis.push_back(static_cast<long>(Micros / 1000));
            // Figures are for requests, not URLs: a HEAD answered 405 and then a GET answered 200
            // make two requests and one failure. A 429 is counted apart.
            if (Code != CURLE_OK || (Status >= 400 && Status != 429))
                ++H.Failures;
            if (Code == CURLE_OK && Status == 429)
                ++H.TooManyRequests;
        }
        if (Code != CURLE_OK) {
            Failed(E, T, Code);
            return;
        }
        CheckResult Result;
        Result.Status = static_cast<int>(Status);
        if (IsRedirect(Status)) {
            char* Location = nullptr;
            // libcurl gives the target as an absolute URL, or null when there is no Location. In
            // that case the answer goes on to the end of this method.
            curl::easy_getinfo(T.Easy, CURLINFO_REDIRECT_URL, &Location);
            if (Location) {
                const std::string Next(Location);
                // One temporary redirect makes it false for the rest of the chain.
                E->Live->AllPermanent = E->Live->AllPermanent && (Status == 301 || Status == 308);
                if (!IsRequestedScheme(Next)) {
                    Result.Reason = Reason::RedirectScheme;
                    RedirectsFailed(E, std::move(Result));
                    return;
                }
                // Hops counts the redirects already followed: with a limit of 5 the sixth ends the
                // chain. This also ends a loop of redirects.
                if (E->Live->Hops >= Options.MaxRedirects) {
                    Result.Reason = Reason::TooManyRedirects;
                    RedirectsFailed(E, std::move(Result));
                    return;
                }
                ++E->Live->Hops;
                E->Live->HopUrl = Next;
                E->Live->At = &HostOf(HostKey(Next));
                MakeReady(E);
                return;
            }
        }
        if (Status >= 200 && Status <= 299) {
            // Write keeps only HTML from a 2xx answer, so bytes here mean a page. It may be cut at
            // MaxBody.
            if (E->Live->ReadBody && !T.Body.empty()) {
                Result.BodyRead = true;
                if (Options.ExtractIds)
                    Result.Ids = Options.ExtractIds(T.Body);
                else
                    Result.Body = std::move(T.Body);
            } else if (E->Live->ReadBody) {
                char* ContentType = nullptr;
                curl::easy_getinfo(T.Easy, CURLINFO_CONTENT_TYPE, &ContentType);
                Result.BodyRead = IsHtml(ContentType); // an empty page has no ids
            }
            Finish(E, std::move(Result));
            return;
        }
        // Under HEAD a 503 and the like skips this wait, and GET is tried at once. A 429 is about
        // the rate, so another request straight away would not help.
        if (IsRetriedStatus(Status) && (Status == 429 || E->Live->Get)) {
            const auto Asked = RetryAfterSeconds(T.Easy);
            if (Asked && *Asked > LongestWait.count()) {
                Result.RetryAfterTooLong = true;
                // With Retry-After: 120 this URL ends now, yet the host's other URLs are still
                // held back for 60 s.
                if (Status == 429)
                    H.HeldUntil = std::max(H.HeldUntil, Clock::now() + LongestWait);
                Finish(E, std::move(Result));
                return;
            }
            const Seconds Wait = Asked ? Seconds{*Asked} : Backoff(*E);
            // Holds the whole host, not just this URL; max keeps a shorter wait from cutting a
            // longer one.
            if (Status == 429)
                H.HeldUntil = std::max(H.HeldUntil, Clock::now() + Wait);
            if (Retry(E, Wait))
                return;
            Finish(E, std::move(Result));
            return;
        }
        AskWithGetOrFinish(E, std::move(Result));
    }

    // A HEAD that did not end well is asked once more with GET at once; a GET's end is the result.
    void AskWithGetOrFinish(Entry* E, CheckResult Result) {
        if (!E->Live->Get) {
            // HopUrl is left alone, so the GET goes to the hop that failed, not to the start of
            // the chain.
            E->Live->Get = true;
            MakeReady(E);
            return;
        }
        Finish(E, std::move(Result));
    }

    // A chain that went wrong under HEAD is walked again from its start with GET: a server may
    // send HEAD elsewhere than GET.
    void RedirectsFailed(Entry* E, CheckResult Result) {
        // Hops and AllPermanent start afresh, since the GET may take another path. The retries
        // used stay counted.
        Attempt& A = *E->Live;
        if (A.Get) {
            Finish(E, std::move(Result));
            return;
        }
        A.HopUrl = *E->Url;
        A.At = &HostOf(A.FirstHost);
        A.Hops = 0;
        A.AllPermanent = true;
        A.Get = true;
        MakeReady(E);
    }

    void Failed(Entry* E, const Try& T, CURLcode Code) {
        CheckResult Result;
        // The flag alone is not enough: after a refused address libcurl may have reached another
        // one and failed later for a different reason.
        if (Code == CURLE_COULDNT_CONNECT && T.PrivateRefused) {
            Result.Reason = Reason::PrivateAddress;
            Finish(E, std::move(Result));
            return;
        }
        Result.Reason = TransportReason(Code);
        // A Timeout is retried with the same method. A Reset under HEAD goes straight to GET,
        // because the server may just be dropping HEAD requests.
        if (Result.Reason == Reason::Timeout || (Result.Reason == Reason::Reset && E->Live->Get)) {
            if (!Retry(E, Backoff(*E)))
                Finish(E, std::move(Result));
            return;
        }
        AskWithGetOrFinish(E, std::move(Result));
    }

    // Whether A's next request goes before B's: a URL under way first, then the host with more of
    // its work left as a share of all it was given, so that the hosts end together and a host
    // held by a 429 catches up after. (Taking the hosts in a fixed order left the last of them to
    // end alone at their own limit, the total's other requests idle.)
    static bool GoesFirst(const Host& A, const Host& B) {
        // Looking at the front is enough, as MakeReady puts URLs under way there and Begin puts
        // new ones at the back. Neither queue may be empty.
        const bool ResumesA = A.Ready.front()->Live != nullptr;
        if (ResumesA != (B.Ready.front()->Live != nullptr))
            return ResumesA;
        // Compares the shares without dividing. With 3 of 10 left in A and 2 of 4 in B, 12 > 20 is
        // false, so A does not go first.
        return A.Ready.size() * B.Given > B.Ready.size() * A.Given;
    }

    // Starts what the limits allow, in the order GoesFirst gives; returns when the next host
    // can start, if any is waiting for its interval or hold.
    std::optional<Clock::time_point> StartReady(Clock::time_point Now) {
        std::optional<Clock::time_point> Next;
        while (InFlight.size() < static_cast<std::size_t>(Options.MaxConcurrency)) {
            // Chosen again for each start, because the last one changed its host's queue, running
            // count and next time.
            Host* Best = nullptr;
            for (Host* H : ActiveHosts) {
                // A host at its own limit gives no time to wake at; the end of one of its
                // transfers wakes the loop.
                if (H->Ready.empty() || H->Running >= H->Concurrency)
                    continue;
                const Clock::time_point Allowed = std::max(H->NextStart, H->HeldUntil);
                if (Allowed > Now) {
                    Next = Next ? std::min(*Next, Allowed) : Allowed;
                    continue;
                }
                if (!Best || GoesFirst(*H, *Best))
                    Best = H;
            }
            if (!Best)
                break;
            Entry* E = Best->Ready.front();
            Best->Ready.pop_front();
            // Now is fixed for this call, so a host with an interval starts at most one request in
            // it.
            Best->NextStart = Now + Best->Interval;
            Start(E, *Best);
        }
        // Clears the flag in the same step as the host leaves the list, so that Queue can list it
        // again.
        std::erase_if(ActiveHosts, [](Host* H) {
            H->Active = !H->Ready.empty();
            return !H->Active;
        });
        return Next;
    }

    void TakeIncoming() {
        // WantBody is copied under Lock, as Submit may change it. Begin runs after the lock is
        // released, because HostOf takes it.
        std::vector<std::pair<Entry*, bool>> Taken;
        {
            std::lock_guard Guard(Lock);
            for (Entry* E : Incoming)
                Taken.emplace_back(E, E->WantBody);
            Incoming.clear();
        }
        for (auto [E, Body] : Taken)
            Begin(E, Body);
    }

    void Run() {
        for (;;) {
            {
                std::lock_guard Guard(Lock);
                if (Stopping)
                    return;
            }
            TakeIncoming();
            Clock::time_point Now = Clock::now();
            // Retries now due join the front of their host's queue before anything is started.
            while (!Waiting.empty() && Waiting.top().When <= Now) {
                MakeReady(Waiting.top().For);
                Waiting.pop();
            }
            std::optional<Clock::time_point> Next = StartReady(Now);
            int StillRunning = 0;
            curl::multi_perform(Multi, &StillRunning);
            int Left = 0;
            while (CURLMsg* Message = curl::multi_info_read(Multi, &Left)) {
                if (Message->msg != CURLMSG_DONE)
                    continue;
                // Both are copied out first, as the message may not be used once the handle is
                // removed.
                CURL* Easy = Message->easy_handle;
                const CURLcode Code = Message->data.result;
                // Leaving InFlight frees the slot in the total, while Node keeps the Try and its
                // header list alive past easy_cleanup.
                const auto Node = InFlight.extract(Easy);
                const std::unique_ptr<Try>& T = Node.mapped();
                curl::multi_remove_handle(Multi, Easy);
                Completed(*T, Code);
                curl::easy_cleanup(Easy);
                Next = Clock::now(); // what it freed may start at once
            }
            if (!Waiting.empty())
                Next = Next ? std::min(*Next, Waiting.top().When) : Waiting.top().When;
            Now = Clock::now();
            auto Wait = std::chrono::milliseconds(1000);
            // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make the loop spin until the
            // time came. A time already past gives 0.
            if (Next)
                Wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*Next - Now),
                                  std::chrono::milliseconds(0), Wait);
            // Waits even when no transfer is open, and ends early on network activity or a wakeup.
            // A wakeup sent before this call makes it return at once, so a Submit in between is
            // not missed.
            curl::multi_poll(Multi, nullptr, 0, static_cast<int>(Wait.count()), nullptr);
        }
    }
};

// The thread uses State from its first step, so State must be declared ahead of Thread in the
// class.
HttpChecker::HttpChecker(CheckerOptions Options)
    : State(std::make_unique<Loop>(std::move(Options))), Thread([this] { State->Run(); }) {}

// Stops after the current round and drops the URLs not finished; call WaitAll first when their
// results matter. The join comes before State is destroyed.
HttpChecker::~HttpChecker() {
    {
        std::lock_guard Guard(State->Lock);
        State->Stopping = true;
    }
    curl::multi_wakeup(State->Multi);
    Thread.join();
}

// Returns without waiting for the network. A URL given again shares its entry and causes a new
// request only when a body is now wanted and was not before.
void HttpChecker::Submit(const std::string& Url, bool WantBody) {
    Loop& L = *State;
    {
        std::lock_guard Guard(L.Lock);
        auto [It, Added] = L.Entries.try_emplace(Url);
        Loop::Entry& E = It->second;
        if (Added) {
            // Points at the map's own key, which does not move when the table grows.
            E.Url = &It->first;
            E.WantBody = WantBody;
            ++L.Counts.Total;
            if (L.Options.Cache) {
                if (const LinkCache::Entry* Hit = L.Options.Cache->Find(Url, WantBody)) {
                    E.Result = FromCacheEntry(*Hit);
                    // Classed again under the current rules, which may differ from those in force
                    // when it was stored.
                    E.Result.Class = Classify(E.Result, L.Options.Statuses);
                    E.Done = true;
                    ++L.Counts.Done;
                    if (E.Result.Class != Verdict::Ok && E.Result.Class != Verdict::Moved &&
                        E.Result.Class != Verdict::Skip)
                        ++L.Counts.Failed;
                    return;
                }
            }
            E.Running = true;
            L.Incoming.push_back(&E);
        } else {
            if (!WantBody || E.WantBody)
                return;
            E.WantBody = true;
            const Verdict Class = E.Result.Class;
            if (E.Running) {
                // Finish sees this and asks again with GET, unless the request under way reads the
                // body after all.
                E.BodyAfter = true;
                return;
            }
            // A page already read, or a link that did not end well, is left as it is.
            if (E.Result.BodyRead || (Class != Verdict::Ok && Class != Verdict::Moved))
                return;
            // Done without the body a fragment link needs: asked once more, with GET.
            E.Done = false;
            E.Running = true;
            // Total stays, so WaitAll waits for this URL a second time.
            --L.Counts.Done;
            L.Incoming.push_back(&E);
        }
    }
    curl::multi_wakeup(L.Multi);
}

// The reference points into the entry and lasts as long as the checker, but a later Submit that
// asks for the body can have the result replaced.
const CheckResult& HttpChecker::Wait(const std::string& Url) {
    Loop& L = *State;
    std::unique_lock Guard(L.Lock);
    const auto It = L.Entries.find(Url);
    // Without this the wait would never end for a URL that was not submitted.
    if (It == L.Entries.end())
        throw std::logic_error("not submitted: " + Url);
    const Loop::Entry& E = It->second;
    L.Finished.wait(Guard, [&] { return E.Done; });
    return E.Result;
}

// Returns at once when nothing was submitted, and also waits for URLs that other threads add
// meanwhile.
void HttpChecker::WaitAll() {
    Loop& L = *State;
    std::unique_lock Guard(L.Lock);
    L.Finished.wait(Guard, [&] { return L.Counts.Done == L.Counts.Total; });
}

CheckProgress HttpChecker::Progress() const {
    // A copy under Lock, so that the counts belong to one moment.
    std::lock_guard Guard(State->Lock);
    return State->Counts;
}

std::vector<HostStats> HttpChecker::Stats() const {
    std::lock_guard Guard(State->Lock);
    std::vector<HostStats> Rows;
    for (const auto& [Key, H] : State->Hosts) {
        // Completed adds a time with each request it counts, so a host that passes here has at
        // least one and Middle can be read.
        if (H.Requests == 0)
            continue;
        HostStats Row{Key, H.Requests, H.Failures, H.TooManyRequests, 0};
        // Copied because nth_element reorders its input.
        std::vector<long> Millis = H.Millis;
        // With an even count this is the upper of the two middle values: 10, 20, 30, 40 gives 30.
        const auto Middle = Millis.begin() + static_cast<std::ptrdiff_t>(Millis.size() / 2);
        std::nth_element(Millis.begin(), Middle, Millis.end());
        Row.MedianMs = *Middle;
        Rows.push_back(std::move(Row));
    }
    return Rows;
}

} // namespace tamrisk::net
