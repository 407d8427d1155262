#include "listing/ListAllFiles.h"

#include "listing/HasCapitalLetter.h"
#include "rtl/IoError.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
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
};

enum class EntryKind { Gone, File, Folder };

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
        ListFolder(Fd);
    }

private:
    // Takes ownership of Fd, the folder whose prefix is Path. Each level keeps only its open folder and
    // the length of its prefix on the stack, so deep trees stay cheap.
    void ListFolder(int Fd) {
        if (::fstat(Fd, &Info) != 0) {
            ::close(Fd);
            return;
        }
        for (const FolderId& Ancestor : Chain) {
            // A link or a bind mount leading back up the current path: its line stands, it is not entered.
            if (Ancestor.Device == Info.st_dev && Ancestor.Inode == Info.st_ino) {
                ::close(Fd);
                return;
            }
        }
        const FolderId Id{Info.st_dev, Info.st_ino};
        OpenFolder Folder(::fdopendir(Fd));
        if (Folder.Get() == nullptr) {
            ::close(Fd);
            return;
        }
        Chain.push_back(Id);
        const std::size_t PrefixLength = Path.size();
        // A failing readdir ends this folder just as the end of its entries does.
        while (const dirent* Entry = ::readdir(Folder.Get())) {
            ProcessPendingEvents();
            const std::string_view Name = Entry->d_name;
            if (Name == "." || Name == "..")
                continue;
            const EntryKind Kind = Classify(::dirfd(Folder.Get()), Entry);
            if (Kind == EntryKind::Gone)
                continue; // vanished between readdir and stat, or cannot be looked up at all
            const bool Marked = HasCapitalLetter(Name);
            Path.append(Name);
            if (Kind == EntryKind::File) {
                char Digits[24];
                const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Size);
                Path.append(" - ").append(Digits, Done.ptr).append(SizeUnit);
                AppendLine(Marked);
                Path.resize(PrefixLength);
                continue;
            }
            Path.push_back('/');
            const std::size_t SubfolderLength = Path.size();
            AppendLine(Marked);
            Path.resize(SubfolderLength);
            // Paths the platform cannot take contribute no lines; this also bounds the depth.
            if (SubfolderLength < PATH_MAX) {
                const int SubFd = ::openat(::dirfd(Folder.Get()), Entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (SubFd >= 0)
                    ListFolder(SubFd);
                else
                    FailOnExhaustion();
            }
            Path.resize(PrefixLength);
        }
        Chain.pop_back();
    }

    // The entry's kind, and for a file its size in Size. Links are looked through: one to a folder is a
    // folder; a broken one (or one in a loop) is a file the size of the link itself.
    EntryKind Classify(int FolderFd, const dirent* Entry) {
        if (Entry->d_type == DT_DIR)
            return EntryKind::Folder;
        if (Entry->d_type != DT_LNK) {
            if (::fstatat(FolderFd, Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0)
                return EntryKind::Gone;
            if (!S_ISLNK(Info.st_mode))
                return KindOf(Info);
        }
        if (::fstatat(FolderFd, Entry->d_name, &Info, 0) == 0)
            return KindOf(Info);
        if (::fstatat(FolderFd, Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Gone;
        return KindOf(Info);
    }

    EntryKind KindOf(const struct stat& Found) {
        if (S_ISDIR(Found.st_mode))
            return EntryKind::Folder;
        Size = static_cast<std::int64_t>(Found.st_size);
        return EntryKind::File;
    }

    void AppendLine(bool Marked) {
        if (Marked)
            Path.append(CapitalMark);
        Listing.Append(Path, Marked ? LineKind::Finding : LineKind::Plain);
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
    struct stat Info{};           // the last entry looked up
    std::int64_t Size = 0;        // the last file's size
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
