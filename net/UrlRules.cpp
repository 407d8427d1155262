// Rewrites and filters URLs by PCRE2 patterns. AddRemap and AddExclude compile each pattern once,
// as it is added; Remap then tries the rewrites in the order added and stops at the first match,
// while Excluded asks whether some exclusion matches. Searching changes nothing in the rules. The
// width macro has to stand before pcre2.h, which maps its generic names to the 8-bit functions by
// it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "net/UrlRules.h"

#include <pcre2.h>

#include <stdexcept>

namespace tamrisk::net {

struct UrlPattern::Compiled {
    pcre2_code* Code = nullptr;
    ~Compiled() { pcre2_code_free(Code); }
};

namespace {

// Match data of its own for each search, so that one pattern serves every thread.
struct MatchData {
    pcre2_match_data* Data;
    explicit MatchData(const pcre2_code* Code)
        : Data(pcre2_match_data_create_from_pattern(Code, nullptr)) {
        if (!Data)
            throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(Data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

PCRE2_SPTR Units(std::string_view Text) {
    return reinterpret_cast<PCRE2_SPTR>(Text.data());
}

std::string ErrorText(int Code) {
    PCRE2_UCHAR Buffer[256];
    if (pcre2_get_error_message(Code, Buffer, sizeof Buffer) < 0)
        return "error " + std::to_string(Code);
    return reinterpret_cast<const char*>(Buffer);
}

} // namespace

UrlPattern::UrlPattern(const std::string& Pattern) : Code(std::make_unique<Compiled>()) {
    int Error = 0;
    PCRE2_SIZE Offset = 0;
    // Without PCRE2_MATCH_INVALID_UTF, a URL holding bytes that are not UTF-8 would end the search
    // with an error.
    Code->Code = pcre2_compile(Units(Pattern), Pattern.size(), PCRE2_UTF | PCRE2_MATCH_INVALID_UTF,
                               &Error, &Offset, nullptr);
    if (!Code->Code)
        throw std::invalid_argument(ErrorText(Error) + " at offset " + std::to_string(Offset) +
                                    " of " + Pattern);
}

// Defaulted here because deleting Compiled needs the complete type. A pattern moved from holds no
// Compiled: it may be assigned to or destroyed, but not searched.
UrlPattern::~UrlPattern() = default;
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;

bool UrlPattern::Matches(std::string_view Url) const {
    const MatchData Match(Code->Code);
    return pcre2_match(Code->Code, Units(Url), Url.size(), 0, 0, Match.Data, nullptr) >= 0;
}

std::string UrlPattern::ReplaceFirst(std::string_view Url, std::string_view Replacement,
                                     bool& Matched) const {
    const MatchData Match(Code->Code);
    Matched = pcre2_match(Code->Code, Units(Url), Url.size(), 0, 0, Match.Data, nullptr) >= 0;
    if (!Matched)
        return std::string(Url);
    // The size is a first guess. When it is too small, Length comes back as the size needed,
    // terminating zero included, and the next round fits; on success Length leaves that zero out,
    // so the last resize trims Out to the text.
    std::string Out(Url.size() + Replacement.size() + 64, '\0');
    for (;;) {
        PCRE2_SIZE Length = Out.size();
        // PCRE2_SUBSTITUTE_MATCHED starts from the match already in Match.Data, so the search is
        // not repeated; with no global flag, that one match is all that is replaced.
        const int Result =
            pcre2_substitute(Code->Code, Units(Url), Url.size(), 0,
                             PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_MATCHED,
                             Match.Data, nullptr, Units(Replacement), Replacement.size(),
                             reinterpret_cast<PCRE2_UCHAR*>(Out.data()), &Length);
        if (Result == PCRE2_ERROR_NOMEMORY) {
            Out.resize(Length);
            continue;
        }
        if (Result < 0)
            throw std::invalid_argument(ErrorText(Result) + " in " + std::string(Replacement));
        Out.resize(Length);
        return Out;
    }
}

void UrlRules::AddRemap(std::string_view Value) {
    // The regex may hold blanks, the replacement may not: "a b c" splits into "a b" and "c". A
    // trailing blank gives an empty replacement, which deletes the match.
    const auto Blank = Value.find_last_of(" \t");
    if (Blank == std::string_view::npos || Blank == 0)
        throw std::invalid_argument("expected 'REGEX REPLACEMENT': " + std::string(Value));
    const std::string Replacement(Value.substr(Blank + 1));
    Remaps.push_back({UrlPattern{std::string(Value.substr(0, Blank))}, Replacement});
}

void UrlRules::AddExclude(const std::string& Pattern) {
    Excludes.emplace_back(Pattern);
}

std::string UrlRules::Remap(std::string_view Url) const {
    for (const RemapRule& Rule : Remaps) {
        bool Matched = false;
        std::string Out = Rule.Pattern.ReplaceFirst(Url, Rule.Replacement, Matched);
        if (Matched)
            return Out;
    }
    return std::string(Url);
}

bool UrlRules::Excluded(std::string_view Url) const {
    for (const UrlPattern& Pattern : Excludes)
        if (Pattern.Matches(Url))
            return true;
    return false;
}

} // namespace tamrisk::net
