#include "audit/SiteAudit.h"

#include "audit/PagePool.h"

#include <algorithm>
#include <sys/stat.h>

namespace tamrisk {

namespace {

// Pages read ahead of the one whose links are being checked; a fixed number, so the order of the
// findings never depends on the machine.
constexpr std::size_t ReadAhead = 32;

// At most as many threads as the run allows, and no more than parsing keeps busy.
unsigned ParseThreads(unsigned Jobs) {
    return std::min(Jobs, 16u);
}

// The checks that read the pages read each once.
bool ReadsPages(const AuditSettings& Settings) {
    return Settings.Links || Settings.External || Settings.Orphans || Settings.Content;
}

} // namespace

SiteAudit::SiteAudit(const std::string& SiteDirectory, AuditSettings Chosen)
    : Settings(std::move(Chosen)),
      Root(SiteDirectory.empty() || SiteDirectory.back() == '/' ? SiteDirectory
                                                                : SiteDirectory + '/'),
      Names(NameFindings),
      Pool(std::make_unique<PagePool>(
          ReadsPages(Settings) ? ParseThreads(Settings.Jobs) : 0,
          PageReading{.Styles = Settings.Orphans, .Content = Settings.Content})),
      InFlight(ReadAhead),
      Site(Settings.SiteUrls.empty()
               ? std::nullopt
               : std::optional<net::SiteUrls>(std::in_place, Settings.SiteUrls)),
      // Without the link check its look-ups serve the content check, and report nothing.
      Links(LinkFindings, *Pool, Settings.IndexNames, Settings.Names || !Settings.Links,
            Site ? &*Site : nullptr) {
    if (Settings.External)
        External =
            std::make_unique<ExternalLinks>(std::move(Settings.Http), Site ? &*Site : nullptr);
    if (Settings.Orphans)
        Unreferenced = std::make_unique<OrphanCheck>(Root, Settings.IndexNames, Settings.Entries,
                                                     Site ? &*Site : nullptr);
    if (Settings.Content)
        Content = std::make_unique<ContentCheck>(
            ContentFindings, Links, Root, Settings.Entries.empty() ? "" : Settings.Entries.front(),
            Settings.IndexNames, !Settings.Links);
}

SiteAudit::~SiteAudit() {
    Pool.reset(); // its threads are through before the window they put pages in goes
}

void SiteAudit::ReportLine(const Record& Line) {
    if (!ReadsPages(Settings))
        return;
    if (Line.Type == RecordType::Page) {
        struct stat Info {};
        if (::stat(std::string(Line.Path).c_str(), &Info) != 0 || !S_ISREG(Info.st_mode))
            return;
        const FileId Id{Info.st_dev, Info.st_ino};
        if (CheckListIds.try_emplace(Id, CheckListPages.size()).second)
            CheckListPages.push_back({std::string(Line.Path)});
        return;
    }
    if (!Settings.Links || Line.Rule != FindingRule::MissingPage ||
        Line.Path.find('\0') != std::string_view::npos)
        return;
    Links.CheckMissingPage(Line.Path, Root);
}

void SiteAudit::Listed(std::string_view Path) {
    if (Settings.Names)
        Names.Listed(Path);
    if (Unreferenced && !Path.ends_with('/'))
        Unreferenced->Listed(Path);
    if (!ReadsPages(Settings) || Path.ends_with('/') || !IsHtmlName(Path))
        return;
    const std::string Listed(Path);
    if (!CheckListIds.empty()) {
        struct stat Info {};
        if (::stat(Listed.c_str(), &Info) == 0)
            if (const auto Known = CheckListIds.find({Info.st_dev, Info.st_ino});
                Known != CheckListIds.end())
                CheckListPages[Known->second].Read = true;
    }
    Queue(PageAt(Root, Listed));
}

void SiteAudit::Queue(Page Checked) {
    while (!InFlight.HasRoom())
        CheckFirst();
    const std::size_t At = InFlight.Open();
    std::string Path = Checked.Path;
    try {
        Pool->Read(
            std::move(Path), false,
            [this, At, Checked = std::move(Checked)](PageContents Read, std::exception_ptr Error) {
                std::string References;
                if (Unreferenced && !Error) {
                    try {
                        References = Unreferenced->References(Checked, Read);
                    } catch (...) {
                        Error = std::current_exception();
                    }
                }
                InFlight.Put(At,
                             {Checked, std::move(Read), std::move(References), std::move(Error)});
            });
    } catch (...) {
        InFlight.Unopen();
        throw;
    }
}

void SiteAudit::CheckFirst() {
    PageRead Next = InFlight.Take();
    if (Next.Error)
        std::rethrow_exception(Next.Error);
    if (External)
        External->CollectPage(Next.Checked.Path, Next.Contents);
    if (Unreferenced)
        Unreferenced->Page(Next.References);
    // The link check finds the folder links for the content check as it looks its links up.
    if (Settings.Links)
        Links.CheckPage(Next.Checked, Next.Contents, Content ? &FolderLinks : nullptr);
    else if (!Next.Contents.Read && !Content)
        // What it references and links to is not known: said at its place, as the link check
        // would, whichever check read it.
        PushUnreadable(LinkFindings, Next.Checked.Path, Next.Contents.Error);
    if (Content)
        Content->CheckPage(Next.Checked, Next.Contents, Settings.Links ? &FolderLinks : nullptr);
}

void SiteAudit::Finish(ReportView& Out) {
    if (ReadsPages(Settings))
        for (CheckListPage& Left : CheckListPages)
            if (!Left.Read) {
                Left.Read = true;
                Queue(PageAt(Root, Left.Path));
            }
    while (!InFlight.Empty())
        CheckFirst();
    NameFindings.Drain(Out);
    LinkFindings.Drain(Out);
    if (External)
        External->Finish(Out);
    if (Unreferenced)
        Unreferenced->Finish(Out);
    ContentFindings.Drain(Out);
}

} // namespace tamrisk
