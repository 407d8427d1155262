#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::net {

// One PCRE2 pattern, compiled once; searched anywhere in a URL.
class UrlPattern {
public:
    // Throws std::invalid_argument with PCRE2's message and offset when Pattern does not compile.
    explicit UrlPattern(const std::string& Pattern);
    ~UrlPattern();
    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    UrlPattern(const UrlPattern&) = delete;
    UrlPattern& operator=(const UrlPattern&) = delete;

    bool Matches(std::string_view Url) const;
    // Url with its first match replaced ($1 and ${name} allowed in Replacement); nothing changed
    // when it does not match. Matched says which.
    std::string ReplaceFirst(std::string_view Url, std::string_view Replacement,
                             bool& Matched) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> Code;
};

// The remaps and exclusions of a run, applied to each absolute URL (fragment included) before it
// is normalised: the first remap that matches rewrites it, then an exclusion that matches the
// rewritten URL anywhere leaves it unrequested.
class UrlRules {
public:
    // Value is "REGEX REPLACEMENT", split at its last blank. Throws std::invalid_argument.
    void AddRemap(std::string_view Value);
    void AddExclude(const std::string& Pattern);

    std::string Remap(std::string_view Url) const;
    bool Excluded(std::string_view Url) const;

private:
    struct RemapRule {
        UrlPattern Pattern;
        std::string Replacement;
    };
    std::vector<RemapRule> Remaps;
    std::vector<UrlPattern> Excludes;
};

} // namespace tamrisk::net
