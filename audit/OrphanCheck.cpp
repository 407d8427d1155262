#include "audit/OrphanCheck.h"

#include "audit/AsciiCase.h"
#include "audit/CssReferences.h"
#include "audit/PathSegments.h"
#include "audit/TagAttributes.h"
#include "rtl/IoError.h"
#include "rtl/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fnmatch.h>
#include <libxml/xmlreader.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tamrisk {

namespace {

// What a server or a browser asks for by name, whether a page links it or not. Rel is below the
// site folder.
bool IsEntryByName(std::string_view Rel) {
    if (Rel.starts_with(".well-known/"))
        return true;
    const std::size_t Slash = Rel.rfind('/');
    const std::string_view Name = Slash == std::string_view::npos ? Rel : Rel.substr(Slash + 1);
    if (Name == ".htaccess") // read in every folder
        return true;
    if (Slash != std::string_view::npos)
        return false;
    for (const std::string_view Fixed :
         {"favicon.ico", "robots.txt", "404.html", "CNAME", ".nojekyll", "_headers", "_redirects"})
        if (Name == Fixed)
            return true;
    const std::string Named(Name);
    return ::fnmatch("apple-touch-icon*.png", Named.c_str(), FNM_PERIOD) == 0 ||
           ::fnmatch("sitemap*.xml", Named.c_str(), FNM_PERIOD) == 0;
}

// A regular file's whole text, as a page is opened (never a FIFO or a device); false when it
// cannot be read. Out of descriptors is an IoError: a style sheet is never skipped for that.
bool ReadWhole(const std::string& Path, std::string& Out) {
    const UniqueFd File(::open(Path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!File) {
        if (errno == EMFILE || errno == ENFILE)
            RaiseIoError(errno, Path);
        return false;
    }
    struct stat Info {};
    if (::fstat(File.Get(), &Info) != 0 || !S_ISREG(Info.st_mode))
        return false;
    Out.clear();
    char Piece[1 << 16];
    for (;;) {
        const ssize_t Got = ::read(File.Get(), Piece, sizeof Piece);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            return false;
        if (Got == 0)
            return true;
        Out.append(Piece, static_cast<std::size_t>(Got));
    }
}

// The text of each <loc> of a sitemap (of any namespace prefix), its blanks dropped. libxml2
// reads it as XML, references and CDATA included, loading nothing from the network and expanding
// no entity of a DTD; a broken file gives what was read before the break.
std::vector<std::string> SitemapLocs(const std::string& Xml) {
    std::vector<std::string> Locs;
    const std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)> Reader(
        xmlReaderForMemory(Xml.data(), static_cast<int>(Xml.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        &xmlFreeTextReader);
    if (!Reader)
        return Locs;
    while (xmlTextReaderRead(Reader.get()) == 1) {
        if (xmlTextReaderNodeType(Reader.get()) != XML_READER_TYPE_ELEMENT)
            continue;
        const xmlChar* Name = xmlTextReaderConstLocalName(Reader.get());
        if (Name == nullptr || std::string_view(reinterpret_cast<const char*>(Name)) != "loc")
            continue;
        xmlChar* Text = xmlTextReaderReadString(Reader.get());
        Locs.emplace_back(TrimHtmlSpace(Text ? reinterpret_cast<const char*>(Text) : ""));
        xmlFree(Text);
    }
    return Locs;
}

// Appends each of the NUL-ended paths of Joined to Out once.
void AppendOnce(std::string& Out, std::string_view Joined) {
    std::vector<std::string_view> Each;
    for (std::size_t At = 0; At < Joined.size();) {
        const std::size_t End = Joined.find('\0', At);
        Each.push_back(Joined.substr(At, End - At));
        At = End + 1;
    }
    std::sort(Each.begin(), Each.end());
    Each.erase(std::unique(Each.begin(), Each.end()), Each.end());
    for (const std::string_view Path : Each)
        Out.append(Path).push_back('\0');
}

// The place of a file below the site folder, as a browser resolves links against it.
SitePlace PlaceOf(std::string_view Rel) {
    SitePlace Place;
    ForEachSegment(
        Rel, [&Place](std::string_view Segment, bool) { Place.Segments.emplace_back(Segment); });
    return Place;
}

} // namespace

OrphanCheck::OrphanCheck(std::string SiteRoot, const std::vector<std::string>& FolderIndexNames,
                         const std::vector<std::string>& Entries, const net::SiteUrls* SiteRoots)
    : Root(std::move(SiteRoot)), IndexNames(FolderIndexNames), Site(SiteRoots) {
    if (Entries.empty())
        Starts.push_back(Node(""));
    for (const std::string& Entry : Entries)
        Starts.push_back(Node(Entry));
}

std::uint32_t OrphanCheck::Node(std::string_view Path) {
    const std::uint32_t Id = Paths.Add(Path);
    if (Id == Marks.size())
        Marks.push_back(0);
    return Id;
}

void OrphanCheck::Listed(std::string_view Path) {
    if (!Path.starts_with(Root))
        return;
    const std::string_view Rel = Path.substr(Root.size());
    const std::uint32_t Id = Node(Rel);
    if (Marks[Id] & IsListed)
        return;
    Marks[Id] = static_cast<std::uint8_t>(Marks[Id] | IsListed | (IsHtmlName(Rel) ? IsHtml : 0) |
                                          (EndsWithNoCase(Rel, ".css") ? IsCss : 0) |
                                          (IsEntryByName(Rel) ? IsEntry : 0));
    Order.push_back(Id);
}

void OrphanCheck::AddSource(std::string_view Named) {
    // The source's own path, then each path it references; a page names the same few files many
    // times, and its parsing thread has kept each once.
    std::uint32_t Source = PathTable::None;
    for (std::size_t At = 0; At < Named.size();) {
        const std::size_t End = Named.find('\0', At);
        const std::uint32_t Id = Node(Named.substr(At, End - At));
        if (Source == PathTable::None) {
            Source = Id;
            SourceNode.push_back(Id);
            EdgeStart.push_back(static_cast<std::uint32_t>(Edges.size()));
        } else {
            Edges.push_back(Id);
        }
        At = End + 1;
    }
}

std::string OrphanCheck::References(const CheckedPage& Checked, const PageContents& Read) const {
    // A page outside the site folder (a check-list page) references nothing of it.
    if (!Read.Read || Checked.Prefix != Root)
        return {};
    const SitePlace Base = LinkBase(Checked, Read);
    const std::string_view BaseHref = Read.BaseHref ? *Read.BaseHref : std::string_view();
    std::string Joined;
    for (const PageContents::Found& Link : Read.Links)
        ForEachUrl(Link, [&](std::string_view Url) { AppendTarget(Joined, Url, Base, BaseHref); });
    for (const std::string& Url : Read.StyleUrls)
        AppendTarget(Joined, Url, Base, BaseHref);
    std::string Named;
    AppendSegments(Named, Checked.Place.Segments);
    Named.push_back('\0');
    AppendOnce(Named, Joined);
    return Named;
}

void OrphanCheck::AppendTarget(std::string& Out, std::string_view Href, const SitePlace& Base,
                               std::string_view BaseHref) const {
    const std::optional<LinkTarget> Target = LocalTarget(Href, Base, BaseHref, Site);
    if (!Target || !StaysBelowRoot(Target->Place))
        return;
    // "a//b.html" opens a/b.html, as the file system takes it; a last "" names a folder.
    const std::vector<std::string>& Segments = Target->Place.Segments;
    for (std::size_t I = 0; I < Segments.size(); ++I) {
        if (Segments[I].empty() && I + 1 < Segments.size())
            continue;
        Out.append(Segments[I]);
        if (I + 1 < Segments.size())
            Out.push_back('/');
    }
    Out.push_back('\0');
}

void OrphanCheck::Page(std::string_view Named) {
    AddSource(Named);
}

void OrphanCheck::ReadStyleSheet(std::uint32_t Id) {
    std::string Css;
    if (!ReadWhole(Root + std::string(Paths.At(Id)), Css))
        return;
    // A style sheet's URLs resolve against the sheet itself.
    const SitePlace Base = PlaceOf(Paths.At(Id));
    std::string Named(Paths.At(Id));
    Named.push_back('\0');
    for (const std::string& Url : CssReferences(Css))
        AppendTarget(Named, Url, Base, {});
    AddSource(Named);
}

void OrphanCheck::ReadSitemap() {
    const std::uint32_t Id = Paths.Find("sitemap.xml");
    if (Id == PathTable::None || !(Marks[Id] & IsListed))
        return;
    std::string Xml;
    if (!ReadWhole(SitemapPath(), Xml))
        return;
    const SitePlace Base = PlaceOf("sitemap.xml");
    std::string Named("sitemap.xml");
    Named.push_back('\0');
    for (const std::string& Loc : SitemapLocs(Xml)) {
        if (Site == nullptr && ResolveLink(Loc, Base).External)
            ++UrlsSkipped;
        else
            AppendTarget(Named, Loc, Base, {});
    }
    // The sitemap is an entry: what it lists is reached from it.
    AddSource(Named);
}

std::uint32_t OrphanCheck::Resolve(std::uint32_t Id) const {
    if (Marks[Id] & IsListed)
        return Id;
    // A folder opens its index page, with or without the "/".
    const std::string_view Path = Paths.At(Id);
    std::string Index(Path);
    if (!Index.empty() && !Index.ends_with('/'))
        Index.push_back('/');
    const std::size_t Folder = Index.size();
    for (const std::string& Name : IndexNames) {
        Index.resize(Folder);
        Index.append(Name);
        if (const std::uint32_t Found = Paths.Find(Index);
            Found != PathTable::None && (Marks[Found] & IsListed))
            return Found;
    }
    return PathTable::None;
}

void OrphanCheck::Finish(ReportView& Out) {
    for (const std::uint32_t Id : Order)
        if (Marks[Id] & IsCss)
            ReadStyleSheet(Id);
    ReadSitemap();

    // Every path to the listed file it names, once all are known.
    std::vector<std::uint32_t> Resolved(Paths.Size());
    for (std::uint32_t Id = 0; Id < Paths.Size(); ++Id)
        Resolved[Id] = Resolve(Id);
    std::vector<std::uint32_t> SourceOf(Paths.Size(), PathTable::None);
    EdgeStart.push_back(static_cast<std::uint32_t>(Edges.size()));
    for (std::uint32_t S = 0; S < SourceNode.size(); ++S) {
        const std::uint32_t From = Resolved[SourceNode[S]];
        if (From == PathTable::None)
            continue;
        SourceOf[From] = S;
        for (std::uint32_t E = EdgeStart[S]; E < EdgeStart[S + 1]; ++E)
            if (const std::uint32_t To = Resolved[Edges[E]]; To != PathTable::None && To != From)
                Marks[To] |= IsReferenced;
    }

    // Reachability, breadth first from the entries.
    std::vector<std::uint32_t> Queue;
    auto Reach = [&](std::uint32_t Id) {
        if (Id != PathTable::None && !(Marks[Id] & IsReached)) {
            Marks[Id] |= IsReached;
            Queue.push_back(Id);
        }
    };
    for (const std::uint32_t Start : Starts)
        if (const std::uint32_t Id = Resolved[Start]; Id != PathTable::None) {
            Marks[Id] |= IsEntry;
            Reach(Id);
        } else {
            NotFound.push_back(Root + std::string(Paths.At(Start)));
        }
    for (const std::uint32_t Id : Order)
        if (Marks[Id] & IsEntry)
            Reach(Id);
    for (std::size_t Next = 0; Next < Queue.size(); ++Next)
        if (const std::uint32_t S = SourceOf[Queue[Next]]; S != PathTable::None)
            for (std::uint32_t E = EdgeStart[S]; E < EdgeStart[S + 1]; ++E)
                Reach(Resolved[Edges[E]]);

    std::string Path;
    for (const std::uint32_t Id : Order) {
        const std::uint8_t Is = Marks[Id];
        Record Finding;
        if (Is & IsEntry)
            continue;
        if (!(Is & IsReferenced)) {
            Finding.Rule = FindingRule::UnreferencedFile;
            Finding.Text = " - На файл нет ни одной ссылки";
        } else if ((Is & IsHtml) && !(Is & IsReached)) {
            Finding.Rule = FindingRule::UnreachablePage;
            Finding.Text = " - Страница недостижима с главной";
        } else {
            continue;
        }
        Path.assign(Root).append(Paths.At(Id));
        Finding.PathLeads = true;
        Finding.Path = Path;
        Out.Add(Finding);
    }
}

} // namespace tamrisk
