/*
 * Sorts a folder's entry into folder, file, gone or size unknown, with no stat call for a known
 * folder. Links are followed first, and described by themselves when that fails.
 */
#include "listing/EntryLookup.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tamrisk {

namespace {

// Reads errno, so it must directly follow the failed call.
EntryKind Unreadable() noexcept {
    return errno == ENOENT ? EntryKind::Gone : EntryKind::SizeUnknown;
}

void KindOf(const struct stat& Info, FoundEntry& Found) {
    if (S_ISDIR(Info.st_mode)) {
        Found.Kind = EntryKind::Folder;
        return;
    }
    Found.Kind = EntryKind::File;
    Found.Size = static_cast<std::int64_t>(Info.st_size);
}

} // namespace

void LookUpEntry(int FolderFd, const char* Name, unsigned char Type, FoundEntry& Found) {
    struct stat Info {};
    Found.ViaLink = false;
    if (Type == DT_DIR) {
        Found.Kind = EntryKind::Folder;
        return;
    }
    if (Type != DT_LNK) {
        if (::fstatat(FolderFd, Name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
            Found.Kind = Unreadable();
            return;
        }
        // An entry of unknown type may prove to be a link, and then goes on to be followed.
        if (!S_ISLNK(Info.st_mode)) {
            KindOf(Info, Found);
            return;
        }
    }
    if (::fstatat(FolderFd, Name, &Info, 0) == 0) {
        Found.ViaLink = S_ISDIR(Info.st_mode);
        Found.Target = FolderId::Of(Info);
        KindOf(Info, Found);
        return;
    }
    // A dangling link ends here: it still exists, so it counts as a file with the link's own size.
    if (::fstatat(FolderFd, Name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
        Found.Kind = Unreadable();
        return;
    }
    KindOf(Info, Found);
}

} // namespace tamrisk
