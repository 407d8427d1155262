#pragma once

#include "net/CheckResult.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::net {

// The facts kept about URLs between runs: only URLs whose last status was 2xx, with the final URL,
// whether every redirect was permanent, and the page's ids when an HTML body was read. One line
// per URL: URL, time (seconds since the epoch), status, final URL, 1 or 0 for permanent, then the
// ids, each escaped, when a body was read; fields apart by tabs.
class LinkCache {
public:
    struct Entry {
        std::int64_t Time = 0;
        int Status = 0;
        std::string FinalUrl;
        int Redirects = 0;
        bool AllPermanent = true;
        std::optional<std::vector<std::string>> Ids;
    };

    // Now and MaxAgeSeconds age entries out as they are read.
    LinkCache(std::int64_t Today, std::int64_t MaxAgeSeconds) : Now(Today), MaxAge(MaxAgeSeconds) {}

    // Reads a whole cache file's text; a line that cannot be read is skipped, and BadLine is told
    // its number (from 1).
    void Read(std::string_view Text, const std::function<void(std::size_t Line)>& BadLine);
    // The same from a file; a file that does not exist is an empty cache. BadLine is told
    // "FILE:LINE". Throws IoError when the file cannot be read.
    void ReadFile(const std::string& Path, const std::function<void(const std::string&)>& BadLine);

    // The entry for Url when it can answer a link today: fresh, and with ids when they are needed.
    const Entry* Find(const std::string& Url, bool NeedIds) const;
    // Keeps today's result for Url: a 2xx is stored with this run's time, anything else drops
    // what was kept.
    void Record(const std::string& Url, const CheckResult& Result);

    // The whole file, sorted by URL.
    std::string Text() const;
    // Writes Text() to a temporary file beside Path and renames it over Path.
    void WriteFile(const std::string& Path) const;

    std::size_t Size() const { return Entries.size(); }

private:
    std::int64_t Now;
    std::int64_t MaxAge;
    std::map<std::string, Entry, std::less<>> Entries;
};

// A result answered from the cache, as the checker would have found it.
CheckResult FromCacheEntry(const LinkCache::Entry& Entry);

} // namespace tamrisk::net
