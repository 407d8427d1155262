// The URL handling: the input's first line is a base, the second a link, the rest a remap's
// value. A link that resolves must normalise, its normal form must be a fixed point with the same
// host key, and it must not hold a fragment; the remap, exclusion and site mapping must not fail
// but by the exceptions they document.
#include "net/Url.h"
#include "net/UrlRules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* What, std::string_view Url) {
    std::fprintf(stderr, "%s: %.*s\n", What, static_cast<int>(Url.size()), Url.data());
    std::abort();
}

std::string_view Line(std::string_view& Text) {
    const auto End = Text.find('\n');
    const std::string_view First = Text.substr(0, End);
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    return First;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace tamrisk::net;
    std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    const std::string_view Base = Line(Text);
    const std::string_view Link = Line(Text);
    const ResolvedLink Resolved = ResolveLink(Base, Link);
    if (Resolved.Kind != LinkKind::Requested)
        return 0;
    if (!IsRequestedScheme(Resolved.Url))
        Fail("resolved to a scheme not requested", Resolved.Url);
    const auto Normal = NormaliseUrl(Resolved.Url);
    if (!Normal)
        Fail("a resolved URL does not normalise", Resolved.Url);
    const auto Again = NormaliseUrl(Normal->Url);
    if (!Again || Again->Url != Normal->Url || Again->Host != Normal->Host || Again->HasFragment)
        Fail("the normal form is not a fixed point", Normal->Url);
    if (HostKey(Resolved.Url) != Normal->Host)
        Fail("the host key depends on the form", Resolved.Url);

    static const SiteUrls Sites({"https://example.org/", "http://user.github.io/repo/"});
    (void)Sites.PathBelowSite(Resolved.Url);
    UrlRules Rules;
    try {
        Rules.AddRemap(Text);
        Rules.AddExclude(std::string(Text.substr(0, Text.find(' '))));
        (void)Rules.Excluded(Rules.Remap(Resolved.Url));
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
