#include "listing/ParallelWalker.h"

#include "listing/CallerFirstLock.h"
#include "listing/DescriptorBudget.h"
#include "listing/EnteringRule.h"
#include "listing/EntryLookup.h"
#include "listing/FolderStream.h"
#include "listing/ListedLine.h"
#include "listing/SkipList.h"
#include "listing/WalkUnits.h"
#include "rtl/UniqueFd.h"
#include "rtl/WorkerPool.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tamrisk {

namespace {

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
// hands over at its next lock. When it does need the lock it goes first (CallerFirstLock). At 15
// jobs it had spent most of its waits queued on the lock behind the workers, or on their malloc
// arenas' locks.
constexpr std::size_t MaxEntriesInFlight = 16384; // read but not yet written: the window's memory
// Written entries for which the caller takes the lock to hand them over.
constexpr std::size_t HandOverEntries = MaxEntriesInFlight / 8;
constexpr std::size_t FreeBatch = 1024; // chunks and folders the caller is done with, at most
// Where the workers leave a processor free, how often the caller looks for the change it waits for
// before it sleeps on it (see WaitForChange).
constexpr int CallerWatchSpins = 1000;

class ParallelWalker {
public:
    // Starts the workers, as many of Jobs as can be started, they wait for the top folder; or,
    // with Options.WorkersAfter, later (see CountTowardsWorkers).
    ParallelWalker(ReportView& View, const ProcessEventsFn& Events, unsigned Jobs,
                   const ListingOptions& Options)
        : Listing(View), ProcessPendingEvents(Events), MustOpen(Options.TopMustOpen),
          Skip(Options.Skip), Budget(Jobs, DescriptorBudget::ProcessLimit()),
          WatchSpins(Jobs < WorkerPool::ProcessorCount() ? CallerWatchSpins : 0), Threads(Jobs),
          WorkersAfter(Options.WorkersAfter) {
        if (WorkersAfter == 0)
            StartWorkers();
    }

    // An error leaves through here: the workers stop before any folder is closed under them.
    ~ParallelWalker() {
        {
            const auto Held = LockWalk();
            Stopping = true;
            Ready.clear();
            Openable.clear();
        }
        WorkReady.notify_all();
        Pool.reset();
        Folders.clear();
        TakeToFree().Free();
        Budget.CloseSpares();
    }

    ParallelWalker(const ParallelWalker&) = delete;
    ParallelWalker& operator=(const ParallelWalker&) = delete;

    // Whether any worker started, or may start later: without one the serial walk does the work.
    bool HasWorkers() const noexcept { return !Pool || Pool->ThreadCount() > 0; }

    void ListTop(const std::string& Prefix) {
        Path.reserve(PATH_MAX + NAME_MAX + 128);
        Path.assign(Prefix);
        // What the workers read (the rule's bounds) is set before the top is theirs to read, under
        // the walk's lock.
        FolderId Id{};
        FolderStream Stream = Rule.OpenSite(Path, MustOpen, Id);
        if (!Stream)
            return;
        TopFd = Stream.Fd();
        // Folders opened ahead by their path from the site, no link followed on the way, need not
        // keep their descriptors once read, so that they do not hold back the folders before them.
        ByPath = static_cast<bool>(UniqueFd(OpenBeneathTop(".")));
        AheadFolder* Top = nullptr;
        {
            const auto Held = LockWalk();
            Top = Adopt(std::list<AheadFolder>(), {}, nullptr, ".", std::move(Stream), Id,
                        Path.size());
        }
        WorkReady.notify_one();
        ListFolder(Top);
    }

private:
    // The caller's side: the lines of Folder (already reached) and everything below it.
    void ListFolder(AheadFolder* Folder) {
        Rule.Enter(Folder->Id);
        const std::size_t PrefixLength = Path.size();
        for (Chunk* Next = NextChunk(Folder, nullptr); Next != nullptr;
             Next = NextChunk(Folder, Next)) {
            for (std::uint32_t I = 0; I < Next->Entries.size(); ++I) {
                ProcessPendingEvents();
                const ChunkEntry& Entry = Next->Entries[I];
                if (Entry.Dot || Entry.Found.Kind == EntryKind::Gone)
                    continue;
                ListEntry(Folder, *Next, Entry, Next->First + I, PrefixLength);
            }
        }
        Rule.Leave(); // Folder is gone
    }

    // Each level of the tree costs one frame of this and of ListFolder, and a path of PATH_MAX bytes
    // holds some two thousand levels: the rest of the work is in functions of its own, off the
    // recursion's frames.
    void ListEntry(AheadFolder* Folder, const Chunk& From, const ChunkEntry& Entry,
                   std::uint32_t Index, std::size_t PrefixLength) {
        const std::string_view Name(From.Name(Entry), Entry.NameLength);
        if (Entry.Found.Kind != EntryKind::Folder) {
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
        AppendFileLine(Listing, Path, Name, Entry.Found.Kind == EntryKind::SizeUnknown,
                       Entry.Found.Size);
    }

    // The line of the subfolder whose prefix Path holds; Failed as for AppendFolderLine.
    [[gnu::noinline]] void WriteFolderLine(std::string_view Name, int Failed) {
        AppendFolderLine(Listing, Path, Name, Failed);
    }

    // The serial walk's own steps, in its order, for a subfolder that no worker opened: the folder
    // to list, or null, with Failed set when it was to be entered and could not be opened.
    [[gnu::noinline]] AheadFolder* EnterAsTheSerialWalk(AheadFolder* Folder, const Chunk& From,
                                                        const ChunkEntry& Entry,
                                                        std::uint32_t Index, int& Failed) {
        if (Entry.Found.ViaLink) {
            const int ParentFd = FolderFd(Folder);
            if (ParentFd < 0) {
                Failed = errno;
                return nullptr;
            }
            if (!Rule.FollowsLink(ParentFd, From.Name(Entry), Entry.Found.Target))
                return nullptr;
        }
        if (EnteringRule::PrefixTooLong(Path.size())) {
            Failed = ENAMETOOLONG;
            return nullptr;
        }
        const int ParentFd = FolderFd(Folder);
        if (ParentFd < 0) {
            Failed = errno;
            return nullptr;
        }
        UniqueFd SubFd = OpenAsTheSerialWalk(
            [&] { return ::openat(ParentFd, From.Name(Entry), FolderOpenFlags); });
        if (!SubFd) {
            Failed = errno;
            return nullptr;
        }
        std::vector<std::uint32_t> Key = Folder->Key;
        Key.push_back(Index);
        return Enter(Folder, std::move(SubFd), Folder->Outside || Entry.Found.ViaLink,
                     std::move(Key), From.Name(Entry));
    }

    // Where the serial walk opens a folder (see DescriptorBudget).
    template <typename OpenFn> UniqueFd OpenAsTheSerialWalk(const OpenFn& Open) {
        return Budget.OpenAsTheSerialWalk(Open, [this] { GiveUpFoldersAhead(); });
    }

    // A spare, or a new copy of the site's descriptor. The spares count as held ahead: they go first
    // when descriptors run out.
    UniqueFd TakeStandIn() {
        if (UniqueFd Spare = Budget.TakeSpare())
            return Spare;
        return OpenAsTheSerialWalk([this] { return ::fcntl(TopFd, F_DUPFD_CLOEXEC, 0); });
    }

    // Folder's stand-in, if it holds one, goes back among the spares.
    void GiveBackStandIn(AheadFolder* Folder) {
        if (!Folder->StandIn)
            return;
        Folder->StandIn = false;
        Budget.GiveBackSpare(std::move(Folder->Reopened));
    }

    // The descriptor of Folder, which the caller has reached, for the serial walk's steps in it, or
    // -1 with errno set. One read to its end ahead holds a stand-in: the folder is opened again in
    // its place, once, as it was (the same folder, by its path from the site).
    int FolderFd(AheadFolder* Folder) {
        if (!Folder->StandIn)
            return Folder->Fd();
        GiveBackStandIn(Folder);
        UniqueFd Fd =
            OpenAsTheSerialWalk([&] { return OpenBeneathTop(Folder->RelativePath.c_str()); });
        if (!Fd)
            return -1;
        struct stat Info {};
        if (::fstat(Fd.Get(), &Info) != 0 || !(FolderId::Of(Info) == Folder->Id)) {
            errno = ENOENT; // changed since it was read: what it held is gone, nothing is entered
            return -1;
        }
        Folder->Reopened = std::move(Fd);
        return Folder->Reopened.Get();
    }

    // Opens the folder at RelativePath below the site's folder, following no link on the way.
    int OpenBeneathTop(const char* RelativePath) const {
        open_how How{};
        How.flags = FolderOpenFlags;
        How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        return static_cast<int>(::syscall(SYS_openat2, TopFd, RelativePath, &How, sizeof How));
    }

    // Whether the folder a worker named ahead is open and can be listed as it is; one given up or
    // never opened is dropped. Failed is set when descriptors ran out for it.
    [[gnu::noinline]] bool Reach(AheadFolder* Folder, int& Failed) {
        if (ReadAndClosedAhead(Folder)) {
            Folder->Ahead = false;
        } else {
            auto Held = LockWalk();
            if (Folder->Opening) {
                while (Folder->Opening)
                    WaitForChange(Held);
            }
            if (Folder->Cancelled || !Folder->Opened) {
                Openable.erase(Folder);
                InFlight -= EntriesHeld(*Folder);
                FreeLater(Folder);
                return false;
            }
            Folder->Ahead = false;
            if (Folder->Stream) {
                if (Budget.CountReleasedAhead() && Waiting > 0)
                    WorkReady.notify_one(); // room to open one more
                return true;
            }
        }
        // One read to its end ahead gave its descriptor back. A copy of the site's takes its place
        // while the caller is in it, so that descriptors run out where they do for the serial walk,
        // which holds one for each folder on its path.
        Folder->Reopened = TakeStandIn();
        Folder->StandIn = static_cast<bool>(Folder->Reopened);
        if (!Folder->StandIn) {
            Failed = errno; // where the serial walk's open would have failed
            const auto Held = LockWalk();
            InFlight -= EntriesHeld(*Folder);
            FreeLater(Folder);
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
               !Folder->Stream && !Folder->Cancelled;
    }

    // As the serial walk's Enter: takes Fd, the subfolder of Parent at the place Key.
    AheadFolder* Enter(AheadFolder* Parent, UniqueFd Fd, bool Outside,
                       std::vector<std::uint32_t> Key, const char* Name) {
        struct stat Info {};
        if (::fstat(Fd.Get(), &Info) != 0)
            return nullptr;
        const FolderId Id = FolderId::Of(Info);
        if (!Rule.MayEnter(Id, Outside))
            return nullptr;
        FolderStream Stream(Fd);
        if (!Stream)
            return nullptr;
        AheadFolder* Folder = nullptr;
        {
            const auto Held = LockWalk();
            Folder = Adopt(std::list<AheadFolder>(), std::move(Key), Parent,
                           Parent->RelativePath + '/' + Name, std::move(Stream), Id, Path.size());
            Folder->Outside = Outside;
        }
        WorkReady.notify_one();
        return Folder;
    }

    // The caller ran out of descriptors where the serial walk might not have: every folder opened
    // ahead is closed (once no thread works on it) and none is opened ahead any more, so the caller
    // then holds what the serial walk holds.
    void GiveUpFoldersAhead() {
        auto Held = LockWalk();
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
        while (Budget.AnyOpenAhead())
            WaitForChange(Held);
    }

    void CloseAhead(AheadFolder& Folder) {
        if (!Folder.Stream)
            return;
        Folder.Close();
        Budget.CountReleasedAhead();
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
    // with waits for its next lock (HandOverWritten). Reads the chunk itself when no thread is reading the
    // folder.
    Chunk* NextChunk(AheadFolder* Folder, Chunk* Written) {
        if (Written != nullptr) {
            SinceLock.Entries += Written->Entries.size();
            const bool Last = Written->Final; // a folder handed over goes with its chunks
            if (!Pool)
                CountTowardsWorkers(Written->Entries.size(), Last);
            if (Last) {
                // Nothing works on the folder any more: its descriptor goes now, as the serial
                // walk's does, and the folder with its next lock.
                GiveBackStandIn(Folder);
                Folder->Close();
                SinceLock.Folders.push_back(Folder);
            }
            if (SinceLock.Entries >= HandOverEntries)
                LockWalk(); // hands over, so that the workers see the window emptied
            if (Last)
                return nullptr;
        }
        Chunk* Next = Written != nullptr ? Written->Next.load(std::memory_order_acquire)
                                         : Folder->FirstChunk.load(std::memory_order_acquire);
        if (Next == nullptr || !Next->Done.load(std::memory_order_acquire)) {
            auto Held = LockWalk();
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
            Written->NextToFree = SinceLock.Chunks;
            SinceLock.Chunks = Written;
            ++SinceLock.Count;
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
    void HandOverWritten() {
        InFlight -= std::exchange(SinceLock.Entries, 0);
        // The workers wait for half the window to be written, not for each chunk of it.
        if (Throttled && InFlight <= MaxEntriesInFlight / 2) {
            Throttled = false;
            if (Waiting > 0)
                WorkReady.notify_all();
        }
        if (SinceLock.Chunks != nullptr) {
            Chunk* Last = SinceLock.Chunks;
            while (Last->NextToFree != nullptr)
                Last = Last->NextToFree;
            Last->NextToFree =
                std::exchange(ChunksToFree, std::exchange(SinceLock.Chunks, nullptr));
            CountToFree(std::exchange(SinceLock.Count, 0));
        }
        for (AheadFolder* Folder : SinceLock.Folders)
            FreeLater(Folder);
        SinceLock.Folders.clear();
    }

    // The workers' side.
    void Work() {
        auto Held = LockWalk();
        for (;;) {
            if (InFlight >= MaxEntriesInFlight)
                Throttled = true;
            ++Waiting;
            WorkReady.wait(Held, [this] {
                return Stopping || CountedToFree >= FreeBatch ||
                       (!Throttled && (!Ready.empty() || MayOpenAhead()));
            });
            --Waiting;
            if (Stopping)
                return;
            if (CountedToFree >= FreeBatch) {
                ToFree Spent = TakeToFree();
                Held.unlock();
                Spent.Free();
                RelockWalk(Held);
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

    bool MayOpenAhead() const { return !Openable.empty() && Budget.HasRoomAhead(); }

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
        Budget.CountOpenedAhead();
        ++Parent->Busy; // its descriptor stays open meanwhile
        Held.unlock();
        UniqueFd Fd(ByPath ? OpenBeneathTop(Folder->RelativePath.c_str())
                           : ::openat(Parent->Fd(), Folder->Name, FolderOpenFlags));
        struct stat Info {};
        FolderStream Stream;
        if (Fd && ::fstat(Fd.Get(), &Info) == 0 &&
            Rule.MayEnterByTheTree(FolderId::Of(Info),
                                   [Parent](const FolderId& Id) { return OnPath(Parent, Id); }))
            Stream = FolderStream(Fd);
        Fd.Reset();
        RelockWalk(Held);
        Folder->Opening = false;
        if (--Parent->Busy == 0 && Parent->Cancelled)
            CloseAhead(*Parent);
        const bool Kept = Stream && !Folder->Cancelled && !NoMoreAhead && !Stopping;
        if (Kept) {
            Folder->Stream = std::move(Stream);
            Folder->Id = FolderId::Of(Info);
            Folder->Opened = true;
        } else {
            Stream.Close();
            Folder->Cancelled = true;
            Budget.CountReleasedAhead();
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
        ToFree Spent = !OnCaller() || CountedToFree >= 4 * FreeBatch ? TakeToFree() : ToFree();
        Held.unlock();
        Spent.Free();
        const int FolderFd = Folder->Fd();
        auto Read = std::make_unique<Chunk>();
        Read->Entries.reserve(16); // most folders are small, and a chunk is held until written
        bool End = false;
        while (Read->Entries.size() < ChunkEntries) {
            const dirent* Found = ::readdir(Folder->Stream.Get());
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
            RelockWalk(Held);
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
                Entry.Found.Kind = EntryKind::Gone; // left out, as one that vanished is
                continue;
            }
            LookUpEntry(FolderFd, Got->Name(Entry), Entry.Type, Entry.Found);
            // A real subfolder of a folder inside the site; the rest is the caller's to decide.
            const std::size_t SubfolderLength = Folder->PrefixLength + Entry.NameLength + 1;
            if (MayOpen && Entry.Found.Kind == EntryKind::Folder && !Entry.Found.ViaLink &&
                !EnteringRule::PrefixTooLong(SubfolderLength)) {
                std::vector<std::uint32_t> Key = Folder->Key;
                Key.push_back(First + I);
                Named.emplace_back(std::move(Key), Folder, Got->Name(Entry), SubfolderLength);
                Entry.Opened = &Named.back();
            }
        }

        RelockWalk(Held);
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
        if (WatchSpins > 0) {
            Held.unlock();
            for (int Spin = 0; Spin < WatchSpins && !Done(); ++Spin)
                SpinPause();
            RelockWalk(Held);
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
    struct ToFree {
        Chunk* Chunks = nullptr;
        std::list<AheadFolder> Folders;

        ToFree() = default;
        ToFree(ToFree&& Other) noexcept
            : Chunks(std::exchange(Other.Chunks, nullptr)), Folders(std::move(Other.Folders)) {}
        ToFree& operator=(ToFree&&) = delete;
        ~ToFree() { Free(); }

        void Free() noexcept {
            while (Chunks != nullptr)
                delete std::exchange(Chunks, Chunks->NextToFree);
            Folders.clear();
        }
    };

    // Folder is listed or given up: closed now, freed by a worker.
    void FreeLater(AheadFolder* Folder) {
        Folder->Close();
        FoldersToFree.splice(FoldersToFree.end(), Folders, Folder->Self);
        CountToFree();
    }

    // Idle workers are woken for a batch, so that what waits to be freed stays bounded.
    void CountToFree(std::size_t Count = 1) {
        const bool Reached = CountedToFree < FreeBatch && CountedToFree + Count >= FreeBatch;
        CountedToFree += Count;
        if (Reached && Waiting > 0)
            WorkReady.notify_one();
    }

    ToFree TakeToFree() {
        ToFree Taken;
        Taken.Chunks = std::exchange(ChunksToFree, nullptr);
        Taken.Folders.splice(Taken.Folders.end(), FoldersToFree);
        CountedToFree = 0;
        return Taken;
    }

    bool OnCaller() const { return WalkLock.OnCaller(); }

    // The walk's lock, the caller first (see CallerFirstLock): it is held for well under a
    // microsecond at a time, and every worker waits on the caller. When the caller takes it, it hands
    // over what it wrote since.
    std::unique_lock<std::mutex> LockWalk() {
        auto Held = WalkLock.Unlocked();
        RelockWalk(Held);
        return Held;
    }
    void RelockWalk(std::unique_lock<std::mutex>& Held) {
        if (WalkLock.Lock(Held))
            HandOverWritten();
    }

    static bool OnPath(const AheadFolder* Folder, const FolderId& Id) {
        for (; Folder != nullptr; Folder = Folder->Parent)
            if (Folder->Id == Id)
                return true;
        return false;
    }

    // Under the lock.
    AheadFolder* Adopt(std::list<AheadFolder> Spare, std::vector<std::uint32_t> Key,
                       AheadFolder* Parent, std::string RelativePath, FolderStream Stream,
                       FolderId Id, std::size_t PrefixLength) {
        Spare.emplace_back(std::move(Key), Parent, std::move(RelativePath), std::move(Stream), Id,
                           PrefixLength);
        Folders.splice(Folders.end(), Spare);
        AheadFolder* const Folder = &Folders.back();
        Folder->Self = std::prev(Folders.end());
        Ready.insert(Folder);
        return Folder;
    }

    ReportView& Listing;
    const ProcessEventsFn& ProcessPendingEvents;
    const bool MustOpen;
    const SkipList Skip; // read by the workers too
    // Its folders opened ahead under the walk's lock, its spares the caller's.
    DescriptorBudget Budget;
    const int WatchSpins;
    int TopFd = -1; // the site's folder (its stream the top folder's), open all through the walk
    bool ByPath = false; // folders are opened ahead by their path from it
    // The caller's own, as in the serial walk.
    std::string Path;
    // Its bounds are set before the workers start, and read by them after (MayEnterByTheTree); the
    // rest is the caller's alone.
    EnteringRule Rule;
    // Under WalkLock.
    CallerFirstLock<> WalkLock;
    std::condition_variable Changed;   // a chunk is looked up, or a folder opened ahead is closed
    std::condition_variable WorkReady; // a unit to read, or room for one
    std::list<AheadFolder> Folders;    // every folder open for the walk, and those given up
    std::set<AheadFolder*, UnitOrder> Ready;    // folders whose next chunk nobody reads yet
    std::set<AheadFolder*, UnitOrder> Openable; // folders named ahead that nobody opens yet
    std::size_t InFlight = 0;                   // entries read and not yet written
    Chunk* ChunksToFree = nullptr;              // written, for a worker to free
    std::list<AheadFolder> FoldersToFree;       // listed, for a worker to free
    std::size_t CountedToFree = 0;
    // The caller's own: written since its last lock.
    struct {
        std::size_t Entries = 0;
        Chunk* Chunks = nullptr;
        std::size_t Count = 0;
        std::vector<AheadFolder*> Folders;
    } SinceLock;
    bool NoMoreAhead = false;
    bool Throttled = false; // the window is full: no worker reads until half of it is written
    bool Stopping = false;
    bool CallerWaits = false;
    int Waiting = 0; // idle workers
    const unsigned Threads;
    const std::size_t WorkersAfter; // entries the caller writes alone before the workers start
    std::size_t WrittenAlone = 0;   // by the caller, before the workers started
    std::size_t FoldersDoneAlone = 0;
    std::optional<WorkerPool> Pool; // last: its threads go first
};

} // namespace

bool ListInParallel(const std::string& Prefix, ReportView& Listing,
                    const ProcessEventsFn& ProcessPendingEvents, unsigned Jobs,
                    const ListingOptions& Options) {
    ParallelWalker Walk(Listing, ProcessPendingEvents, Jobs, Options);
    if (!Walk.HasWorkers())
        return false;
    Walk.ListTop(Prefix);
    return true;
}

} // namespace tamrisk
