#include "listing/ListAllFiles.h"

#include "listing/HasCapitalLetter.h"
#include "rtl/IoError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace tamrisk {

namespace {

constexpr std::string_view CapitalMark = " - Используеться большой символ";
constexpr std::string_view SizeUnit = " байт";

// One open folder, closed however its listing ends.
class OpenFolder {
public:
    explicit OpenFolder(DIR* Opened) noexcept : Handle(Opened) {}
    ~OpenFolder() {
        if (Handle != nullptr)
            ::closedir(Handle);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    DIR* Get() const noexcept { return Handle; }

private:
    DIR* Handle;
};

struct FolderId {
    dev_t Device;
    ino_t Inode;

    static FolderId Of(const struct stat& Found) noexcept { return {Found.st_dev, Found.st_ino}; }
    bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
    std::size_t operator()(const FolderId& Id) const noexcept {
        return std::hash<ino_t>()(Id.Inode) ^ (std::hash<dev_t>()(Id.Device) * 0x9e3779b97f4a7c15u);
    }
};

// SizeUnknown: the entry is there, but looking it up failed for another reason than its being gone.
enum class EntryKind { Gone, File, SizeUnknown, Folder };

class Walker {
public:
    Walker(ReportView& View, const ProcessEventsFn& Events) : Listing(View), ProcessPendingEvents(Events) {}

    // Lists the folder whose prefix (ending in "/") is Prefix.
    void ListTop(const std::string& Prefix) {
        Path.reserve(PATH_MAX + NAME_MAX + 128); // the longest line, so it is never grown
        Path.assign(Prefix);
        const int Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Fd < 0) {
            FailOnExhaustion();
            return;
        }
        if (::fstat(Fd, &Info) != 0) {
            ::close(Fd);
            return;
        }
        Site = FolderId::Of(Info);
        FindFoldersAbove(Fd);
        ListFolder(Fd, Site, false);
    }

private:
    // Takes ownership of Fd, a folder about to be listed under the prefix Path. Outside: it was
    // reached through a link that leads out of the site.
    void Enter(int Fd, bool Outside) {
        if (::fstat(Fd, &Info) != 0) {
            ::close(Fd);
            return;
        }
        const FolderId Id = FolderId::Of(Info);
        // A bind mount may lead back up the current path; outside the site each folder is listed
        // once, however many ways lead to it. The line stands either way.
        if (IsSiteOrAbove(Id) || std::find(Chain.begin(), Chain.end(), Id) != Chain.end() ||
            (Outside && !EnteredOutside.insert(Id).second)) {
            ::close(Fd);
            return;
        }
        ListFolder(Fd, Id, Outside);
    }

    // Takes ownership of Fd, the folder Id whose prefix is Path. Each level keeps only its open folder
    // and the length of its prefix on the stack, so deep trees stay cheap.
    void ListFolder(int Fd, FolderId Id, bool Outside) {
        OpenFolder Folder(::fdopendir(Fd));
        if (Folder.Get() == nullptr) {
            ::close(Fd);
            return;
        }
        const int FolderFd = ::dirfd(Folder.Get());
        Chain.push_back(Id);
        const std::size_t PrefixLength = Path.size();
        // A failing readdir ends this folder just as the end of its entries does.
        while (const dirent* Entry = ::readdir(Folder.Get())) {
            ProcessPendingEvents();
            const std::string_view Name = Entry->d_name;
            if (Name == "." || Name == "..")
                continue;
            const EntryKind Kind = Classify(FolderFd, Entry);
            if (Kind == EntryKind::Gone)
                continue; // vanished between readdir and stat
            const bool Marked = HasCapitalLetter(Name);
            Path.append(Name);
            if (Kind != EntryKind::Folder) {
                const std::size_t PathEnd = Path.size();
                Path.append(" - ");
                if (Kind == EntryKind::SizeUnknown) {
                    Path.push_back('?');
                } else {
                    char Digits[24];
                    const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Size);
                    Path.append(Digits, Done.ptr);
                }
                Path.append(SizeUnit);
                AppendLine(PathEnd, ListedEntry::File, Kind == EntryKind::SizeUnknown ? -1 : Size, Marked,
                           Kind == EntryKind::SizeUnknown);
                Path.resize(PrefixLength);
                continue;
            }
            Path.push_back('/');
            const std::size_t SubfolderLength = Path.size();
            AppendLine(SubfolderLength, ListedEntry::Folder, -1, Marked, false);
            Path.resize(SubfolderLength);
            // Paths the platform cannot take contribute no lines; this also bounds the depth. A link
            // into the site is not followed: what it leads to is listed under its own path.
            if (SubfolderLength < PATH_MAX && (!ViaLink || LeadsOutOfTheSite(FolderFd, Entry->d_name))) {
                const int SubFd = ::openat(FolderFd, Entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (SubFd >= 0)
                    Enter(SubFd, Outside || ViaLink);
                else
                    FailOnExhaustion();
            }
            Path.resize(PrefixLength);
        }
        Chain.pop_back();
    }

    // The entry's kind, and for a file its size in Size; ViaLink tells whether a folder was reached
    // through a link. Links are looked through: one to a folder is a folder; a broken one (or one in
    // a loop) is a file the size of the link itself.
    EntryKind Classify(int FolderFd, const dirent* Entry) {
        ViaLink = false;
        if (Entry->d_type == DT_DIR)
            return EntryKind::Folder;
        if (Entry->d_type != DT_LNK) {
            if (::fstatat(FolderFd, Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0)
                return Unreadable();
            if (!S_ISLNK(Info.st_mode))
                return KindOf(Info);
        }
        if (::fstatat(FolderFd, Entry->d_name, &Info, 0) == 0) {
            ViaLink = S_ISDIR(Info.st_mode);
            return KindOf(Info);
        }
        if (::fstatat(FolderFd, Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0)
            return Unreadable();
        return KindOf(Info);
    }

    // The folder read named the entry, so only ENOENT means it is gone; a folder that can be read but
    // not searched denies every look-up.
    static EntryKind Unreadable() noexcept { return errno == ENOENT ? EntryKind::Gone : EntryKind::SizeUnknown; }

    EntryKind KindOf(const struct stat& Found) {
        if (S_ISDIR(Found.st_mode))
            return EntryKind::Folder;
        Size = static_cast<std::int64_t>(Found.st_size);
        return EntryKind::File;
    }

    // The line held in Path, whose first PathEnd bytes are the listed path. A line can report a
    // capital letter and a size that could not be read at once.
    void AppendLine(std::size_t PathEnd, ListedEntry Entry, std::int64_t EntrySize, bool Marked, bool SizeUnknown) {
        if (Marked)
            Path.append(CapitalMark);
        const std::string_view Line = Path;
        Record Listed;
        Listed.PathLeads = true;
        Listed.Path = Line.substr(0, PathEnd);
        Listed.Text = Line.substr(PathEnd);
        Listed.Entry = Entry;
        Listed.Size = EntrySize;
        if (Marked || SizeUnknown) {
            Listed.Type = RecordType::Finding;
            Listed.Rule = Marked ? FindingRule::CapitalLetter : FindingRule::SizeUnknown;
            Listed.AlsoRule = Marked && SizeUnknown ? FindingRule::SizeUnknown : FindingRule::None;
        } else {
            Listed.Type = Entry == ListedEntry::Folder ? RecordType::Folder : RecordType::File;
        }
        Listing.Add(Listed);
    }

    // The site's parent, its parent, and so on up to "/", looked up through ".." from the site itself
    // so that no descriptor is needed.
    void FindFoldersAbove(int SiteFd) {
        Up.assign("..");
        struct stat Found{};
        while (Up.size() < PATH_MAX && ::fstatat(SiteFd, Up.c_str(), &Found, 0) == 0) {
            const FolderId Id = FolderId::Of(Found);
            if (!Above.empty() && Above.back() == Id)
                break; // ".." of the root is the root
            Above.push_back(Id);
            Up.append("/..");
        }
    }

    bool IsSiteOrAbove(const FolderId& Id) const {
        return Id == Site || std::find(Above.begin(), Above.end(), Id) != Above.end();
    }

    // Whether the folder that the link Name in FolderFd leads to lies outside the site: going up from
    // it through ".." meets a folder above the site, or the root, before it meets the site. Where that
    // cannot be told it counts as outside, and is then entered at most once like any folder there.
    bool LeadsOutOfTheSite(int FolderFd, const char* Name) {
        if (FolderId::Of(Info) == Site)
            return false;
        Up.assign(Name);
        FolderId Below = FolderId::Of(Info);
        for (;;) {
            Up.append("/..");
            struct stat Found{};
            if (Up.size() >= PATH_MAX || ::fstatat(FolderFd, Up.c_str(), &Found, 0) != 0)
                return true;
            const FolderId Id = FolderId::Of(Found);
            if (Id == Site)
                return false;
            if (Id == Below || std::find(Above.begin(), Above.end(), Id) != Above.end())
                return true;
            Below = Id;
        }
    }

    // Running out of descriptors says nothing about the folder: listing on without its contents would
    // pass a cut listing off as whole, so the run ends with the error instead.
    static void FailOnExhaustion() {
        if (errno == EMFILE || errno == ENFILE)
            RaiseIoError(errno);
    }

    ReportView& Listing;
    const ProcessEventsFn& ProcessPendingEvents;
    std::string Path;             // the current folder's prefix; each line is built behind it and cut off again
    std::vector<FolderId> Chain;  // the folders open along the current path, the top first
    FolderId Site{};
    std::vector<FolderId> Above;  // the site's parent first, "/" last
    std::unordered_set<FolderId, FolderIdHash> EnteredOutside; // only folders reached through links out of the site
    std::string Up;               // a path of "/.." steps, from the site or from a link
    struct stat Info{};           // the last entry looked up
    std::int64_t Size = 0;        // the last file's size
    bool ViaLink = false;         // the last folder entry was a link
};

} // namespace

void ListAllFiles(const std::string& DirectoryText, ReportView& Listing,
                  const ProcessEventsFn& ProcessPendingEvents) {
    // An empty text would otherwise list "/"; a NUL byte would cut the text to another folder.
    if (DirectoryText.empty() || DirectoryText.find('\0') != std::string::npos)
        return;
    Walker Walk(Listing, ProcessPendingEvents);
    Walk.ListTop(DirectoryText.back() == '/' ? DirectoryText : DirectoryText + '/');
}

} // namespace tamrisk
