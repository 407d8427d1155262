/*
 * Finds what an output path leads to and writes the output so that a failed run leaves an existing
 * regular file as it was, as far as that can be done. PlaceOfOutput follows the links and sorts
 * the path into a kind, and OutputFile opens by that kind: a temporary in the target's folder, a
 * spool for appending, or the device or descriptor itself. What is written goes through Out to Fd
 * until Commit renames the temporary over the target or copies the spool to its end. Without
 * Commit, the destructor discards the temporary. Named temporaries also stand in Leftovers, which
 * the signal handler empties.
 */
#include "cli/OutputFile.h"

#include "rtl/IoError.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamrisk {

namespace {

// The temporary files that have a name now, for the signal handler to remove.
std::array<std::atomic<char*>, 32> Leftovers{};

// Stores the pointer, not a copy, so the buffer must live until Forget. With all 32 slots taken it
// returns false, and the callers go on without removal on a signal.
bool Register(char* Path) noexcept {
    for (std::atomic<char*>& Slot : Leftovers) {
        // A failed exchange writes the slot's value into Free, so it must be null again for each
        // slot.
        char* Free = nullptr;
        if (Slot.compare_exchange_strong(Free, Path))
            return true;
    }
    return false;
}

// Compares addresses, not text, and must come before the buffer is freed. A slot the handler has
// already emptied stays as it is.
void Forget(const char* Path) noexcept {
    for (std::atomic<char*>& Slot : Leftovers) {
        char* Held = const_cast<char*>(Path);
        Slot.compare_exchange_strong(Held, nullptr);
    }
}

// Makes only calls allowed inside a signal handler, which is why the paths are ready-made C
// strings. _exit runs no destructors; the status follows the shell's custom, 130 for SIGINT (2)
// and 143 for SIGTERM (15).
extern "C" void RemoveAndExit(int Signal) {
    for (std::atomic<char*>& Slot : Leftovers)
        if (char* Path = Slot.exchange(nullptr))
            ::unlink(Path);
    ::_exit(128 + Signal);
}

// The descriptor a name of one stands for ("/dev/stdout", "/dev/fd/3", "/proc/self/fd/3"), else -1.
// Such a name is a link that cannot be read as one: what it leads to is the descriptor itself.
int DescriptorNamed(std::string_view Path) {
    if (Path == "/dev/stdin")
        return 0;
    if (Path == "/dev/stdout")
        return 1;
    if (Path == "/dev/stderr")
        return 2;
    // The same folder with the process number written out, as in "/proc/1234/fd/3".
    const std::string Own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string_view Folder :
         {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
          std::string_view("/proc/thread-self/fd/"), std::string_view(Own)}) {
        if (!Path.starts_with(Folder))
            continue;
        const std::string_view Number = Path.substr(Folder.size());
        int Fd = -1;
        const auto Done = std::from_chars(Number.data(), Number.data() + Number.size(), Fd);
        // The whole rest must be a number: "/dev/fd/3" gives 3, while "/dev/fd/3x" and "/dev/fd/"
        // fall through to -1.
        if (!Number.empty() && Done.ec == std::errc() && Done.ptr == Number.data() + Number.size())
            return Fd;
    }
    return -1;
}

// Keeps the slash so that a name can be appended directly: "a/b.txt" gives "a/", "b.txt" gives
// "./", "/b.txt" gives "/".
std::string FolderOf(const std::string& Path) {
    const std::size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? std::string("./") : Path.substr(0, Slash + 1);
}

std::string RandomLetters(std::size_t Count) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string Out(Count, 'x');
    unsigned char Bytes[16] = {};
    // GRND_NONBLOCK fails instead of waiting when the system has no randomness yet. Process number
    // and counter then make the seed; a name that is already taken only costs the callers another
    // try.
    if (::getrandom(Bytes, sizeof Bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof Bytes)) {
        static std::atomic<unsigned> Counter{0};
        const unsigned Seed = static_cast<unsigned>(::getpid()) * 2654435761U + Counter++;
        std::memcpy(Bytes, &Seed, sizeof Seed);
    }
    for (std::size_t I = 0; I < Count; ++I)
        Out[I] = Letters[Bytes[I % sizeof Bytes] % (sizeof Letters - 1)];
    return Out;
}

// A hidden name beside Name, never longer than a name may be.
std::string TemporaryNameFor(const std::string& Name) {
    constexpr std::string_view Tail = ".tmp-";
    constexpr std::size_t Letters = 6;
    // With NAME_MAX 255 this leaves 255 - 1 - 5 - 6 = 243 bytes of Name, so a longer one is cut
    // and the result is at most 255.
    const std::size_t Room = NAME_MAX - 1 - Tail.size() - Letters;
    std::string Hidden(".");
    Hidden.append(Name, 0, Room).append(Tail).append(RandomLetters(Letters));
    return Hidden;
}

// A file of no name in the folder open at FolderFd; -1 where the file system cannot make one.
int OpenUnnamed(int FolderFd, int Access, mode_t Mode) {
    const int Fd = ::openat(FolderFd, ".", O_TMPFILE | Access | O_CLOEXEC, Mode);
    // The errors that mean O_TMPFILE is not to be had here become one, EOPNOTSUPP, on which
    // callers fall back to a named file. Others, such as EACCES, go through unchanged and end the
    // attempt.
    if (Fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return Fd;
    errno = EOPNOTSUPP;
    return -1;
}

} // namespace

// Regular files compare by device and inode, so hard links to one file match. Files yet to be made
// compare by folder identity and name, so "a/x" and "./a/x" match. Other kinds, or an unknown
// folder, give false.
bool OutputPlace::SameFile(const OutputPlace& Other) const {
    if (What == Kind::Regular && Other.What == Kind::Regular)
        return Device == Other.Device && Inode == Other.Inode;
    if (What == Kind::Missing && Other.What == Kind::Missing)
        return FolderKnown && Other.FolderKnown && FolderDevice == Other.FolderDevice &&
               FolderInode == Other.FolderInode && Name == Other.Name;
    return false;
}

OutputPlace PlaceOfOutput(const std::string& Path) {
    OutputPlace Place;
    Place.Final = Path;
    // Through the links, as the shell's ">" goes: to the file the last one names.
    for (int Hop = 0; Hop < 40; ++Hop) {
        // Tested at every hop, so a link that leads to /dev/stdout is recognised too.
        if ((Place.Descriptor = DescriptorNamed(Place.Final)) >= 0) {
            Place.What = Place.Descriptor == STDOUT_FILENO ? OutputPlace::Kind::Stdout
                                                           : OutputPlace::Kind::Special;
            return Place;
        }
        char Link[PATH_MAX];
        const ssize_t Size = ::readlink(Place.Final.c_str(), Link, sizeof Link);
        // Failure is the usual end of the chain: the path is no link or does not exist. A target
        // that fills the buffer may have been cut short, so it is not followed.
        if (Size < 0 || static_cast<std::size_t>(Size) >= sizeof Link)
            break;
        const std::string Target(Link, static_cast<std::size_t>(Size));
        // A relative target counts from the link's own folder: "out/latest" pointing to "run1.txt"
        // gives "out/run1.txt".
        Place.Final = Target.starts_with('/') ? Target : FolderOf(Place.Final) + Target;
    }
    const std::size_t Slash = Place.Final.rfind('/');
    Place.Name = Slash == std::string::npos ? Place.Final : Place.Final.substr(Slash + 1);
    struct stat Info {};
    if (::stat(Place.Final.c_str(), &Info) == 0) {
        if (!S_ISREG(Info.st_mode) || Place.Name.empty()) {
            Place.What = OutputPlace::Kind::Special;
            return Place;
        }
        Place.What = OutputPlace::Kind::Regular;
        Place.Device = Info.st_dev;
        Place.Inode = Info.st_ino;
    } else {
        // A name that cannot be looked up is made at the end, or fails then with its own error.
        Place.What = Place.Name.empty() ? OutputPlace::Kind::Special : OutputPlace::Kind::Missing;
    }
    // SameFile needs the folder's identity to compare two files that do not exist yet.
    if (::stat(FolderOf(Place.Final).c_str(), &Info) == 0 && S_ISDIR(Info.st_mode)) {
        Place.FolderKnown = true;
        Place.FolderDevice = Info.st_dev;
        Place.FolderInode = Info.st_ino;
    }
    return Place;
}

// An empty TMPDIR counts as unset. The target's folder serves only for a regular or missing file;
// Place may be null.
std::string SpoolFolderFor(const OutputPlace* Place) {
    if (const char* Folder = std::getenv("TMPDIR"); Folder != nullptr && *Folder != '\0')
        return Folder;
    if (Place != nullptr &&
        (Place->What == OutputPlace::Kind::Regular || Place->What == OutputPlace::Kind::Missing))
        return FolderOf(Place->Final);
    return "/tmp";
}

// Open for reading as well, since Commit reads the spool back. Where a name is needed it is
// unlinked at once, and the file lives on until its descriptor closes.
UniqueFd MakeSpoolFile(const std::string& Folder) {
    const UniqueFd FolderFd(::open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!FolderFd)
        RaiseIoError(errno, Folder);
    UniqueFd Fd(OpenUnnamed(FolderFd.Get(), O_RDWR, 0600));
    // Only EOPNOTSUPP keeps the loop going, so a name already taken is turned into it below.
    for (int Try = 0; !Fd && errno == EOPNOTSUPP && Try < 100; ++Try) {
        const std::string Name = TemporaryNameFor("tamrisk-spool");
        Fd.Reset(
            ::openat(FolderFd.Get(), Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (Fd)
            ::unlinkat(FolderFd.Get(), Name.c_str(), 0);
        else if (errno == EEXIST)
            errno = EOPNOTSUPP;
    }
    if (!Fd)
        RaiseIoError(errno, Folder);
    return Fd;
}

void RemoveTemporariesOnSignals() {
    struct sigaction Action {};
    Action.sa_handler = RemoveAndExit;
    // With an empty mask one signal may interrupt the handler of the other; the exchange there
    // hands each path to just one of them.
    sigemptyset(&Action.sa_mask);
    ::sigaction(SIGINT, &Action, nullptr);
    ::sigaction(SIGTERM, &Action, nullptr);
}

OutputFile::OutputFile(std::string Path, const OutputPlace& Place, Mode Kind)
    : Target(std::move(Path)), Where(Place), How(Kind) {
    try {
        // The target is opened now, so one that cannot be written fails before any output is made.
        // It is also created now if missing, even if Commit is not reached.
        if (How == Mode::Append) {
            AppendFd.Reset(::open(Where.Final.c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
            if (!AppendFd)
                RaiseIoError(errno, Target);
            Fd = MakeSpoolFile(SpoolFolderFor(&Where));
        } else if (Where.What == OutputPlace::Kind::Special ||
                   Where.What == OutputPlace::Kind::Stdout) {
            InPlace = true;
            int Opened;
            // A duplicate, so closing Fd leaves the caller's descriptor open; it is numbered 3 or
            // higher, clear of the standard streams.
            if (Where.Descriptor >= 0)
                Opened = ::fcntl(Where.Descriptor, F_DUPFD_CLOEXEC, 3);
            else
                do
                    Opened = ::open(Where.Final.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
                while (Opened < 0 && errno == EINTR); // a FIFO's open waits for its reader
            if (Opened < 0)
                RaiseIoError(errno, Target);
            Fd.Reset(Opened);
        } else {
            const std::string Folder = FolderOf(Where.Final);
            FolderFd.Reset(::open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            // ENOENT here is about the folder, but the error names the file, hence ENOTDIR.
            if (!FolderFd)
                RaiseIoError(errno == ENOENT ? ENOTDIR : errno, Target);
            MakeTemporary();
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws.
        Discard();
        throw;
    }
    Out = std::make_unique<LineOutput>(Fd.Get(), std::chrono::milliseconds(0));
}

void OutputFile::MakeTemporary() {
    Fd.Reset(OpenUnnamed(FolderFd.Get(), O_WRONLY, 0666));
    // Commit must call LinkIn for a file without a name before it can rename it.
    Anonymous = static_cast<bool>(Fd);
    for (int Try = 0; !Fd && errno == EOPNOTSUPP && Try < 100; ++Try) {
        TempName = TemporaryNameFor(Where.Name);
        Fd.Reset(::openat(FolderFd.Get(), TempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          0666));
        if (!Fd && errno == EEXIST)
            errno = EOPNOTSUPP;
    }
    if (!Fd) {
        const int Error = errno;
        // After a clash the name belongs to another file, which Discard would unlink.
        TempName.clear();
        RaiseIoError(Error, Target);
    }
    if (!TempName.empty()) {
        const std::string Full = FolderOf(Where.Final) + TempName;
        // The handler needs a string whose address stays put, which a heap buffer of its own
        // gives.
        Registered = std::make_unique<char[]>(Full.size() + 1);
        std::memcpy(Registered.get(), Full.c_str(), Full.size() + 1);
        if (!Register(Registered.get()))
            Registered.reset();
    }
}

OutputFile::~OutputFile() {
    Discard();
}

// Gives the file of no name a hidden name beside the target, for the rename that replaces it.
void OutputFile::LinkIn() {
    const std::string Own = "/proc/self/fd/" + std::to_string(Fd.Get());
    for (int Try = 0; Try < 100; ++Try) {
        TempName = TemporaryNameFor(Where.Name);
        const std::string Full = FolderOf(Where.Final) + TempName;
        Registered = std::make_unique<char[]>(Full.size() + 1);
        std::memcpy(Registered.get(), Full.c_str(), Full.size() + 1);
        // Registered before the link is made, so there is no moment when the name exists unknown
        // to the handler.
        if (!Register(Registered.get()))
            Registered.reset();
        // linkat refuses a name that exists, so it cannot replace the target itself; that takes
        // the rename in Commit. EEXIST here leads to another random name.
        int Linked =
            ::linkat(AT_FDCWD, Own.c_str(), FolderFd.Get(), TempName.c_str(), AT_SYMLINK_FOLLOW);
        if (Linked != 0 && errno == ENOENT) // no /proc
            Linked = ::linkat(Fd.Get(), "", FolderFd.Get(), TempName.c_str(), AT_EMPTY_PATH);
        if (Linked == 0)
            return;
        // Saved first, since the clean-up may change errno.
        const int Error = errno;
        if (Registered)
            Forget(Registered.get());
        Registered.reset();
        TempName.clear();
        if (Error != EEXIST)
            RaiseIoError(Error, Target);
    }
    RaiseIoError(EEXIST, Target);
}

// To be called once, as Out is gone afterwards. Output is flushed, given its owner and mode,
// linked and closed before the rename, so an error in any of these leaves the old file in place.
void OutputFile::Commit() {
    try {
        Out->Flush();
        Out.reset();
        if (How == Mode::Append) {
            struct stat Info {};
            // The size before the first chunk is the point to cut back to: if a file of 1000 bytes
            // fails midway, it returns to 1000. A pipe or device cannot be cut.
            const bool Regular = ::fstat(AppendFd.Get(), &Info) == 0 && S_ISREG(Info.st_mode);
            // Writing left the offset at the spool's end.
            if (::lseek(Fd.Get(), 0, SEEK_SET) != 0)
                RaiseIoError(errno, Target);
            char Chunk[64 * 1024];
            for (;;) {
                const ssize_t Count = ::read(Fd.Get(), Chunk, sizeof Chunk);
                if (Count < 0 && errno == EINTR)
                    continue;
                if (Count < 0)
                    RaiseIoError(errno, Target);
                if (Count == 0)
                    break;
                LineOutput Appending(AppendFd.Get(), std::chrono::milliseconds(0));
                try {
                    Appending.Write(std::string_view(Chunk, static_cast<std::size_t>(Count)));
                    Appending.Flush();
                } catch (const IoError& Failed) {
                    if (Regular && ::ftruncate(AppendFd.Get(), Info.st_size) != 0) {
                        // Nothing more can be done: the error below names the file.
                    }
                    RaiseIoError(Failed.ErrorCode(), Target);
                }
            }
        } else if (!InPlace) {
            // The new file takes the old one's owner and mode; a new one gets what the umask leaves.
            struct stat Old {};
            if (::fstatat(FolderFd.Get(), Where.Name.c_str(), &Old, 0) == 0 &&
                S_ISREG(Old.st_mode)) {
                // Owner before mode, because changing the owner can clear the set-user-ID and
                // set-group-ID bits, which fchmod then restores.
                if (::fchown(Fd.Get(), Old.st_uid, Old.st_gid) != 0) {
                    // Only the owner may give a file away; the mode is kept all the same.
                }
                if (::fchmod(Fd.Get(), Old.st_mode & 07777) != 0)
                    RaiseIoError(errno, Target);
            }
            if (Anonymous)
                LinkIn();
        }
        // Some file systems report a failed write only on close, so this is checked while the old
        // file still stands.
        if (!Fd.Close())
            RaiseIoError(errno, Target);
        if (!InPlace && How == Mode::Replace) {
            // Both names are in one folder, so the switch is atomic: a reader opens either the old
            // file or the whole new one.
            if (::renameat(FolderFd.Get(), TempName.c_str(), FolderFd.Get(), Where.Name.c_str()) !=
                0)
                RaiseIoError(errno, Target);
            // The name is gone, so Discard has nothing to unlink.
            TempName.clear();
        }
    } catch (const IoError& Failed) {
        Discard();
        // An error that names no file, as one from a bare descriptor may, is raised again with the
        // target's path.
        if (Failed.File().empty())
            RaiseIoError(Failed.ErrorCode(), Target);
        throw;
    }
    Discard(); // closes what is left
}

// May run repeatedly, as each step leaves its member empty. Out goes before Fd, which its last
// flush writes to; the unlink needs FolderFd still open; Forget precedes freeing the buffer, or
// the handler could read freed memory.
void OutputFile::Discard() noexcept {
    try {
        Out.reset(); // its last flush is quiet
    } catch (...) {
    }
    Fd.Reset();
    if (!TempName.empty() && FolderFd)
        ::unlinkat(FolderFd.Get(), TempName.c_str(), 0);
    TempName.clear();
    if (Registered)
        Forget(Registered.get());
    Registered.reset();
    FolderFd.Reset();
    AppendFd.Reset();
}

} // namespace tamrisk
