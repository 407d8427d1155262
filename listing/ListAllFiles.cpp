#include "listing/ListAllFiles.h"

#include "listing/HasCapitalLetter.h"
#include "rtl/IoError.h"
#include "rtl/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/openat2.h>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tamrisk {

namespace {

constexpr std::string_view CapitalMark = " - Используеться большой символ";
constexpr std::string_view SizeUnit = " байт";
constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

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

// The site's own folder and every folder above it, which are never entered again, and the test of
// whether a link leads out of the site. Both walks use it.
class SiteBounds {
public:
    // Looks the site's parent, its parent and so on up to "/" up through ".." from the site itself,
    // so that no descriptor is needed.
    void Find(int SiteFd, const struct stat& SiteInfo) {
        Site = FolderId::Of(SiteInfo);
        Up.assign("..");
        struct stat Found {};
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
    bool IsSite(const FolderId& Id) const { return Id == Site; }

    // Whether the folder Target, that the link Name in FolderFd leads to, lies outside the site: going
    // up from it through ".." meets a folder above the site, or the root, before it meets the site.
    // Where that cannot be told it counts as outside, and is then entered at most once like any folder
    // there.
    bool LeadsOutOfTheSite(int FolderFd, const char* Name, FolderId Target) {
        if (Target == Site)
            return false;
        Up.assign(Name);
        FolderId Below = Target;
        for (;;) {
            Up.append("/..");
            struct stat Found {};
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

private:
    FolderId Site{};
    std::vector<FolderId> Above; // the site's parent first, "/" last
    std::string Up;              // a path of "/.." steps, from the site or from a link
};

// Appends the line held in Path, whose first PathEnd bytes are the listed path, as its record. A line
// can report a capital letter and a Problem (a size that could not be read, a folder that could not
// be opened, Message saying why) at once.
void AppendListedLine(ReportView& Listing, std::string& Path, std::size_t PathEnd,
                      ListedEntry Entry, std::int64_t EntrySize, bool Marked,
                      FindingRule Problem = FindingRule::None, std::string_view Message = {}) {
    if (Marked)
        Path.append(CapitalMark);
    const std::string_view Line = Path;
    Record Listed;
    Listed.PathLeads = true;
    Listed.Path = Line.substr(0, PathEnd);
    Listed.Text = Line.substr(PathEnd);
    Listed.Entry = Entry;
    Listed.Size = EntrySize;
    Listed.Message = Message;
    if (Marked || Problem != FindingRule::None) {
        Listed.Type = RecordType::Finding;
        Listed.Rule = Marked ? FindingRule::CapitalLetter : Problem;
        Listed.AlsoRule = Marked ? Problem : FindingRule::None;
    } else {
        Listed.Type = Entry == ListedEntry::Folder ? RecordType::Folder : RecordType::File;
    }
    Listing.Add(Listed);
}

// Running out of descriptors says nothing about the folder: listing on without its contents would
// pass a cut listing off as whole, so the run ends with the error instead.
bool IsExhaustion(int Error) noexcept {
    return Error == EMFILE || Error == ENFILE;
}

// Appends the line of the file Name in the folder whose prefix Path holds, with its size or "?" when
// SizeUnknown.
void AppendFileLine(ReportView& Listing, std::string& Path, std::string_view Name, bool SizeUnknown,
                    std::int64_t Size) {
    const std::size_t PrefixLength = Path.size();
    Path.append(Name);
    const std::size_t PathEnd = Path.size();
    Path.append(" - ");
    if (SizeUnknown) {
        Path.push_back('?');
    } else {
        char Digits[24];
        const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Size);
        Path.append(Digits, Done.ptr);
    }
    Path.append(SizeUnit);
    AppendListedLine(Listing, Path, PathEnd, ListedEntry::File, SizeUnknown ? -1 : Size,
                     HasCapitalLetter(Name),
                     SizeUnknown ? FindingRule::SizeUnknown : FindingRule::None);
    Path.resize(PrefixLength);
}

// Appends the line of the folder whose prefix Path holds. Failed is why the folder could not be
// opened to be entered, 0 when it was or it is not to be entered: a folder gone meanwhile is no
// finding, and running out of descriptors raises behind the line.
void AppendFolderLine(ReportView& Listing, std::string& Path, bool Marked, int Failed) {
    const std::size_t PathEnd = Path.size();
    if (Failed == 0 || Failed == ENOENT || IsExhaustion(Failed)) {
        AppendListedLine(Listing, Path, PathEnd, ListedEntry::Folder, -1, Marked);
    } else {
        const std::string Why = IoErrorMessage(Failed, Path);
        AppendListedLine(Listing, Path, PathEnd, ListedEntry::Folder, -1, Marked,
                         FindingRule::FolderUnreadable, Why);
    }
    Path.resize(PathEnd);
    if (IsExhaustion(Failed))
        RaiseIoError(Failed, Path); // the folder it could not open
}

// Opens the top folder, whose prefix is Prefix, into Info; null when it cannot be (or raises, see
// ListAllFiles).
DIR* OpenTop(const std::string& Prefix, bool MustOpen, struct stat& Info) {
    const int Fd = ::open(Prefix.c_str(), DirectoryFlags);
    DIR* const Stream = Fd >= 0 && ::fstat(Fd, &Info) == 0 ? ::fdopendir(Fd) : nullptr;
    if (Stream != nullptr)
        return Stream;
    const int Error = errno;
    if (Fd >= 0)
        ::close(Fd);
    if (MustOpen || IsExhaustion(Error))
        RaiseIoError(Error, Prefix);
    return nullptr;
}

// Entries of Skip, left out of the listing.
class SkipList {
public:
    explicit SkipList(const std::vector<ListingSkip>& Skip) : Entries(Skip) {}

    // Whether the folder Id holds any of them.
    bool AnyIn(const FolderId& Id) const {
        return std::any_of(Entries.begin(), Entries.end(), [&](const ListingSkip& Entry) {
            return Entry.Device == Id.Device && Entry.Inode == Id.Inode;
        });
    }
    bool Holds(const FolderId& Id, std::string_view Name) const {
        return std::any_of(Entries.begin(), Entries.end(), [&](const ListingSkip& Entry) {
            return Entry.Device == Id.Device && Entry.Inode == Id.Inode && Entry.Name == Name;
        });
    }

private:
    const std::vector<ListingSkip>& Entries;
};

// A descriptor, closed unless it is handed on.
class HeldFd {
public:
    explicit HeldFd(int Opened) noexcept : Fd(Opened) {}
    ~HeldFd() {
        if (Fd >= 0)
            ::close(Fd);
    }
    HeldFd(const HeldFd&) = delete;
    HeldFd& operator=(const HeldFd&) = delete;

    int Get() const noexcept { return Fd; }
    int Release() noexcept { return std::exchange(Fd, -1); }

private:
    int Fd;
};

class Walker {
public:
    Walker(ReportView& View, const ProcessEventsFn& Events, const ListingOptions& Options)
        : Listing(View), ProcessPendingEvents(Events), MustOpen(Options.TopMustOpen),
          Skip(Options.Skip) {}

    // Lists the folder whose prefix (ending in "/") is Prefix.
    void ListTop(const std::string& Prefix) {
        Path.reserve(PATH_MAX + NAME_MAX + 128); // the longest line, so it is never grown
        Path.assign(Prefix);
        DIR* const Top = OpenTop(Path, MustOpen, Info);
        if (Top == nullptr)
            return;
        OpenFolder Folder(Top);
        Bounds.Find(::dirfd(Top), Info);
        ListFolder(Folder, FolderId::Of(Info), false);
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
        if (Bounds.IsSiteOrAbove(Id) || std::find(Chain.begin(), Chain.end(), Id) != Chain.end() ||
            (Outside && !EnteredOutside.insert(Id).second)) {
            ::close(Fd);
            return;
        }
        OpenFolder Folder(::fdopendir(Fd));
        if (Folder.Get() == nullptr) {
            ::close(Fd);
            return;
        }
        ListFolder(Folder, Id, Outside);
    }

    // The folder Id whose prefix is Path. Each level keeps only its open folder and the length of
    // its prefix on the stack, so deep trees stay cheap.
    void ListFolder(const OpenFolder& Folder, FolderId Id, bool Outside) {
        const int FolderFd = ::dirfd(Folder.Get());
        Chain.push_back(Id);
        const std::size_t PrefixLength = Path.size();
        const bool MaySkip = Skip.AnyIn(Id);
        // A failing readdir ends this folder just as the end of its entries does.
        while (const dirent* Entry = ::readdir(Folder.Get())) {
            ProcessPendingEvents();
            const std::string_view Name = Entry->d_name;
            if (Name == "." || Name == ".." || (MaySkip && Skip.Holds(Id, Name)))
                continue;
            const EntryKind Kind = Classify(FolderFd, Entry);
            if (Kind == EntryKind::Gone)
                continue; // vanished between readdir and stat
            if (Kind != EntryKind::Folder) {
                AppendFileLine(Listing, Path, Name, Kind == EntryKind::SizeUnknown, Size);
                continue;
            }
            Path.append(Name).push_back('/');
            // The open comes first: its outcome is the line's. A link into the site is not followed:
            // what it leads to is listed under its own path. Paths the platform cannot take are not
            // opened; this also bounds the depth.
            int SubFd = -1;
            int Failed = 0;
            if (!ViaLink || Bounds.LeadsOutOfTheSite(FolderFd, Entry->d_name, FolderId::Of(Info))) {
                if (Path.size() >= PATH_MAX) {
                    Failed = ENAMETOOLONG;
                } else {
                    SubFd = ::openat(FolderFd, Entry->d_name, DirectoryFlags);
                    Failed = SubFd < 0 ? errno : 0;
                }
            }
            HeldFd Sub(SubFd);
            AppendFolderLine(Listing, Path, HasCapitalLetter(Name), Failed);
            if (Sub.Get() >= 0)
                Enter(Sub.Release(), Outside || ViaLink);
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
    static EntryKind Unreadable() noexcept {
        return errno == ENOENT ? EntryKind::Gone : EntryKind::SizeUnknown;
    }

    EntryKind KindOf(const struct stat& Found) {
        if (S_ISDIR(Found.st_mode))
            return EntryKind::Folder;
        Size = static_cast<std::int64_t>(Found.st_size);
        return EntryKind::File;
    }

    ReportView& Listing;
    const ProcessEventsFn& ProcessPendingEvents;
    const bool MustOpen;
    const SkipList Skip;
    std::string Path; // the current folder's prefix; each line is built behind it and cut off again
    std::vector<FolderId> Chain; // the folders open along the current path, the top first
    SiteBounds Bounds;
    std::unordered_set<FolderId, FolderIdHash>
        EnteredOutside;    // only folders reached through links out of the site
    struct stat Info {};   // the last entry looked up
    std::int64_t Size = 0; // the last file's size
    bool ViaLink = false;  // the last folder entry was a link
};

// The listing on a pool of threads. The unit of work is a chunk of one folder: up to ChunkEntries
// names read from the folder's stream, then looked up. Only one thread reads a folder's stream at a
// time, but its chunks are looked up at once. The caller's thread is the only one that writes lines
// and runs ProcessPendingEvents: it takes the chunks strictly in the serial walk's order and reads a
// chunk itself when no worker has it yet, so it never waits on work that nobody may start.
//
// Workers open a subfolder ahead of the caller only where the serial walk's rules decide it from the
// tree alone: a real folder (no link) of a folder inside the site, not the site or above it, and not
// on its own path. Everything else (links, folders outside the site, "entered once") is decided by
// the caller in order, exactly as the serial walk does.
//
// A subfolder a worker meets is first only named; opening it is a unit of its own, and the workers
// always take the earliest unit in the serial order, so that they stay just ahead of the caller
// rather than spread over the tree. Where the kernel can open a folder by its path from the site
// without following a link on the way, a folder read to its end ahead closes at once: the bound on
// folders held open ahead then limits the folders being read, not the folders read and not yet
// written. Measured on a tree of 20,000 small folders, that bound had kept the workers idle while the
// caller read most folders itself.
//
// The caller is what every worker waits on, so it keeps off the walk's lock where it can: a chunk
// looked up ahead, and a folder read in one chunk and closed ahead, it takes from their atomic
// flags alone; what it has written (the window's count, chunks and folders for a worker to free) it
// settles at its next lock. When it does need the lock it goes first. At 15 jobs it had spent most
// of its waits queued on the lock behind the workers, or on their malloc arenas' locks.
constexpr std::size_t ChunkEntries = 256;
constexpr std::size_t MaxEntriesInFlight = 16384; // read but not yet written: the window's memory
constexpr std::size_t SettleEntries = MaxEntriesInFlight / 8; // written before the caller settles
constexpr std::size_t MaxSparesHeld = 64;                     // stand-in descriptors kept for reuse
constexpr std::size_t SpentBatch = 1024; // chunks and folders the caller is done with, at most
constexpr std::size_t MaxFoldersAhead =
    128; // opened ahead of the caller: descriptors and DIR buffers

struct AheadFolder;

struct ChunkEntry {
    std::uint32_t NameAt = 0; // in the chunk's Names, NUL-terminated
    std::uint16_t NameLength = 0;
    unsigned char Type = DT_UNKNOWN;
    bool Dot = false; // "." or "..": only its pending-events call
    EntryKind Kind = EntryKind::Gone;
    bool ViaLink = false;
    std::int64_t Size = 0;
    FolderId Target{};             // a link's folder
    AheadFolder* Opened = nullptr; // the subfolder, when a worker opened it ahead
};

struct Chunk {
    std::string Names;
    std::vector<ChunkEntry> Entries;
    std::uint32_t First = 0; // the folder's index of its first entry
    bool Final = false;      // the folder's last, set before it is published
    // Set under the walk's lock, read by the caller without it: the folder's chunk after this one,
    // once published, and whether this one is looked up (the last store to it or its folder).
    std::atomic<Chunk*> Next{nullptr};
    std::atomic<bool> Done{false};
    Chunk* NextSpent = nullptr; // written, in the list a worker frees
    const char* Name(const ChunkEntry& Entry) const { return Names.data() + Entry.NameAt; }
};

// A folder of the walk. Key is its place in the tree: the entry indices from the top down to it.
// The next unit of a folder is its chunk from entry NextIndex on, so the serial order of units is
// the order of (Key, NextIndex) compared element by element. A folder found by a worker is first
// only named (its parent's entry Name), and opened later as a unit of its own, in that order.
struct AheadFolder {
    AheadFolder(std::vector<std::uint32_t> Place, AheadFolder* Up, std::string Relative, DIR* Open,
                FolderId Own, std::size_t Prefix)
        : Key(std::move(Place)), Parent(Up), RelativePath(std::move(Relative)), Stream(Open),
          Fd(::dirfd(Open)), Id(Own), PrefixLength(Prefix), Opened(true) {}
    AheadFolder(std::vector<std::uint32_t> Place, AheadFolder* Up, const char* Named,
                std::size_t Prefix)
        : Key(std::move(Place)), Parent(Up), Name(Named),
          RelativePath(Up->RelativePath + '/' + Named), PrefixLength(Prefix), Ahead(true) {}
    ~AheadFolder() {
        Close();
        for (Chunk* Held = Kept != nullptr ? Kept : FirstChunk.load(); Held != nullptr;)
            delete std::exchange(Held, Held->Next.load());
    }
    AheadFolder(const AheadFolder&) = delete;
    AheadFolder& operator=(const AheadFolder&) = delete;

    void Close() noexcept {
        if (Stream != nullptr)
            ::closedir(Stream);
        else if (Fd >= 0)
            ::close(Fd); // opened again after its stream was closed
        Stream = nullptr;
        Fd = -1;
    }

    const std::vector<std::uint32_t> Key;
    AheadFolder* const Parent;      // the folder it was found in, alive while this one is
    const char* Name = nullptr;     // in the parent's chunk, while only named
    const std::string RelativePath; // from the site's folder, "." itself
    DIR* Stream = nullptr;
    int Fd = -1;
    FolderId Id{};
    const std::size_t PrefixLength; // of its prefix, for the platform's path limit
    bool Outside =
        false;          // reached through a link out of the site: nothing is opened ahead below it
    bool Ahead = false; // named or opened by a worker, not yet reached by the caller
    bool Opening = false; // a worker is opening it
    bool Opened = false;  // opened once; it may have been closed again, read to its end
    bool StandIn = false; // reached after that: Fd holds a copy of the site's descriptor
    bool Cancelled =
        false; // not to be used: the caller takes the serial walk's steps when it gets there
    bool Eof = false;
    bool Reading = false; // a thread is reading its stream
    int Busy = 0;         // threads reading or looking up its chunks
    std::uint32_t NextIndex = 0;
    // Its chunks in order, each linked to the next; the folder owns them from Kept (the caller's
    // chunk being written, or else the first) on.
    std::atomic<Chunk*> FirstChunk{nullptr};
    Chunk* Tail = nullptr; // the last published, under the walk's lock
    Chunk* Kept = nullptr; // the caller's
    std::list<AheadFolder>::iterator Self;
};

struct UnitOrder {
    bool operator()(const AheadFolder* A, const AheadFolder* B) const noexcept {
        const std::size_t Common = std::min(A->Key.size(), B->Key.size());
        for (std::size_t I = 0; I < Common; ++I)
            if (A->Key[I] != B->Key[I])
                return A->Key[I] < B->Key[I];
        if (A->Key.size() == B->Key.size())
            return A->NextIndex < B->NextIndex || (A->NextIndex == B->NextIndex && A < B);
        if (A->Key.size() < B->Key.size())
            return A->NextIndex <= B->Key[Common];
        return A->Key[Common] < B->NextIndex;
    }
};

class ParallelWalker {
public:
    // Starts the workers, as many of Jobs as can be started, they wait for the top folder; or,
    // with Options.WorkersAfter, once the caller has written that many entries alone.
    ParallelWalker(ReportView& View, const ProcessEventsFn& Events, unsigned Jobs,
                   const ListingOptions& Options)
        : Listing(View), ProcessPendingEvents(Events), MustOpen(Options.TopMustOpen),
          Skip(Options.Skip), Threads(Jobs), WorkersAfter(Options.WorkersAfter) {
        rlimit Limit{};
        // Ahead of the caller, at most an eighth of the descriptors: the rest stays the serial walk's.
        const std::size_t Share =
            ::getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY
                ? Limit.rlim_cur / 8
                : MaxFoldersAhead;
        MaxAhead = std::min({MaxFoldersAhead, Share, std::size_t{16} * Jobs});
        MaxSpares = std::min(MaxSparesHeld, Share);
        CallerSpins = Jobs < WorkerPool::ProcessorCount() ? 1000 : 0;
        if (WorkersAfter == 0)
            StartWorkers();
    }

    // An error leaves through here: the workers stop before any folder is closed under them.
    ~ParallelWalker() {
        {
            const auto Held = Take();
            Stopping = true;
            Ready.clear();
            Openable.clear();
        }
        WorkReady.notify_all();
        Pool.reset();
        Folders.clear();
        TakeSpent().Free();
        CloseSpares();
    }

    ParallelWalker(const ParallelWalker&) = delete;
    ParallelWalker& operator=(const ParallelWalker&) = delete;

    // Whether any worker started, or may start later: without one the serial walk does the work.
    bool HasWorkers() const noexcept { return !Pool || Pool->ThreadCount() > 0; }

    void ListTop(const std::string& Prefix) {
        Path.reserve(PATH_MAX + NAME_MAX + 128);
        Path.assign(Prefix);
        struct stat Info {};
        DIR* const Stream = OpenTop(Path, MustOpen, Info);
        if (Stream == nullptr)
            return;
        // What the workers read is set before the top is theirs to read, under the walk's lock.
        Bounds.Find(::dirfd(Stream), Info);
        TopFd = ::dirfd(Stream);
        // Folders opened ahead by their path from the site, no link followed on the way, need not
        // keep their descriptors once read, so that they do not hold back the folders before them.
        const int Probe = OpenBeneathTop(".");
        ByPath = Probe >= 0;
        if (ByPath)
            ::close(Probe);
        AheadFolder* Top = nullptr;
        {
            const auto Held = Take();
            Top = Adopt(std::list<AheadFolder>(), {}, nullptr, ".", Stream, FolderId::Of(Info),
                        Path.size());
        }
        WorkReady.notify_one();
        ListFolder(Top);
    }

private:
    // The caller's side: the lines of Folder (already reached) and everything below it.
    void ListFolder(AheadFolder* Folder) {
        Chain.push_back(Folder->Id);
        const std::size_t PrefixLength = Path.size();
        for (Chunk* Next = NextChunk(Folder, nullptr); Next != nullptr;
             Next = NextChunk(Folder, Next)) {
            for (std::uint32_t I = 0; I < Next->Entries.size(); ++I) {
                ProcessPendingEvents();
                const ChunkEntry& Entry = Next->Entries[I];
                if (Entry.Dot || Entry.Kind == EntryKind::Gone)
                    continue;
                ListEntry(Folder, *Next, Entry, Next->First + I, PrefixLength);
            }
        }
        Chain.pop_back(); // Folder is gone
    }

    // Each level of the tree costs one frame of this and of ListFolder, and a path of PATH_MAX bytes
    // holds some two thousand levels: the rest of the work is in functions of its own, off the
    // recursion's frames.
    void ListEntry(AheadFolder* Folder, const Chunk& From, const ChunkEntry& Entry,
                   std::uint32_t Index, std::size_t PrefixLength) {
        const std::string_view Name(From.Name(Entry), Entry.NameLength);
        if (Entry.Kind != EntryKind::Folder) {
            WriteFileLine(Name, Entry);
            return;
        }
        Path.append(Name).push_back('/');
        // As in the serial walk, the open comes first: its outcome is the line's.
        int Failed = 0;
        AheadFolder* Next = nullptr;
        if (Entry.Opened != nullptr && Reach(Entry.Opened, Failed))
            Next = Entry.Opened;
        else if (Failed == 0)
            Next = EnterAsTheSerialWalk(Folder, From, Entry, Index, Failed);
        WriteFolderLine(Name, Failed);
        if (Next != nullptr)
            ListFolder(Next);
        Path.resize(PrefixLength);
    }

    [[gnu::noinline]] void WriteFileLine(std::string_view Name, const ChunkEntry& Entry) {
        AppendFileLine(Listing, Path, Name, Entry.Kind == EntryKind::SizeUnknown, Entry.Size);
    }

    // The line of the subfolder whose prefix Path holds; Failed as for AppendFolderLine.
    [[gnu::noinline]] void WriteFolderLine(std::string_view Name, int Failed) {
        AppendFolderLine(Listing, Path, HasCapitalLetter(Name), Failed);
    }

    // The serial walk's own steps, in its order, for a subfolder that no worker opened: the folder
    // to list, or null, with Failed set when it was to be entered and could not be opened.
    [[gnu::noinline]] AheadFolder* EnterAsTheSerialWalk(AheadFolder* Folder, const Chunk& From,
                                                        const ChunkEntry& Entry,
                                                        std::uint32_t Index, int& Failed) {
        if (Entry.ViaLink) {
            const int ParentFd = FolderFd(Folder);
            if (ParentFd < 0) {
                Failed = errno;
                return nullptr;
            }
            if (!Bounds.LeadsOutOfTheSite(ParentFd, From.Name(Entry), Entry.Target))
                return nullptr;
        }
        if (Path.size() >= PATH_MAX) {
            Failed = ENAMETOOLONG;
            return nullptr;
        }
        const int ParentFd = FolderFd(Folder);
        if (ParentFd < 0) {
            Failed = errno;
            return nullptr;
        }
        const int SubFd = OpenAsTheSerialWalk(
            [&] { return ::openat(ParentFd, From.Name(Entry), DirectoryFlags); });
        if (SubFd < 0) {
            Failed = errno;
            return nullptr;
        }
        std::vector<std::uint32_t> Key = Folder->Key;
        Key.push_back(Index);
        return Enter(Folder, SubFd, Folder->Outside || Entry.ViaLink, std::move(Key),
                     From.Name(Entry));
    }

    // Where the serial walk opens a folder: when descriptors run out, the spare stand-ins and then
    // the folders opened ahead go first, and the open is tried once more. It is tried again even
    // when nothing was open ahead by then: a worker may have closed the folder it was opening just
    // after this open failed, and the serial walk would not have failed here.
    template <typename OpenFn> int OpenAsTheSerialWalk(const OpenFn& Open) {
        int Fd = Open();
        if (Fd < 0 && (errno == EMFILE || errno == ENFILE) && !SpareFds.empty()) {
            CloseSpares();
            Fd = Open();
        }
        if (Fd < 0 && (errno == EMFILE || errno == ENFILE)) {
            GiveUpFoldersAhead();
            Fd = Open();
        }
        return Fd;
    }

    // A stand-in the caller no longer needs is kept for the next folder it reaches instead of
    // closed: copying and closing one for every folder took some 15% of the caller's samples at 15
    // jobs, much of it on the descriptor table's lock, which the workers' opens and closes share.
    // The spares count as held ahead: they go first when descriptors run out.
    int TakeStandIn() {
        if (!SpareFds.empty()) {
            const int Fd = SpareFds.back();
            SpareFds.pop_back();
            return Fd;
        }
        return OpenAsTheSerialWalk([this] { return ::fcntl(TopFd, F_DUPFD_CLOEXEC, 0); });
    }

    // Folder's stand-in, if it holds one, goes back among the spares.
    void GiveBackStandIn(AheadFolder* Folder) {
        if (!Folder->StandIn)
            return;
        Folder->StandIn = false;
        if (SpareFds.size() < MaxSpares)
            SpareFds.push_back(Folder->Fd);
        else
            ::close(Folder->Fd);
        Folder->Fd = -1;
    }

    void CloseSpares() noexcept {
        for (const int Fd : SpareFds)
            ::close(Fd);
        SpareFds.clear();
    }

    // The descriptor of Folder, which the caller has reached, for the serial walk's steps in it, or
    // -1 with errno set. One read to its end ahead holds a stand-in: the folder is opened again in
    // its place, once, as it was (the same folder, by its path from the site).
    int FolderFd(AheadFolder* Folder) {
        if (!Folder->StandIn)
            return Folder->Fd;
        GiveBackStandIn(Folder);
        const int Fd =
            OpenAsTheSerialWalk([&] { return OpenBeneathTop(Folder->RelativePath.c_str()); });
        if (Fd < 0)
            return -1;
        struct stat Info {};
        if (::fstat(Fd, &Info) != 0 || !(FolderId::Of(Info) == Folder->Id)) {
            ::close(Fd);
            errno = ENOENT; // changed since it was read: what it held is gone, nothing is entered
            return -1;
        }
        Folder->Fd = Fd;
        return Fd;
    }

    // Opens the folder at RelativePath below the site's folder, following no link on the way.
    int OpenBeneathTop(const char* RelativePath) const {
        open_how How{};
        How.flags = DirectoryFlags;
        How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        return static_cast<int>(::syscall(SYS_openat2, TopFd, RelativePath, &How, sizeof How));
    }

    // Whether the folder a worker named ahead is open and can be listed as it is; one given up or
    // never opened is dropped. Failed is set when descriptors ran out for it.
    [[gnu::noinline]] bool Reach(AheadFolder* Folder, int& Failed) {
        if (ReadAndClosedAhead(Folder)) {
            Folder->Ahead = false;
        } else {
            auto Held = Take();
            if (Folder->Opening) {
                while (Folder->Opening)
                    WaitForChange(Held);
            }
            if (Folder->Cancelled || !Folder->Opened) {
                Openable.erase(Folder);
                InFlight -= EntriesHeld(*Folder);
                Spend(Folder);
                return false;
            }
            Folder->Ahead = false;
            if (Folder->Stream != nullptr) {
                if (OpenAhead-- == MaxAhead && Waiting > 0)
                    WorkReady.notify_one(); // room to open one more
                return true;
            }
        }
        // One read to its end ahead gave its descriptor back. A copy of the site's takes its place
        // while the caller is in it, so that descriptors run out where they do for the serial walk,
        // which holds one for each folder on its path.
        Folder->Fd = TakeStandIn();
        Folder->StandIn = Folder->Fd >= 0;
        if (Folder->Fd < 0) {
            Failed = errno; // where the serial walk's open would have failed
            const auto Held = Take();
            InFlight -= EntriesHeld(*Folder);
            Spend(Folder);
            return false;
        }
        return true;
    }

    // Whether Folder, named ahead, was read to its end in one chunk and closed again, told without
    // the walk's lock: no worker touches a folder once its last chunk is looked up, and only the
    // caller gives folders up.
    static bool ReadAndClosedAhead(const AheadFolder* Folder) {
        const Chunk* const First = Folder->FirstChunk.load(std::memory_order_acquire);
        return First != nullptr && First->Final && First->Done.load(std::memory_order_acquire) &&
               Folder->Stream == nullptr && !Folder->Cancelled;
    }

    // As the serial walk's Enter: takes Fd, the subfolder of Parent at the place Key.
    AheadFolder* Enter(AheadFolder* Parent, int Fd, bool Outside, std::vector<std::uint32_t> Key,
                       const char* Name) {
        struct stat Info {};
        if (::fstat(Fd, &Info) != 0) {
            ::close(Fd);
            return nullptr;
        }
        const FolderId Id = FolderId::Of(Info);
        if (Bounds.IsSiteOrAbove(Id) || std::find(Chain.begin(), Chain.end(), Id) != Chain.end() ||
            (Outside && !EnteredOutside.insert(Id).second)) {
            ::close(Fd);
            return nullptr;
        }
        DIR* const Stream = ::fdopendir(Fd);
        if (Stream == nullptr) {
            ::close(Fd);
            return nullptr;
        }
        AheadFolder* Folder = nullptr;
        {
            const auto Held = Take();
            Folder = Adopt(std::list<AheadFolder>(), std::move(Key), Parent,
                           Parent->RelativePath + '/' + Name, Stream, Id, Path.size());
            Folder->Outside = Outside;
        }
        WorkReady.notify_one();
        return Folder;
    }

    // The caller ran out of descriptors where the serial walk might not have: every folder opened
    // ahead is closed (once no thread works on it) and none is opened ahead any more, so the caller
    // then holds what the serial walk holds.
    void GiveUpFoldersAhead() {
        auto Held = Take();
        NoMoreAhead = true;
        for (AheadFolder& Folder : Folders) {
            if (!Folder.Ahead || Folder.Cancelled)
                continue;
            Folder.Cancelled = true;
            Ready.erase(&Folder);
            Openable.erase(&Folder);
            if (Folder.Busy == 0 && !Folder.Opening)
                CloseAhead(Folder);
        }
        while (OpenAhead > 0)
            WaitForChange(Held);
    }

    void CloseAhead(AheadFolder& Folder) {
        if (Folder.Stream == nullptr)
            return;
        Folder.Close();
        --OpenAhead;
    }

    static std::size_t EntriesHeld(const AheadFolder& Folder) {
        std::size_t Count = 0;
        for (const Chunk* Held = Folder.FirstChunk.load(); Held != nullptr;
             Held = Held->Next.load())
            Count += Held->Entries.size();
        return Count;
    }

    // The next chunk of Folder in order after Written (null: its first), looked up, or null at the
    // folder's end. A chunk looked up ahead is taken without the walk's lock; what the caller is done
    // with waits for its next lock (Settle). Reads the chunk itself when no thread is reading the
    // folder.
    Chunk* NextChunk(AheadFolder* Folder, Chunk* Written) {
        if (Written != nullptr) {
            Settling.Entries += Written->Entries.size();
            const bool Last = Written->Final; // a settled folder goes with its chunks
            if (!Pool)
                CountTowardsWorkers(Written->Entries.size(), Last);
            if (Last) {
                // Nothing works on the folder any more: its descriptor goes now, as the serial
                // walk's does, and the folder with its next lock.
                GiveBackStandIn(Folder);
                Folder->Close();
                Settling.Folders.push_back(Folder);
            }
            if (Settling.Entries >= SettleEntries)
                Take(); // settles, so that the workers see the window emptied
            if (Last)
                return nullptr;
        }
        Chunk* Next = Written != nullptr ? Written->Next.load(std::memory_order_acquire)
                                         : Folder->FirstChunk.load(std::memory_order_acquire);
        if (Next == nullptr || !Next->Done.load(std::memory_order_acquire)) {
            auto Held = Take();
            for (;;) {
                Next = Written != nullptr ? Written->Next.load(std::memory_order_relaxed)
                                          : Folder->FirstChunk.load(std::memory_order_relaxed);
                if (Next != nullptr && Next->Done.load(std::memory_order_relaxed))
                    break;
                if (Next == nullptr && !Folder->Reading) {
                    Ready.erase(Folder);
                    ReadUnit(Folder, Held);
                    continue;
                }
                WaitForChange(Held, [Folder, Written] {
                    const Chunk* const Due =
                        Written != nullptr ? Written->Next.load(std::memory_order_acquire)
                                           : Folder->FirstChunk.load(std::memory_order_acquire);
                    return Due != nullptr && Due->Done.load(std::memory_order_acquire);
                });
            }
        }
        // Written is no one's any more: its successor is published.
        if (Written != nullptr) {
            Written->NextSpent = Settling.Chunks;
            Settling.Chunks = Written;
            ++Settling.Count;
        }
        Folder->Kept = Next;
        return Next;
    }

    // The workers' start, put off: until then the caller reads every chunk and opens every folder
    // itself, as the serial walk does, and a small site is through before threads would pay. They
    // start once the caller has written WorkersAfter entries and the folders named ahead are one
    // for each thread, or promise, at the entries a folder has held so far, as many entries again.
    // Were none to start, it goes on so.
    void CountTowardsWorkers(std::size_t Entries, bool FolderDone) {
        WrittenAlone += Entries;
        FoldersDoneAlone += FolderDone ? 1 : 0;
        if (WrittenAlone >= WorkersAfter &&
            (Openable.size() >= Threads ||
             Openable.size() * WrittenAlone >= WorkersAfter * (FoldersDoneAlone + 1)))
            StartWorkers();
    }
    void StartWorkers() {
        Pool.emplace(Threads);
        for (std::size_t I = 0; I < Pool->ThreadCount(); ++I)
            Pool->Submit([this] { Work(); });
    }

    // Under the lock, the caller's: what it is done with since its last lock.
    void Settle() {
        InFlight -= std::exchange(Settling.Entries, 0);
        // The workers wait for half the window to be written, not for each chunk of it.
        if (Throttled && InFlight <= MaxEntriesInFlight / 2) {
            Throttled = false;
            if (Waiting > 0)
                WorkReady.notify_all();
        }
        if (Settling.Chunks != nullptr) {
            Chunk* Last = Settling.Chunks;
            while (Last->NextSpent != nullptr)
                Last = Last->NextSpent;
            Last->NextSpent = std::exchange(SpentChunks, std::exchange(Settling.Chunks, nullptr));
            CountSpent(std::exchange(Settling.Count, 0));
        }
        for (AheadFolder* Folder : Settling.Folders)
            Spend(Folder);
        Settling.Folders.clear();
    }

    // The workers' side.
    void Work() {
        auto Held = Take();
        for (;;) {
            if (InFlight >= MaxEntriesInFlight)
                Throttled = true;
            ++Waiting;
            WorkReady.wait(Held, [this] {
                return Stopping || SpentCount >= SpentBatch ||
                       (!Throttled && (!Ready.empty() || MayOpenAhead()));
            });
            --Waiting;
            if (Stopping)
                return;
            if (SpentCount >= SpentBatch) {
                Spoils Spent = TakeSpent();
                Held.unlock();
                Spent.Free();
                Retake(Held);
                continue;
            }
            // The earliest unit in the serial order, so that the work stays just ahead of the caller.
            if (MayOpenAhead() &&
                (Ready.empty() || UnitOrder()(*Openable.begin(), *Ready.begin()))) {
                AheadFolder* const Folder = *Openable.begin();
                Openable.erase(Openable.begin());
                if (OpenAheadUnit(Folder, Held))
                    ReadUnit(Folder, Held);
                continue;
            }
            AheadFolder* const Folder = *Ready.begin();
            Ready.erase(Ready.begin());
            ReadUnit(Folder, Held);
        }
    }

    bool MayOpenAhead() const { return !Openable.empty() && OpenAhead < MaxAhead; }

    // Under the lock: Read becomes the folder's next chunk.
    void Publish(AheadFolder* Folder, std::unique_ptr<Chunk> Read, bool End) {
        const std::size_t Count = Read->Entries.size();
        Read->Final = End;
        Chunk* const Published = Read.release();
        if (Folder->Tail != nullptr)
            Folder->Tail->Next.store(Published, std::memory_order_release);
        else
            Folder->FirstChunk.store(Published, std::memory_order_release);
        Folder->Tail = Published;
        Folder->NextIndex += static_cast<std::uint32_t>(Count);
        Folder->Reading = false;
        InFlight += Count;
        if (End) {
            Folder->Eof = true;
        } else if (!Folder->Cancelled && !Stopping) {
            Ready.insert(Folder);
            if (Waiting > 0)
                WorkReady.notify_one();
        }
    }

    // Opens Folder, named ahead, where the serial walk would enter it from the tree alone; Held is
    // locked on entry and on return. False when it is not opened: then the caller takes the serial
    // walk's steps when it gets there.
    bool OpenAheadUnit(AheadFolder* Folder, std::unique_lock<std::mutex>& Held) {
        AheadFolder* const Parent = Folder->Parent;
        Folder->Opening = true;
        ++OpenAhead;
        ++Parent->Busy; // its descriptor stays open meanwhile
        Held.unlock();
        const int Fd = ByPath ? OpenBeneathTop(Folder->RelativePath.c_str())
                              : ::openat(Parent->Fd, Folder->Name, DirectoryFlags);
        struct stat Info {};
        DIR* Stream = nullptr;
        if (Fd >= 0 && ::fstat(Fd, &Info) == 0 && !Bounds.IsSiteOrAbove(FolderId::Of(Info)) &&
            !OnPath(Folder->Parent, FolderId::Of(Info)))
            Stream = ::fdopendir(Fd);
        if (Stream == nullptr && Fd >= 0)
            ::close(Fd);
        Retake(Held);
        Folder->Opening = false;
        if (--Parent->Busy == 0 && Parent->Cancelled)
            CloseAhead(*Parent);
        const bool Kept = Stream != nullptr && !Folder->Cancelled && !NoMoreAhead && !Stopping;
        if (Kept) {
            Folder->Stream = Stream;
            Folder->Fd = ::dirfd(Stream);
            Folder->Id = FolderId::Of(Info);
            Folder->Opened = true;
        } else {
            if (Stream != nullptr)
                ::closedir(Stream);
            Folder->Cancelled = true;
            --OpenAhead;
        }
        TellTheCaller();
        return Kept;
    }

    // Reads the next chunk of Folder (taken out of Ready) and looks it up; Held is locked on entry
    // and on return, and unlocked for the file system's calls.
    void ReadUnit(AheadFolder* Folder, std::unique_lock<std::mutex>& Held) {
        Folder->Reading = true;
        ++Folder->Busy;
        const std::uint32_t First = Folder->NextIndex;
        const bool MaySkip = Skip.AnyIn(Folder->Id);
        // The caller frees only what no worker came to free (when they do not get a processor).
        Spoils Spent = !OnCaller() || SpentCount >= 4 * SpentBatch ? TakeSpent() : Spoils();
        Held.unlock();
        Spent.Free();
        auto Read = std::make_unique<Chunk>();
        Read->Entries.reserve(16); // most folders are small, and a chunk is held until written
        bool End = false;
        while (Read->Entries.size() < ChunkEntries) {
            const dirent* Found = ::readdir(Folder->Stream);
            if (Found == nullptr) {
                End = true; // a failing readdir ends the folder, as in the serial walk
                break;
            }
            ChunkEntry Entry;
            const std::string_view Name = Found->d_name;
            Entry.NameAt = static_cast<std::uint32_t>(Read->Names.size());
            Entry.NameLength = static_cast<std::uint16_t>(Name.size());
            Entry.Type = Found->d_type;
            Entry.Dot = Name == "." || Name == "..";
            Read->Names.append(Name).push_back('\0');
            Read->Entries.push_back(Entry);
        }
        Chunk* const Got = Read.get();
        Got->First = First;
        // A folder that ends here is looked up before it is published, under one lock; in a longer
        // one the next chunk is read by another thread meanwhile.
        if (!End) {
            Retake(Held);
            Publish(Folder, std::move(Read), End);
            Held.unlock();
        }

        std::list<AheadFolder> Named;
        const bool MayOpen = !Folder->Outside;
        for (std::uint32_t I = 0; I < Got->Entries.size(); ++I) {
            ChunkEntry& Entry = Got->Entries[I];
            if (Entry.Dot)
                continue;
            if (MaySkip && Skip.Holds(Folder->Id, Got->Name(Entry))) {
                Entry.Kind = EntryKind::Gone; // left out, as one that vanished is
                continue;
            }
            LookUp(Folder->Fd, Got->Name(Entry), Entry);
            // A real subfolder of a folder inside the site; the rest is the caller's to decide.
            const std::size_t SubfolderLength = Folder->PrefixLength + Entry.NameLength + 1;
            if (MayOpen && Entry.Kind == EntryKind::Folder && !Entry.ViaLink &&
                SubfolderLength < PATH_MAX) {
                std::vector<std::uint32_t> Key = Folder->Key;
                Key.push_back(First + I);
                Named.emplace_back(std::move(Key), Folder, Got->Name(Entry), SubfolderLength);
                Entry.Opened = &Named.back();
            }
        }

        Retake(Held);
        if (End)
            Publish(Folder, std::move(Read), End);
        --Folder->Busy;
        if (!Named.empty()) {
            if (Folder->Cancelled || NoMoreAhead || Stopping) {
                for (ChunkEntry& Entry : Got->Entries)
                    Entry.Opened = nullptr; // given up before anyone saw them
            } else {
                for (auto It = Named.begin(); It != Named.end(); ++It) {
                    It->Self = It;
                    Openable.insert(&*It);
                }
                const std::size_t Units = Named.size();
                Folders.splice(Folders.end(), Named); // iterators stay valid, now into Folders
                for (std::size_t I = 0; I < Units && I < static_cast<std::size_t>(Waiting); ++I)
                    WorkReady.notify_one();
            }
        }
        if (Folder->Busy == 0 && (Folder->Cancelled || (ByPath && Folder->Eof && Folder->Ahead)))
            CloseAhead(*Folder); // read to its end ahead of the caller: its descriptor goes back
        // The last touch of the chunk and of its folder: the caller may take both from here on.
        Got->Done.store(true, std::memory_order_release);
        TellTheCaller();
    }

    // The caller's wait for a worker's change. A worker is usually in the middle of what the caller
    // waits for, so where the workers leave a processor free the caller first watches Done (which it
    // can tell without the lock) for a while, the lock released, before it sleeps: at 2 and 4 jobs
    // it caught up with them thousands of times a run. Where they do not, spinning took a processor
    // from them.
    template <typename DoneFn>
    void WaitForChange(std::unique_lock<std::mutex>& Held, const DoneFn& Done) {
        if (CallerSpins > 0) {
            Held.unlock();
            for (int Spin = 0; Spin < CallerSpins && !Done(); ++Spin)
                Pause();
            Retake(Held);
            if (Done())
                return;
        }
        WaitForChange(Held);
    }
    void WaitForChange(std::unique_lock<std::mutex>& Held) {
        CallerWaits = true;
        Changed.wait(Held);
        CallerWaits = false;
    }

    // Under the lock, a worker's: a chunk is looked up, or a folder opened ahead or closed.
    void TellTheCaller() {
        if (CallerWaits)
            Changed.notify_one();
    }

    // What the caller is done with: chunks and folders that workers made. Freeing them on the caller
    // took the lock of the allocating thread's malloc arena, and the caller slept on it; a worker
    // frees them instead, while it reads. Under the lock.
    struct Spoils {
        Chunk* Chunks = nullptr;
        std::list<AheadFolder> Folders;

        Spoils() = default;
        Spoils(Spoils&& Other) noexcept
            : Chunks(std::exchange(Other.Chunks, nullptr)), Folders(std::move(Other.Folders)) {}
        Spoils& operator=(Spoils&&) = delete;
        ~Spoils() { Free(); }

        void Free() noexcept {
            while (Chunks != nullptr)
                delete std::exchange(Chunks, Chunks->NextSpent);
            Folders.clear();
        }
    };

    void Spend(AheadFolder* Folder) {
        Folder->Close();
        SpentFolders.splice(SpentFolders.end(), Folders, Folder->Self);
        CountSpent();
    }

    // Idle workers are woken for a batch, so that what waits to be freed stays bounded.
    void CountSpent(std::size_t Count = 1) {
        const bool Reached = SpentCount < SpentBatch && SpentCount + Count >= SpentBatch;
        SpentCount += Count;
        if (Reached && Waiting > 0)
            WorkReady.notify_one();
    }

    Spoils TakeSpent() {
        Spoils Taken;
        Taken.Chunks = std::exchange(SpentChunks, nullptr);
        Taken.Folders.splice(Taken.Folders.end(), SpentFolders);
        SpentCount = 0;
        return Taken;
    }

    bool OnCaller() const { return std::this_thread::get_id() == Caller; }

    // The walk's lock is held for well under a microsecond at a time: spinning on it a little costs
    // far less than sleeping on it and being woken, which the caller would pay for every folder.
    // Every worker waits on the caller, so the caller goes first: while it wants the lock the workers
    // keep off it. Measured at 15 jobs, the caller had slept behind the workers on it for a quarter
    // of the run.
    std::unique_lock<std::mutex> Take() {
        std::unique_lock Held(Lock, std::defer_lock);
        Retake(Held);
        return Held;
    }
    void Retake(std::unique_lock<std::mutex>& Held) {
        const bool First = OnCaller();
        if (First)
            CallerWants.store(true, std::memory_order_relaxed);
        for (int Spin = 0; Spin < (First ? 2000 : 200); ++Spin) {
            if ((First || !CallerWants.load(std::memory_order_relaxed)) && Held.try_lock())
                break;
            Pause();
        }
        if (!Held.owns_lock())
            Held.lock();
        if (First) {
            CallerWants.store(false, std::memory_order_relaxed);
            Settle();
        }
    }
    static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    static bool OnPath(const AheadFolder* Folder, const FolderId& Id) {
        for (; Folder != nullptr; Folder = Folder->Parent)
            if (Folder->Id == Id)
                return true;
        return false;
    }

    // Under the lock.
    AheadFolder* Adopt(std::list<AheadFolder> Spare, std::vector<std::uint32_t> Key,
                       AheadFolder* Parent, std::string RelativePath, DIR* Stream, FolderId Id,
                       std::size_t PrefixLength) {
        Spare.emplace_back(std::move(Key), Parent, std::move(RelativePath), Stream, Id,
                           PrefixLength);
        Folders.splice(Folders.end(), Spare);
        AheadFolder* const Folder = &Folders.back();
        Folder->Self = std::prev(Folders.end());
        Ready.insert(Folder);
        return Folder;
    }

    static void LookUp(int FolderFd, const char* Name, ChunkEntry& Entry) {
        struct stat Info {};
        Entry.ViaLink = false;
        if (Entry.Type == DT_DIR) {
            Entry.Kind = EntryKind::Folder;
            return;
        }
        if (Entry.Type != DT_LNK) {
            if (::fstatat(FolderFd, Name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
                Entry.Kind = UnreadableKind();
                return;
            }
            if (!S_ISLNK(Info.st_mode)) {
                KindOf(Info, Entry);
                return;
            }
        }
        if (::fstatat(FolderFd, Name, &Info, 0) == 0) {
            Entry.ViaLink = S_ISDIR(Info.st_mode);
            Entry.Target = FolderId::Of(Info);
            KindOf(Info, Entry);
            return;
        }
        if (::fstatat(FolderFd, Name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
            Entry.Kind = UnreadableKind();
            return;
        }
        KindOf(Info, Entry);
    }

    static EntryKind UnreadableKind() noexcept {
        return errno == ENOENT ? EntryKind::Gone : EntryKind::SizeUnknown;
    }

    static void KindOf(const struct stat& Found, ChunkEntry& Entry) {
        if (S_ISDIR(Found.st_mode)) {
            Entry.Kind = EntryKind::Folder;
            return;
        }
        Entry.Kind = EntryKind::File;
        Entry.Size = static_cast<std::int64_t>(Found.st_size);
    }

    ReportView& Listing;
    const ProcessEventsFn& ProcessPendingEvents;
    const bool MustOpen;
    const SkipList Skip; // read by the workers too
    std::size_t MaxAhead = 0;
    int TopFd = -1;      // the site's folder, open all through the walk
    bool ByPath = false; // folders are opened ahead by their path from it
    // The caller's own, as in the serial walk.
    std::string Path;
    std::vector<FolderId> Chain;
    std::unordered_set<FolderId, FolderIdHash> EnteredOutside;
    std::vector<int> SpareFds; // stand-ins not in use
    std::size_t MaxSpares = 0;
    // Set before the workers start, read by them after; LeadsOutOfTheSite is the caller's alone.
    SiteBounds Bounds;
    // Under Lock.
    std::mutex Lock;
    std::condition_variable Changed;   // a chunk is looked up, or a folder opened ahead is closed
    std::condition_variable WorkReady; // a unit to read, or room for one
    std::list<AheadFolder> Folders;    // every folder open for the walk, and those given up
    std::set<AheadFolder*, UnitOrder> Ready;    // folders whose next chunk nobody reads yet
    std::set<AheadFolder*, UnitOrder> Openable; // folders named ahead that nobody opens yet
    std::size_t InFlight = 0;                   // entries read and not yet written
    Chunk* SpentChunks = nullptr;               // written, for a worker to free
    std::list<AheadFolder> SpentFolders;        // listed, for a worker to free
    std::size_t SpentCount = 0;
    // The caller's own: written since its last lock.
    struct {
        std::size_t Entries = 0;
        Chunk* Chunks = nullptr;
        std::size_t Count = 0;
        std::vector<AheadFolder*> Folders;
    } Settling;
    std::size_t OpenAhead = 0; // folders opened (or being opened) ahead, not yet reached or closed
    bool NoMoreAhead = false;
    bool Throttled = false; // the window is full: no worker reads until half of it is written
    bool Stopping = false;
    bool CallerWaits = false;
    int CallerSpins = 0;
    const std::thread::id Caller = std::this_thread::get_id();
    std::atomic<bool> CallerWants{false}; // the caller is taking Lock: the workers keep off it
    int Waiting = 0;                      // idle workers
    const unsigned Threads;
    const std::size_t WorkersAfter; // entries the caller writes alone before the workers start
    std::size_t WrittenAlone = 0;   // by the caller, before the workers started
    std::size_t FoldersDoneAlone = 0;
    std::optional<WorkerPool> Pool; // last: its threads go first
};

} // namespace

void ListAllFiles(const std::string& DirectoryText, ReportView& Listing,
                  const ProcessEventsFn& ProcessPendingEvents, unsigned Jobs,
                  const ListingOptions& Options) {
    // An empty text would otherwise list "/"; a NUL byte would cut the text to another folder.
    if (DirectoryText.empty())
        return;
    const std::string Prefix = DirectoryText.back() == '/' ? DirectoryText : DirectoryText + '/';
    if (DirectoryText.find('\0') != std::string::npos) {
        if (Options.TopMustOpen)
            RaiseIoError(ENOENT, Prefix); // it names no folder
        return;
    }
    if (Jobs > 1) {
        ParallelWalker Walk(Listing, ProcessPendingEvents, Jobs, Options);
        if (Walk.HasWorkers()) {
            Walk.ListTop(Prefix);
            return;
        }
    }
    Walker Walk(Listing, ProcessPendingEvents, Options);
    Walk.ListTop(Prefix);
}

} // namespace tamrisk
