/*
 * Checks how links are resolved, and how URLs are normalised, mapped to paths below a site,
 * remapped and excluded, along with percent decoding and the test for private addresses. The
 * larger tests walk a table of cases and name the current row with SCOPED_TRACE, so a failure
 * shows its input. Every test builds its own objects, so none depends on the order they run in.
 */
#include "net/Url.h"
#include "net/PrivateAddress.h"
#include "net/UrlRules.h"
#include "rtl/PercentDecode.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <stdexcept>

namespace tamrisk::net {
namespace {

// Three outcomes are kept apart: a link to request, a link of a kind that is not requested, and a
// link that cannot be parsed.
TEST(ResolveLink, NamesWhatIsRequestedAndHow) {
    struct Case {
        const char* Base;
        const char* Link;
        LinkKind Kind;
        // Empty in every row whose Kind is not Requested.
        const char* Url;
    };
    // A link starting with "//" gets https even under an http base. The scheme is lowered, but the
    // host keeps its case, unlike in NormaliseUrl. "#new" replaces only the fragment and keeps
    // "?old", while "?q=2" replaces the query. A relative link with no base, or with a file base,
    // is NotRequested; a malformed http or https URL is Invalid, and so is a good link on a
    // malformed base. Port 99999 fails because ports end at 65535.
    const Case Cases[] = {
        {"", "https://example.org/a", LinkKind::Requested, "https://example.org/a"},
        {"", "HTTP://Example.org/a#Top", LinkKind::Requested, "http://Example.org/a#Top"},
        {"", "  http://example.org/  ", LinkKind::Requested, "http://example.org/"},
        {"", "//cdn.example.org/x.js", LinkKind::Requested, "https://cdn.example.org/x.js"},
        {"http://example.org/", "//cdn.example.org/x", LinkKind::Requested,
         "https://cdn.example.org/x"},
        {"https://example.org/docs/a.html", "b.html#x", LinkKind::Requested,
         "https://example.org/docs/b.html#x"},
        {"https://example.org/docs/a.html", "../up/c.html", LinkKind::Requested,
         "https://example.org/up/c.html"},
        {"https://example.org/docs/", "/root?q=1", LinkKind::Requested,
         "https://example.org/root?q=1"},
        {"https://example.org/docs/a.html", "#frag", LinkKind::Requested,
         "https://example.org/docs/a.html#frag"},
        {"https://example.org/docs/a.html?old#f", "#new", LinkKind::Requested,
         "https://example.org/docs/a.html?old#new"},
        {"https://example.org/docs/a.html?old", "?q=2", LinkKind::Requested,
         "https://example.org/docs/a.html?q=2"},
        {"https://example.org/docs/a.html", "", LinkKind::Requested,
         "https://example.org/docs/a.html"},
        {"https://example.org/", "a b.html", LinkKind::Requested, "https://example.org/a%20b.html"},
        {"", "relative.html", LinkKind::NotRequested, ""},
        {"", "mailto:someone@example.org", LinkKind::NotRequested, ""},
        {"", "tel:+123", LinkKind::NotRequested, ""},
        {"", "javascript:void(0)", LinkKind::NotRequested, ""},
        {"", "data:text/plain,x", LinkKind::NotRequested, ""},
        {"", "ftp://example.org/f", LinkKind::NotRequested, ""},
        {"https://example.org/", "mailto:x@example.org", LinkKind::NotRequested, ""},
        {"file:///site/a.html", "b.html", LinkKind::NotRequested, ""},
        {"", "http://exa mple.org/", LinkKind::Invalid, ""},
        {"", "http://example.org:99999/", LinkKind::Invalid, ""},
        {"", "http://[::1/", LinkKind::Invalid, ""},
        {"", "https://", LinkKind::Invalid, ""},
        {"", "https://example.org%/a", LinkKind::Invalid, ""},
        {"https://exa<mple.org/", "a.html", LinkKind::Invalid, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Base) + " + " + C.Link);
        const ResolvedLink Got = ResolveLink(C.Base, C.Link);
        EXPECT_EQ(Got.Kind, C.Kind);
        EXPECT_EQ(Got.Url, C.Url);
    }
}

// The fragment is cut from Url, so links to different places on one page share the same key.
TEST(NormaliseUrl, KeysDuplicatesAlikeAndSplitsTheFragment) {
    struct Case {
        const char* In;
        const char* Url;
        const char* Fragment;
        // Tells "a#" from "a": both have an empty Fragment, but only the first has one at all.
        bool HasFragment;
        // The port is part of Host only when it is not the scheme's default.
        const char* Host;
    };
    // The host is lowered while the path keeps its case, and a missing path becomes "/". Port 443
    // is dropped for https but kept for http. Escapes in the fragment stay as written: "d%20e" is
    // not decoded.
    const Case Cases[] = {
        {"https://Example.ORG/Path", "https://example.org/Path", "", false, "example.org"},
        {"https://example.org:443/a", "https://example.org/a", "", false, "example.org"},
        {"http://example.org:80/a", "http://example.org/a", "", false, "example.org"},
        {"http://example.org:443/a", "http://example.org:443/a", "", false, "example.org:443"},
        {"https://example.org:8443/a#Top", "https://example.org:8443/a", "Top", true,
         "example.org:8443"},
        {"https://example.org/a#", "https://example.org/a", "", true, "example.org"},
        {"http://127.0.0.2:8080/", "http://127.0.0.2:8080/", "", false, "127.0.0.2:8080"},
        {"https://example.org", "https://example.org/", "", false, "example.org"},
        {"https://example.org/a?b=c#d%20e", "https://example.org/a?b=c", "d%20e", true,
         "example.org"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.In);
        const auto Got = NormaliseUrl(C.In);
        // Has to be an ASSERT, since the lines below dereference Got; a failure ends the whole
        // test, not just this row.
        ASSERT_TRUE(Got);
        EXPECT_EQ(Got->Url, C.Url);
        EXPECT_EQ(Got->Fragment, C.Fragment);
        EXPECT_EQ(Got->HasFragment, C.HasFragment);
        EXPECT_EQ(Got->Host, C.Host);
        // HostKey takes the raw URL and must agree with the Host that NormaliseUrl finds.
        EXPECT_EQ(HostKey(C.In), C.Host);
    }
    // Another scheme and plain text both give no result, and HostKey answers with an empty string
    // where there is no web host.
    EXPECT_FALSE(NormaliseUrl("ftp://example.org/"));
    EXPECT_FALSE(NormaliseUrl("not a url"));
    EXPECT_EQ(HostKey("mailto:x@example.org"), "");
}

TEST(SiteUrls, MapsLinksToTheSiteBelowSiteDir) {
    // One site at the root of a host, one in a directory, and one with its own port and no closing
    // slash.
    const SiteUrls Sites(
        {"https://example.org/", "https://user.github.io/repo/", "http://preview.test:8080/base"});
    struct Case {
        const char* Url;
        // No value means the URL lies outside every site; an empty string means the site's own
        // root. The two must not be mixed up.
        std::optional<std::string> Path;
    };
    // An http link on port 80 still belongs to the https site, and the host's case does not
    // matter. Query and fragment are dropped and escapes decoded, so "%C3%A9" becomes the two
    // UTF-8 bytes of one letter. A site's path matches whole segments only: "/repo" is the site's
    // root, but "/repository/x.html" is outside it. A subdomain or another port is another site.
    const Case Cases[] = {
        {"https://example.org/docs/a.html", "docs/a.html"},
        {"http://EXAMPLE.org:80/docs/A.html#x", "docs/A.html"},
        {"https://example.org/", ""},
        {"https://example.org/a%20b/%C3%A9.html?q", "a b/\xC3\xA9.html"},
        {"https://user.github.io/repo/", ""},
        {"https://user.github.io/repo", ""},
        {"https://user.github.io/repo/x/y.html", "x/y.html"},
        {"https://user.github.io/other/x.html", std::nullopt},
        {"https://user.github.io/repository/x.html", std::nullopt},
        {"https://example.org:8443/a.html", std::nullopt},
        {"https://sub.example.org/a.html", std::nullopt},
        {"http://preview.test:8080/base/p.html", "p.html"},
        {"http://preview.test/base/p.html", std::nullopt},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Url);
        EXPECT_EQ(Sites.PathBelowSite(C.Url), C.Path);
    }
    // A site must be a full http or https URL; the constructor throws on a bare host and on
    // another scheme.
    EXPECT_THROW(SiteUrls({"example.org"}), std::invalid_argument);
    EXPECT_THROW(SiteUrls({"ftp://example.org/"}), std::invalid_argument);
}

// An escape needs two hex digits after the "%". Otherwise the "%" stays and reading goes on, so
// "%zz%41" keeps "%zz" and still turns "%41" into "A".
TEST(PercentDecode, DecodesOnlyWholeEscapes) {
    EXPECT_EQ(PercentDecode("a%20b%2fc"), "a b/c");
    EXPECT_EQ(PercentDecode("100%"), "100%");
    EXPECT_EQ(PercentDecode("%4"), "%4");
    EXPECT_EQ(PercentDecode("%zz%41"), "%zzA");
}

TEST(UrlRules, RemapsWithTheFirstMatchingRuleThenExcludes) {
    UrlRules Rules;
    // A rule is a regular expression, a blank and a replacement, where $1 stands for the first
    // group. The group here runs to the end of the URL, so it carries the fragment along.
    Rules.AddRemap("^https://example\\.org/(.*)$ http://127.0.0.1:8000/$1");
    Rules.AddRemap("^.*example\\.com.*$ http://never.test/");
    Rules.AddRemap("a+ b"); // only the first match is replaced
    Rules.AddExclude("127\\.0\\.0\\.1:8000/private/");
    Rules.AddExclude("#skip$");

    EXPECT_EQ(Rules.Remap("https://example.org/docs/a.html#t"),
              "http://127.0.0.1:8000/docs/a.html#t");
    // The pattern has ".*" on both sides and so covers the whole URL, which leaves nothing of the
    // original.
    EXPECT_EQ(Rules.Remap("https://www.example.com/"), "http://never.test/");
    // "a+" takes both letters of "aa" as its first match and puts one "b" there; the later "aaa"
    // stays.
    EXPECT_EQ(Rules.Remap("https://aa.test/aaa"), "https://b.test/aaa");
    // A URL that no rule matches comes back unchanged.
    EXPECT_EQ(Rules.Remap("https://other.test/"), "https://other.test/");

    // The exclusions see the remapped URL, searched anywhere in it, fragment included.
    EXPECT_TRUE(Rules.Excluded(Rules.Remap("https://example.org/private/x")));
    // The same page without the remap is not excluded, as the pattern names the local address.
    EXPECT_FALSE(Rules.Excluded("https://example.org/private/x"));
    EXPECT_TRUE(Rules.Excluded("https://other.test/page#skip"));
    // The "$" ties the pattern to the end of the URL, so "#skip-not" does not match.
    EXPECT_FALSE(Rules.Excluded("https://other.test/page#skip-not"));
}

TEST(UrlRules, SplitsARemapAtItsLastBlankAndRejectsBadOnes) {
    UrlRules Rules;
    Rules.AddRemap("a b c"); // pattern "a b", replacement "c"
    // The blank inside "a b" belongs to the pattern: "xa by" becomes "x", "c", "y", while "xaby"
    // has no blank to match.
    EXPECT_EQ(Rules.Remap("xa by"), "xcy");
    EXPECT_EQ(Rules.Remap("xaby"), "xaby");
    // The bad rules in turn: no blank to split at, an empty pattern, and two expressions that do
    // not compile.
    EXPECT_THROW(Rules.AddRemap("no-blank"), std::invalid_argument);
    EXPECT_THROW(Rules.AddRemap(" leading"), std::invalid_argument);
    EXPECT_THROW(Rules.AddRemap("( x"), std::invalid_argument);
    EXPECT_THROW(Rules.AddExclude("[unclosed"), std::invalid_argument);
    UrlRules Unknown;
    // The pattern has no groups, so $2 names nothing. AddRemap accepts the rule, and the error
    // comes only when Remap applies it to a match.
    Unknown.AddRemap("a $2");
    EXPECT_THROW(Unknown.Remap("a"), std::invalid_argument);
}

TEST(IsPrivateAddress, CoversLoopbackPrivateLinkLocalAndUnspecified) {
    struct Case {
        const char* Address;
        bool Private;
    };
    const Case Cases[] = {
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"169.254.0.5", true},
        {"0.0.0.0", true},
        {"8.8.8.8", false},
        {"193.0.0.1", false},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"fc00::1", true},
        {"fd12::1", true},
        {"2001:db8::1", false},
        {"::ffff:10.0.0.1", true},
        {"::ffff:1.1.1.1", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Address);
        // Large enough and suitably aligned for either address family.
        sockaddr_storage Storage{};
        // Only IPv6 text contains a colon, so this picks the family.
        if (std::string_view(C.Address).find(':') == std::string_view::npos) {
            auto* V4 = reinterpret_cast<sockaddr_in*>(&Storage);
            V4->sin_family = AF_INET;
            // inet_pton returns 1 only for a well-formed address, so a typing error in the table
            // stops the test here.
            ASSERT_EQ(inet_pton(AF_INET, C.Address, &V4->sin_addr), 1);
        } else {
            auto* V6 = reinterpret_cast<sockaddr_in6*>(&Storage);
            V6->sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, C.Address, &V6->sin6_addr), 1);
        }
        // The pointer carries no length, so the family set above is what tells the two layouts
        // apart.
        EXPECT_EQ(IsPrivateAddress(reinterpret_cast<const sockaddr*>(&Storage)), C.Private);
    }
}

} // namespace
} // namespace tamrisk::net
