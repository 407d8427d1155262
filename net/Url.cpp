/*
 * Resolves links to absolute http and https URLs, brings URLs to one form for comparison, and
 * finds the path of a URL below given site roots. ParseHttp does the parsing for all of these
 * through libcurl and gives a null handle for what it refuses. KeyOf builds the host key for
 * NormaliseUrl, HostKey and SiteUrls alike, so keys from the three can be compared. UrlHandle
 * frees the parser's handle on early returns too.
 */
#include "net/Url.h"

#include "net/Curl.h"
#include "rtl/PercentDecode.h"

#include <memory>
#include <stdexcept>

namespace tamrisk::net {
namespace {

struct UrlFree {
    void operator()(CURLU* Handle) const { curl::url_cleanup(Handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// Callers need not test for null: failing to get a handle is thrown as std::bad_alloc.
UrlHandle NewUrl() {
    UrlHandle Handle(curl::url());
    if (!Handle)
        throw std::bad_alloc();
    return Handle;
}

// A part of a parsed URL; nothing when it is absent.
std::optional<std::string> GetPart(CURLU* Handle, CURLUPart Part, unsigned Flags = 0) {
    char* Text = nullptr;
    if (curl::url_get(Handle, Part, &Text, Flags) != CURLUE_OK)
        return std::nullopt;
    // The text belongs to libcurl's allocator, so it is copied and then given back through
    // curl::free.
    std::string Copy(Text);
    curl::free(Text);
    return Copy;
}

// Works on ASCII alone, whatever the locale, so the bytes of UTF-8 names stay as they are.
char LowerAscii(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

std::string LowerCase(std::string_view Text) {
    std::string Lower(Text);
    for (char& C : Lower)
        C = LowerAscii(C);
    return Lower;
}

bool IsAsciiBlank(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}

std::string_view TrimBlanks(std::string_view Text) {
    while (!Text.empty() && IsAsciiBlank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsAsciiBlank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

// The scheme before the first ":", lower-cased, when the link begins with one.
std::optional<std::string> SchemeOf(std::string_view Link) {
    const auto IsAlpha = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); };
    if (Link.empty() || !IsAlpha(Link.front()))
        return std::nullopt;
    // Any character a scheme cannot hold ends the search: "docs/a:b" stops at the '/' and counts
    // as having none.
    for (std::size_t I = 1; I < Link.size(); ++I) {
        const char C = Link[I];
        if (C == ':')
            return LowerCase(Link.substr(0, I));
        if (!IsAlpha(C) && !(C >= '0' && C <= '9') && C != '+' && C != '-' && C != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

bool IsHttpScheme(std::string_view Scheme) {
    return Scheme == "http" || Scheme == "https";
}

// Spaces in a path or query are sent escaped, as a browser sends them; a space in the host
// still fails.
constexpr unsigned ParseFlags = CURLU_ALLOW_SPACE;

// libcurl takes more in a host name than a connection can use ("%", "<"); an IPv6 literal it has
// checked itself.
bool IsHostName(std::string_view Host) {
    if (Host.empty())
        return false;
    if (Host.front() == '[')
        return true;
    for (const char C : Host) {
        const auto Byte = static_cast<unsigned char>(C);
        if (!((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
              C == '-' || C == '.' || C == '_' || C == '~' || Byte >= 0x80))
            return false;
    }
    return true;
}

// Nothing when Absolute is not an http(s) URL that parses.
UrlHandle ParseHttp(std::string_view Absolute) {
    UrlHandle Handle = NewUrl();
    // The copy supplies the closing null that a view may lack. No flag lets libcurl guess a
    // scheme, so a relative link fails here.
    if (curl::url_set(Handle.get(), CURLUPART_URL, std::string(Absolute).c_str(), ParseFlags) !=
        CURLUE_OK)
        return nullptr;
    const auto Scheme = GetPart(Handle.get(), CURLUPART_SCHEME);
    // libcurl parses other schemes too, such as ftp; they are refused here. A missing host becomes
    // an empty string, which IsHostName refuses.
    if (!Scheme || !IsHttpScheme(*Scheme) ||
        !IsHostName(GetPart(Handle.get(), CURLUPART_HOST).value_or("")))
        return nullptr;
    return Handle;
}

std::string KeyOf(CURLU* Handle) {
    std::string Key = LowerCase(GetPart(Handle, CURLUPART_HOST).value_or(""));
    if (const auto Port = GetPart(Handle, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))
        Key += ":" + *Port;
    return Key;
}

} // namespace

// Looks only at how the link begins and parses nothing; true does not mean that the URL is valid.
// A relative link gives false.
bool IsRequestedScheme(std::string_view Link) {
    Link = TrimBlanks(Link);
    if (Link.starts_with("//"))
        return true;
    const auto Scheme = SchemeOf(Link);
    return Scheme && IsHttpScheme(*Scheme);
}

ResolvedLink ResolveLink(std::string_view Base, std::string_view Link) {
    Link = TrimBlanks(Link);
    std::string Absolute;
    if (Link.starts_with("//")) {
        // A link without a scheme gets https, whatever scheme Base has.
        Absolute = "https:" + std::string(Link);
    } else if (const auto Scheme = SchemeOf(Link)) {
        if (!IsHttpScheme(*Scheme))
            return {};
        Absolute = Link;
    } else {
        Base = TrimBlanks(Base);
        // A relative link needs an http, https or "//" base; without one the result is the default
        // one, not a parse failure.
        if (Base.empty() || !IsRequestedScheme(Base))
            return {};
        if (Link.empty() || Link.front() == '#') {
            // The page itself: libcurl resolves a bare fragment against the base's folder.
            Absolute = Base.substr(0, Base.find('#'));
            Absolute += Link;
            if (Absolute.starts_with("//"))
                Absolute.insert(0, "https:");
            UrlHandle Handle = ParseHttp(Absolute);
            if (!Handle)
                return {LinkKind::Invalid, {}};
            return {LinkKind::Requested, GetPart(Handle.get(), CURLUPART_URL).value_or("")};
        }
        UrlHandle Handle = ParseHttp(Base.starts_with("//") ? "https:" + std::string(Base) : Base);
        if (!Handle)
            return {LinkKind::Invalid, {}};
        // Set on a handle that holds the base, a relative URL is resolved against it.
        if (curl::url_set(Handle.get(), CURLUPART_URL, std::string(Link).c_str(), ParseFlags) !=
            CURLUE_OK)
            return {LinkKind::Invalid, {}};
        return {LinkKind::Requested, GetPart(Handle.get(), CURLUPART_URL).value_or("")};
    }
    UrlHandle Handle = ParseHttp(Absolute);
    if (!Handle)
        return {LinkKind::Invalid, {}};
    return {LinkKind::Requested, GetPart(Handle.get(), CURLUPART_URL).value_or("")};
}

std::optional<NormalUrl> NormaliseUrl(std::string_view Absolute) {
    UrlHandle Handle = ParseHttp(Absolute);
    if (!Handle)
        return std::nullopt;
    NormalUrl Normal;
    // Taken from the text: libcurl drops an empty fragment, and "#" alone still asks for one.
    if (const auto Hash = Absolute.find('#'); Hash != std::string_view::npos) {
        Normal.Fragment = Absolute.substr(Hash + 1);
        Normal.HasFragment = true;
    }
    const std::string Host = LowerCase(GetPart(Handle.get(), CURLUPART_HOST).value_or(""));
    // Writing the host back makes URLs that differ only in its case equal; a null part removes the
    // fragment, so links to places on one page share a URL.
    if (curl::url_set(Handle.get(), CURLUPART_HOST, Host.c_str(), 0) != CURLUE_OK ||
        curl::url_set(Handle.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    auto Url = GetPart(Handle.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!Url)
        return std::nullopt;
    Normal.Url = std::move(*Url);
    Normal.Host = KeyOf(Handle.get());
    return Normal;
}

std::string HostKey(std::string_view Absolute) {
    const UrlHandle Handle = ParseHttp(Absolute);
    return Handle ? KeyOf(Handle.get()) : std::string();
}

SiteUrls::SiteUrls(const std::vector<std::string>& Urls) {
    for (const std::string& Url : Urls) {
        const UrlHandle Handle = ParseHttp(Url);
        if (!Handle)
            throw std::invalid_argument("not an http or https URL: " + Url);
        std::string Path = GetPart(Handle.get(), CURLUPART_PATH).value_or("/");
        // The closing slash makes the prefix test stop at a folder's end: "/docs/" matches
        // "/docs/a" but not "/docs2/a".
        if (!Path.ends_with('/'))
            Path += '/';
        Roots.push_back({KeyOf(Handle.get()), std::move(Path)});
    }
}

std::optional<std::string> SiteUrls::PathBelowSite(std::string_view Absolute) const {
    const UrlHandle Handle = ParseHttp(Absolute);
    if (!Handle)
        return std::nullopt;
    const std::string Host = KeyOf(Handle.get());
    std::string Path = GetPart(Handle.get(), CURLUPART_PATH).value_or("/");
    // The first root that matches wins, so of nested roots the one given first decides what is cut
    // off.
    for (const Root& Site : Roots) {
        if (Site.Host != Host)
            continue;
        // The prefix is compared while still escaped, and only the rest is decoded.
        if (Path.starts_with(Site.Path))
            return PercentDecode(std::string_view(Path).substr(Site.Path.size()));
        // "/docs" asked for under the root "/docs/" is the root itself: an empty path, as distinct
        // from nothing for a URL outside the site.
        if (Path + "/" == Site.Path)
            return std::string();
    }
    return std::nullopt;
}

} // namespace tamrisk::net
