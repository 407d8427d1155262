/*
 * Sets, clears, prints and cross-checks the options of the HTTP checker. The Set and Add functions
 * parse one text into a CommandLine and return "" or a message that starts with "--" and the
 * option's name, a form ConfigReader::One relies on. The Clear functions empty a list so that a
 * later source can replace it, and the Show functions turn a RunSettings back into configuration
 * text that the setters can read. Header variables stay unexpanded until ResolveEnvironment, which
 * needs CheckTogether to have passed first because it does not report an unset one.
 */
#include "cli/ExternalOptions.h"

#include "cli/CommandLine.h"
#include "cli/HeaderValue.h"
#include "cli/OptionText.h"
#include "cli/Settings.h"
#include "net/HttpChecker.h"
#include "net/Url.h"
#include "net/UrlRules.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <unistd.h>

namespace tamrisk::external {

namespace {

// The two overloads hide that the checker's options sit at different depths in a CommandLine and
// in a RunSettings.
net::CheckerOptions& Checker(CommandLine& Given) {
    return Given.Audit.Settings.Http.Checker;
}
const net::CheckerOptions& Checker(const RunSettings& Run) {
    return Run.Audit.Http.Checker;
}

// A decimal number from Low to High, or nothing.
std::optional<long long> NumberIn(std::string_view Text, long long Low, long long High) {
    long long Value = 0;
    // from_chars skips no spaces, takes no "+" and stops at the first character that does not fit,
    // so the end is compared as well: "12x" is refused. Empty and overflowing texts set ec.
    const auto Done = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Done.ec != std::errc() || Done.ptr != Text.data() + Text.size() || Value < Low ||
        Value > High)
        return std::nullopt;
    return Value;
}

// Into is written only after the range check, so a refused text leaves the old value. Low and High
// must fit Field, because the cast does not check.
template <typename Field> std::string SetNumber(Field& Into, std::string_view Option,
                                                std::string_view Text, long long Low,
                                                long long High) {
    const auto Value = NumberIn(Text, Low, High);
    if (!Value)
        return "--" + std::string(Option) + " needs a number from " + std::to_string(Low) + " to " +
               std::to_string(High) + ", not " + std::string(Text);
    Into = static_cast<Field>(*Value);
    return {};
}

// Anything but "true" means false, and there is no error to return; the string result only matches
// the other setters.
std::string SetFlag(bool& Into, std::string_view Value) {
    Into = Value == "true";
    return {};
}

std::string ShowFlag(bool Value) {
    return Value ? "true" : "false";
}

std::string NeedsValue(std::string_view Option, std::string_view Value) {
    return Value.empty() ? "--" + std::string(Option) + " needs a value" : std::string();
}

const char* Environment(const std::string& Name) {
    return std::getenv(Name.c_str());
}

// Asks only for a name before the colon: "Name:" passes, ": value" does not.
std::string HeaderError(std::string_view Value) {
    const std::size_t Colon = Value.find(':');
    if (Colon == 0 || Colon == std::string_view::npos)
        return "--header takes \"Name: value\", not \"" + std::string(Value) + "\"";
    return {};
}

// Callers compare the result with the originals to learn whether ShownHeader changed something and
// the hidden-values comment is needed.
std::vector<std::string> ShownHeaders(const std::vector<std::string>& Given) {
    std::vector<std::string> Shown;
    Shown.reserve(Given.size());
    for (const std::string& Header : Given)
        Shown.push_back(ShownHeader(Header));
    return Shown;
}

// Each header with its variables filled in; the first unset variable, or "".
std::string ExpandAll(std::vector<std::string>& Headers) {
    // Works in place and stops at the first unset variable, leaving earlier headers expanded and
    // later ones not. CheckTogether therefore passes a copy.
    for (std::string& Header : Headers) {
        std::string Missing;
        if (auto Expanded = ExpandVariables(Header, Environment, Missing))
            Header = std::move(*Expanded);
        else
            return Missing;
    }
    return {};
}

} // namespace

std::string SetTimeout(CommandLine& Given, std::string_view Value) {
    return SetNumber(Checker(Given).TimeoutSeconds, "timeout", Value, 1, 3600);
}
std::string SetRetries(CommandLine& Given, std::string_view Value) {
    return SetNumber(Checker(Given).Retries, "retries", Value, 0, 10);
}
std::string SetMaxConcurrency(CommandLine& Given, std::string_view Value) {
    return SetNumber(Checker(Given).MaxConcurrency, "max-concurrency", Value, 1, 1024);
}
std::string SetHostConcurrency(CommandLine& Given, std::string_view Value) {
    return SetNumber(Checker(Given).HostConcurrency, "host-concurrency", Value, 1, 1024);
}
std::string SetHostInterval(CommandLine& Given, std::string_view Value) {
    // Parsed as a plain number of milliseconds first, so the duration is assigned only when the
    // text was accepted.
    long long Ms = 0;
    if (std::string Wrong = SetNumber(Ms, "host-interval", Value, 0, 3600000); !Wrong.empty())
        return Wrong;
    Checker(Given).HostInterval = std::chrono::milliseconds(Ms);
    return {};
}
std::string SetMaxRedirects(CommandLine& Given, std::string_view Value) {
    return SetNumber(Checker(Given).MaxRedirects, "max-redirects", Value, 0, 100);
}

std::string SetMaxBody(CommandLine& Given, std::string_view Value) {
    // Bytes, or K (1024) or M (1024²).
    std::string_view Digits = Value;
    unsigned Shift = 0;
    if (Digits.ends_with('K') || Digits.ends_with('M')) {
        Shift = Digits.back() == 'K' ? 10 : 20;
        Digits.remove_suffix(1);
    }
    // The limit shrinks with the unit, so the size stays within 2^40 bytes and the shift below
    // cannot overflow: with M the number may go up to 2^20. A bare "K" leaves no digits and is
    // refused.
    const auto Number = NumberIn(Digits, 1, (1LL << 40) >> Shift);
    if (!Number)
        return "--max-body needs a size in bytes, or with K or M, not \"" + std::string(Value) +
               "\"";
    // "5M" gives 5 << 20 = 5242880.
    Checker(Given).MaxBody = static_cast<std::size_t>(*Number) << Shift;
    return {};
}

std::string AddStatus(CommandLine& Given, std::string_view Value) {
    try {
        // Add throws on a wrong text before the line below runs, so the parsed statuses and the
        // list of their texts stay in step.
        Checker(Given).Statuses.Add(Value);
    } catch (const std::invalid_argument& Wrong) {
        return "--status: " + std::string(Wrong.what());
    }
    Given.Audit.Statuses.emplace_back(Value);
    return {};
}

std::string SetUserAgent(CommandLine& Given, std::string_view Value) {
    Checker(Given).UserAgent = Value;
    return {};
}

std::string AddHeader(CommandLine& Given, std::string_view Value) {
    if (std::string Wrong = HeaderError(Value); !Wrong.empty())
        return Wrong;
    // Kept as written, with variables unexpanded, so that the text can still be printed as it was
    // given.
    Checker(Given).Headers.emplace_back(Value);
    return {};
}

std::string HostTableKey(std::string_view Name) {
    // The name is wrapped in a URL because net::HostKey works on URLs. ConfigReader::Hosts takes
    // an empty result as "not a host name".
    return net::HostKey("http://" + std::string(Name) + "/");
}

const std::vector<std::string_view>& HostOptionKeys() {
    // ConfigReader accepts exactly these keys under a host, and SetForHost has to handle each of
    // them.
    static const std::vector<std::string_view> Keys = {"host-concurrency", "host-interval",
                                                       "header"};
    return Keys;
}

std::string SetForHost(CommandLine& Given, const std::string& Host, std::string_view Key,
                       std::string_view Value) {
    net::CheckerOptions& Options = Checker(Given);
    if (Key == "header") {
        if (std::string Wrong = HeaderError(Value); !Wrong.empty())
            return Wrong;
        Options.HostHeaders[Host].emplace_back(Value);
        return {};
    }
    // Creates the host's entry on first use. Its limits are optional, so one that is not given
    // stays unset and ShowHostTables leaves it out.
    net::HostLimits& Limits = Options.PerHost[Host];
    if (Key == "host-concurrency") {
        int Concurrency = 0;
        std::string Wrong = SetNumber(Concurrency, Key, Value, 1, 1024);
        if (Wrong.empty())
            Limits.Concurrency = Concurrency;
        return Wrong;
    }
    // The key left over is host-interval. A key added to HostOptionKeys without its own branch
    // above would be stored as an interval.
    long long Ms = 0;
    std::string Wrong = SetNumber(Ms, Key, Value, 0, 3600000);
    if (Wrong.empty())
        Limits.Interval = std::chrono::milliseconds(Ms);
    return Wrong;
}

std::string SetCaFile(CommandLine& Given, std::string_view Value) {
    if (std::string Wrong = NeedsValue("ca-file", Value); !Wrong.empty())
        return Wrong;
    Checker(Given).CaFile = Value;
    return {};
}

std::string SetInsecure(CommandLine& Given, std::string_view Value) {
    return SetFlag(Checker(Given).Insecure, Value);
}

std::string AddResolve(CommandLine& Given, std::string_view Value) {
    // HOST:PORT:ADDRESS, as libcurl takes it.
    const std::size_t First = Value.find(':');
    // Only the first two colons split the text, so an IPv6 address keeps its own: "host:443:[::1]"
    // has them at 4 and 8, which gives port "443" and address "[::1]". Host and address must not
    // be empty, but are not checked further here.
    const std::size_t Second = First == std::string_view::npos ? First : Value.find(':', First + 1);
    if (First == 0 || Second == std::string_view::npos || Second + 1 >= Value.size() ||
        !NumberIn(Value.substr(First + 1, Second - First - 1), 1, 65535))
        return "--resolve takes HOST:PORT:ADDRESS, not \"" + std::string(Value) + "\"";
    Checker(Given).Resolve.emplace_back(Value);
    return {};
}

std::string AddRemap(CommandLine& Given, std::string_view Value) {
    try {
        // The temporary UrlRules serves only to check the text, by throwing on a wrong one; what
        // is kept is the text itself. AddExclude and AddSiteUrl work the same way.
        net::UrlRules().AddRemap(Value);
    } catch (const std::invalid_argument& Wrong) {
        return "--remap: " + std::string(Wrong.what());
    }
    Given.Audit.Settings.Http.Remaps.emplace_back(Value);
    return {};
}

std::string AddExclude(CommandLine& Given, std::string_view Value) {
    try {
        net::UrlRules().AddExclude(std::string(Value));
    } catch (const std::invalid_argument& Wrong) {
        return "--exclude: " + std::string(Wrong.what());
    }
    Given.Audit.Settings.Http.Excludes.emplace_back(Value);
    return {};
}

std::string SetExcludePrivate(CommandLine& Given, std::string_view Value) {
    return SetFlag(Checker(Given).ExcludePrivate, Value);
}

std::string AddSiteUrl(CommandLine& Given, std::string_view Value) {
    try {
        net::SiteUrls({std::string(Value)});
    } catch (const std::invalid_argument& Wrong) {
        return "--site-url: " + std::string(Wrong.what());
    }
    Given.Audit.Settings.SiteUrls.emplace_back(Value);
    return {};
}

std::string SetCache(CommandLine& Given, std::string_view Value) {
    if (std::string Wrong = NeedsValue("cache", Value); !Wrong.empty())
        return Wrong;
    Given.Audit.CacheFile = Value;
    return {};
}

std::string SetCacheMaxAge(CommandLine& Given, std::string_view Value) {
    // A number and its unit: s, m, h, d or w.
    static constexpr std::pair<char, long long> Units[] = {
        {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}};
    // The unit is required: "5" ends in none of these letters and falls through to the error, as
    // does a number over the limit. Dividing the limit by the unit keeps the product within 2^40
    // seconds.
    for (const auto& [Unit, Seconds] : Units)
        if (!Value.empty() && Value.back() == Unit)
            if (const auto Count =
                    NumberIn(Value.substr(0, Value.size() - 1), 0, (1LL << 40) / Seconds)) {
                // "2d" gives 2 * 86400 = 172800.
                Given.Audit.CacheMaxAge = *Count * Seconds;
                return {};
            }
    return "--cache-max-age needs a number with its unit (s, m, h, d or w), not \"" +
           std::string(Value) + "\"";
}

std::string SetProgress(CommandLine& Given, std::string_view Value) {
    Given.Audit.Progress = Value == "true";
    return {};
}

std::string SetHostStats(CommandLine& Given, std::string_view Value) {
    return SetFlag(Given.Audit.HostStats, Value);
}

void ClearStatuses(CommandLine& Given) {
    // The parsed statuses and their texts are two lists and must be emptied together, or the
    // printed configuration would differ from what the checker uses.
    Checker(Given).Statuses = {};
    Given.Audit.Statuses.clear();
}
void ClearHeaders(CommandLine& Given) {
    Checker(Given).Headers.clear();
}
void ClearResolves(CommandLine& Given) {
    Checker(Given).Resolve.clear();
}
void ClearRemaps(CommandLine& Given) {
    Given.Audit.Settings.Http.Remaps.clear();
}
void ClearExcludes(CommandLine& Given) {
    Given.Audit.Settings.Http.Excludes.clear();
}
void ClearSiteUrls(CommandLine& Given) {
    Given.Audit.Settings.SiteUrls.clear();
}

std::string ShowTimeout(const RunSettings& Run, const std::string&) {
    return std::to_string(Checker(Run).TimeoutSeconds);
}
std::string ShowRetries(const RunSettings& Run, const std::string&) {
    return std::to_string(Checker(Run).Retries);
}
std::string ShowMaxConcurrency(const RunSettings& Run, const std::string&) {
    return std::to_string(Checker(Run).MaxConcurrency);
}
std::string ShowHostConcurrency(const RunSettings& Run, const std::string&) {
    return std::to_string(Checker(Run).HostConcurrency);
}
std::string ShowHostInterval(const RunSettings& Run, const std::string&) {
    // In milliseconds, the unit SetHostInterval reads.
    return std::to_string(Checker(Run).HostInterval.count());
}
std::string ShowMaxRedirects(const RunSettings& Run, const std::string&) {
    return std::to_string(Checker(Run).MaxRedirects);
}
std::string ShowMaxBody(const RunSettings& Run, const std::string&) {
    const std::size_t Bytes = Checker(Run).MaxBody;
    // Takes the largest unit that divides without a remainder, so SetMaxBody reads back the same
    // size: 5242880 gives "5M", 2048 gives "2K" and 1536 stays "1536".
    if (Bytes % (1 << 20) == 0)
        return Quoted(std::to_string(Bytes >> 20) + "M");
    if (Bytes % (1 << 10) == 0)
        return Quoted(std::to_string(Bytes >> 10) + "K");
    return Quoted(std::to_string(Bytes));
}
std::string ShowStatuses(const RunSettings& Run, const std::string&) {
    return QuotedList(Run.Statuses);
}
std::string ShowUserAgent(const RunSettings& Run, const std::string&) {
    const std::string& Agent = Checker(Run).UserAgent;
    // An empty agent is shown as the default one. TAMRISK_VERSION must be a string literal, since
    // it is joined to its neighbour at compile time.
    return Quoted(Agent.empty() ? "tamrisk/" TAMRISK_VERSION : Agent);
}
std::string ShowHeaders(const RunSettings& Run, const std::string&) {
    // HeadersGiven holds the headers from before expansion, so values from the environment are not
    // printed.
    const std::vector<std::string> Shown = ShownHeaders(Run.HeadersGiven);
    // The comment follows the key's line: fed back, the file makes another run.
    return QuotedList(Shown) +
           (Shown != Run.HeadersGiven ? "\n" + std::string(HiddenValuesComment) : "");
}
std::string ShowCaFile(const RunSettings& Run, const std::string& Folder) {
    // A relative path in a configuration file starts at that file's folder, so the path goes
    // through Absolute before it is printed.
    return Quoted(Absolute(Folder, Checker(Run).CaFile));
}
std::string ShowInsecure(const RunSettings& Run, const std::string&) {
    return ShowFlag(Checker(Run).Insecure);
}
std::string ShowResolves(const RunSettings& Run, const std::string&) {
    return QuotedList(Checker(Run).Resolve);
}
std::string ShowRemaps(const RunSettings& Run, const std::string&) {
    return QuotedList(Run.Audit.Http.Remaps);
}
std::string ShowExcludes(const RunSettings& Run, const std::string&) {
    return QuotedList(Run.Audit.Http.Excludes);
}
std::string ShowExcludePrivate(const RunSettings& Run, const std::string&) {
    return ShowFlag(Checker(Run).ExcludePrivate);
}
std::string ShowSiteUrls(const RunSettings& Run, const std::string&) {
    return QuotedList(Run.Audit.SiteUrls);
}

std::string ShowCache(const RunSettings& Run, const std::string& Folder) {
    return Quoted(Absolute(Folder, Run.CacheFile));
}
std::string ShowCacheMaxAge(const RunSettings& Run, const std::string&) {
    const std::int64_t Age = Run.CacheMaxAge;
    // Units run from largest to smallest and the first exact one wins: 172800 gives "2d", while 90
    // fits none and gives "90s". Zero divides by each of them, so the Age > 0 test sends it to
    // "0s".
    for (const auto& [Unit, Seconds] :
         {std::pair{'w', 604800}, std::pair{'d', 86400}, std::pair{'h', 3600}, std::pair{'m', 60}})
        if (Age % Seconds == 0 && Age > 0)
            return Quoted(std::to_string(Age / Seconds) + Unit);
    return Quoted(std::to_string(Age) + "s");
}
std::string ShowProgress(const RunSettings& Run, const std::string&) {
    if (Run.Progress)
        return ShowFlag(*Run.Progress);
    // Unset, it is what this run's stderr makes it, which another run's may not.
    return ShowFlag(::isatty(STDERR_FILENO) == 1) + "  # unset: on when stderr is a terminal";
}
std::string ShowHostStats(const RunSettings& Run, const std::string&) {
    return ShowFlag(Run.HostStats);
}

std::string ShowHostTables(const RunSettings& Run) {
    // Limits and headers come from two maps but must share one table for each host, because
    // ConfigReader::Hosts refuses a host named twice. A host with headers alone still gets its
    // table.
    std::map<std::string, std::string> Tables; // sorted by host, as the checker keys them
    for (const auto& [Host, Limits] : Checker(Run).PerHost) {
        std::string& Lines = Tables[Host];
        if (Limits.Concurrency)
            Lines += "host-concurrency = " + std::to_string(*Limits.Concurrency) + "\n";
        if (Limits.Interval)
            Lines += "host-interval = " + std::to_string(Limits.Interval->count()) + "\n";
    }
    for (const auto& [Host, Headers] : Run.HostHeadersGiven) {
        const std::vector<std::string> Shown = ShownHeaders(Headers);
        std::string& Lines = Tables[Host];
        Lines += "header = " + QuotedList(Shown) + "\n";
        if (Shown != Headers)
            Lines += std::string(HiddenValuesComment) + "\n";
    }
    std::string Out;
    // In TOML, keys after a table's heading belong to that table, so this text has to follow the
    // plain options.
    for (const auto& [Host, Lines] : Tables)
        Out += "\n[hosts." + Quoted(Host) + "]\n" + Lines;
    return Out;
}

// Holds the checks that depend on several options or on the environment, and so cannot be made
// while single options are still being set.
std::string CheckTogether(const CommandLine& Given) {
    const net::CheckerOptions& Options = Given.Audit.Settings.Http.Checker;
    if (Given.Audit.Settings.External && Options.ExcludePrivate && net::ProxyFromEnvironment())
        return "--exclude-private cannot work through a proxy: the addresses it connects to are "
               "the proxy's";
    // Expanded in a copy: Given keeps the headers as written, and only the name of a missing
    // variable is used.
    std::vector<std::string> Headers = Options.Headers;
    for (const auto& [Host, Own] : Options.HostHeaders)
        Headers.insert(Headers.end(), Own.begin(), Own.end());
    if (const std::string Missing = ExpandAll(Headers); !Missing.empty())
        return "--header names ${" + Missing + "}, which is not set";
    return {};
}

void ResolveEnvironment(RunSettings& Run) {
    net::CheckerOptions& Options = Run.Audit.Http.Checker;
    // Saved before expansion, for ShowHeaders and ShowHostTables. A second call would save the
    // expanded headers instead, so this must run once for each RunSettings.
    Run.HeadersGiven = Options.Headers;
    Run.HostHeadersGiven = Options.HostHeaders;
    ExpandAll(Options.Headers);
    for (auto& [Host, Own] : Options.HostHeaders)
        ExpandAll(Own);
    // The token is taken only when external checking is on.
    if (const char* Token = std::getenv("GITHUB_TOKEN"); Token != nullptr && Run.Audit.External)
        Options.GithubToken = Token;
}

} // namespace tamrisk::external
