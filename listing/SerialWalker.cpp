#include "listing/SerialWalker.h"

#include "listing/EnteringRule.h"
#include "listing/EntryLookup.h"
#include "listing/FolderStream.h"
#include "listing/ListedLine.h"
#include "listing/SkipList.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace tamrisk {

namespace {

// A recursive walk with one open folder per level, no list of entries built.
class SerialWalker {
public:
    SerialWalker(ReportView& View, const ProcessEventsFn& Events, const ListingOptions& Options)
        : Listing(View), ProcessPendingEvents(Events), MustOpen(Options.TopMustOpen),
          Skip(Options.Skip) {}

    // Lists the folder whose prefix (ending in "/") is Prefix.
    void ListTop(const std::string& Prefix) {
        Path.reserve(PATH_MAX + NAME_MAX + 128); // the longest line, so it is never grown
        Path.assign(Prefix);
        FolderId Id{};
        const FolderStream Top = Rule.OpenSite(Path, MustOpen, Id);
        if (Top)
            ListFolder(Top, Id, false);
    }

private:
    // Takes Fd, a folder about to be listed under the prefix Path. Outside: it was reached through a
    // link that leads out of the site.
    void Enter(UniqueFd Fd, bool Outside) {
        if (::fstat(Fd.Get(), &Info) != 0)
            return;
        const FolderId Id = FolderId::Of(Info);
        if (!Rule.MayEnter(Id, Outside))
            return;
        const FolderStream Folder(Fd);
        if (Folder)
            ListFolder(Folder, Id, Outside);
    }

    // The folder Id whose prefix is Path. Each level keeps only its open folder and the length of
    // its prefix on the stack, so deep trees stay cheap.
    void ListFolder(const FolderStream& Folder, FolderId Id, bool Outside) {
        const int FolderFd = Folder.Fd();
        Rule.Enter(Id);
        const std::size_t PrefixLength = Path.size();
        const bool MaySkip = Skip.AnyIn(Id);
        // A failing readdir ends this folder just as the end of its entries does.
        while (const dirent* Entry = ::readdir(Folder.Get())) {
            ProcessPendingEvents();
            const std::string_view Name = Entry->d_name;
            if (Name == "." || Name == ".." || (MaySkip && Skip.Holds(Id, Name)))
                continue;
            LookUpEntry(FolderFd, Entry->d_name, Entry->d_type, Found);
            if (Found.Kind == EntryKind::Gone)
                continue; // vanished between readdir and stat
            if (Found.Kind != EntryKind::Folder) {
                AppendFileLine(Listing, Path, Name, Found.Kind == EntryKind::SizeUnknown,
                               Found.Size);
                continue;
            }
            Path.append(Name).push_back('/');
            // The open comes first: its outcome is the line's.
            UniqueFd Sub;
            int Failed = 0;
            const bool ViaLink = Found.ViaLink;
            if (!ViaLink || Rule.FollowsLink(FolderFd, Entry->d_name, Found.Target)) {
                if (EnteringRule::PrefixTooLong(Path.size())) {
                    Failed = ENAMETOOLONG;
                } else {
                    Sub.Reset(::openat(FolderFd, Entry->d_name, FolderOpenFlags));
                    Failed = Sub ? 0 : errno;
                }
            }
            AppendFolderLine(Listing, Path, Name, Failed);
            if (Sub)
                Enter(std::move(Sub), Outside || ViaLink);
            Path.resize(PrefixLength);
        }
        Rule.Leave();
    }

    ReportView& Listing;
    const ProcessEventsFn& ProcessPendingEvents;
    const bool MustOpen;
    const SkipList Skip;
    std::string Path; // the current folder's prefix; each line is built behind it and cut off again
    EnteringRule Rule;
    struct stat Info {}; // the folder last entered
    FoundEntry Found;    // the last entry looked up
};

} // namespace

void ListSerially(const std::string& Prefix, ReportView& Listing,
                  const ProcessEventsFn& ProcessPendingEvents, const ListingOptions& Options) {
    SerialWalker Walk(Listing, ProcessPendingEvents, Options);
    Walk.ListTop(Prefix);
}

} // namespace tamrisk
