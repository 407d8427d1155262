/*
 * Turns the facts gathered while a page was parsed into findings. CheckPage walks them in order
 * and pushes most as they are; a local link becomes a finding only once it proves to name a
 * folder, by the link check's list or by a look-up through LinkCheck. The constructor settles
 * which page is the entry page, and the first visit to that page decides about the icon. The
 * object carries state from page to page, so pages go through it one at a time.
 */
#include "audit/ContentCheck.h"

#include "audit/FindingText.h"
#include "audit/FolderCache.h"
#include "audit/MatchPath.h"

#include <sys/stat.h>

namespace tamrisk {

namespace {

// The default serves FolderLinkNoSlash. FaviconMissing never gets here, as Push words it itself; a
// new rule without a case would be given the folder's wording.
std::string_view Lead(FindingRule Rule) {
    switch (Rule) {
    case FindingRule::DuplicateId:
        return "Повторяется id: ";
    case FindingRule::ImgAltMissing:
        return "У изображения нет alt: ";
    case FindingRule::EmptyLink:
        return "Пустая ссылка";
    case FindingRule::MixedContent:
        return "Ресурс загружается по http: ";
    case FindingRule::InsecureLink:
        return "Ссылка по http: ";
    default:
        return "Ссылка на папку без / в конце: ";
    }
}

// The entry page's segments below Root, when a page of that exact name exists: a server finds
// it by no other spelling.
std::optional<std::vector<std::string>> EntrySegments(const std::string& Root,
                                                      std::string_view Entry,
                                                      const std::vector<std::string>& IndexNames) {
    const CheckedPage Named = PageAt(Root, Root + std::string(Entry));
    if (Named.Prefix != Root)
        return std::nullopt; // above the site's folder
    FolderCache Folders;
    const CaseMatch Match =
        MatchPath(Folders, TargetRequest(Root, Named.Place.Segments, IndexNames));
    if (Match.What != CaseMatch::Kind::Exact)
        return std::nullopt;
    // Taken from the path that matched, not from Entry, so an Entry that names a folder is later
    // compared by its index page.
    return PageAt(Root, Match.Actual).Place.Segments;
}

// stat follows symbolic links, so a link to a regular file counts; a folder of that name or a
// failed call does not.
bool HasFile(const std::string& Path) {
    struct stat Info {};
    return ::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

} // namespace

// EntrySegments reads the member Root, which is set by then because Root is declared before
// EntryPage; the order of the declarations decides this, not the order written here.
ContentCheck::ContentCheck(FindingQueue& Found, LinkCheck& Targets, const std::string& SiteRoot,
                           std::string_view Entry, const std::vector<std::string>& IndexNames,
                           bool SaysUnreadable)
    : Findings(Found), Links(Targets), Root(SiteRoot), ReportUnreadable(SaysUnreadable),
      EntryPage(EntrySegments(Root, Entry, IndexNames)) {}

void ContentCheck::Push(FindingRule Rule, const CheckedPage& Checked, std::int64_t Line,
                        std::string_view Quoted) {
    Record Finding;
    Finding.Rule = Rule;
    Finding.PathLeads = true;
    Finding.Path = Checked.Path;
    // Concerns the site rather than a tag, so the finding gets neither a line nor a reference.
    if (Rule == FindingRule::FaviconMissing) {
        Finding.Text = " - Нет значка сайта (favicon)";
    } else {
        // An empty link's value is nothing to read: "" or "#", as the record carries it.
        SetLineFindingText(Text, Line, Lead(Rule),
                           Rule == FindingRule::EmptyLink ? std::string_view() : Quoted);
        Finding.Text = Text;
        Finding.Line = Line;
        Finding.Reference = Quoted;
    }
    Findings.Push(Finding);
}

bool ContentCheck::FolderWithoutSlash(const CheckedPage& Checked, const PageContents& Read,
                                      const SitePlace& Base, std::string_view Href) {
    const std::optional<LinkTarget> Found =
        LocalTarget(Href, Base, Read.BaseHref.value_or(""), Links.SiteRoots());
    if (!Found)
        return false;
    const std::vector<std::string>& Segments = Found->Place.Segments;
    // Passed over: a link with no segments, one whose last segment is empty, one to the page
    // itself, and one that leads out of the root.
    if (Segments.empty() || Segments.back().empty() || Segments == Checked.Place.Segments ||
        !StaysBelowRoot(Found->Place))
        return false;
    // A folder in another case is the link check's finding, not a redirect.
    const CaseMatch& Match = Links.LookUpTarget(Checked.Prefix, Segments);
    return Match.What == CaseMatch::Kind::Exact && Match.Folder;
}

void ContentCheck::CheckPage(const CheckedPage& Checked, const PageContents& Read,
                             const std::vector<std::uint32_t>* FolderLinks) {
    const bool Entry =
        !IconChecked && EntryPage && Checked.Prefix == Root && Checked.Place.Segments == *EntryPage;
    // Set before the early returns below, so an entry page that cannot be read still uses up the
    // one icon check.
    IconChecked = IconChecked || Entry;
    if (!Read.Read) {
        if (ReportUnreadable)
            PushUnreadable(Findings, Checked.Path, Read.Error);
        return;
    }
    if (!Read.Content)
        return;
    const ContentFacts& Facts = *Read.Content;
    if (Entry && !Facts.DeclaresIcon && !HasFile(Root + "favicon.ico"))
        Push(FindingRule::FaviconMissing, Checked, 0, {});
    std::optional<SitePlace> Base;
    // Both sequences ascend, so one index that never goes back pairs them. With FolderLinks {2, 7}
    // and facts for links 1, 2, 5 and 7: 1 does not match, 2 matches, 5 moves Next on to the 7
    // without a match, and 7 matches. A FolderLinks out of order would lose findings.
    std::size_t Next = 0; // in FolderLinks, which are in the order of the links
    for (const ContentFacts::Fact& Fact : Facts.Facts) {
        if (Fact.Rule != FindingRule::FolderLinkNoSlash) {
            Push(Fact.Rule, Checked, Fact.Line, Fact.Value);
            continue;
        }
        const PageContents::Found& Link = Read.Links[Fact.Link];
        bool Folder = false;
        if (FolderLinks != nullptr) {
            while (Next < FolderLinks->size() && (*FolderLinks)[Next] < Fact.Link)
                ++Next;
            Folder = Next < FolderLinks->size() && (*FolderLinks)[Next] == Fact.Link;
        } else {
            // Worked out at most once a page, and only when a local link has to be looked up here.
            if (!Base)
                Base = LinkBase(Checked, Read);
            Folder = FolderWithoutSlash(Checked, Read, *Base, Link.Value);
        }
        // Line and value come from the link, since the fact of a local link holds 0 and an empty
        // string.
        if (Folder)
            Push(Fact.Rule, Checked, Link.Line, Link.Value);
    }
}

} // namespace tamrisk
