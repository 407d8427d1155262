#pragma once

#include "listing/FolderId.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tamrisk {

// SizeUnknown: the entry is there, but looking it up failed for another reason than its being gone.
enum class EntryKind : unsigned char { Gone, File, SizeUnknown, Folder };

// What looking an entry up found.
struct FoundEntry {
    EntryKind Kind = EntryKind::Gone;
    bool ViaLink = false;  // a folder reached through a link
    std::int64_t Size = 0; // a file's
    FolderId Target{};     // the folder a link leads to, when ViaLink
};

namespace EntryLookupDetail {

inline EntryKind Unreadable() noexcept {
    return errno == ENOENT ? EntryKind::Gone : EntryKind::SizeUnknown;
}

inline void KindOf(const struct stat& Info, FoundEntry& Found) {
    if (S_ISDIR(Info.st_mode)) {
        Found.Kind = EntryKind::Folder;
        return;
    }
    Found.Kind = EntryKind::File;
    Found.Size = static_cast<std::int64_t>(Info.st_size);
}

} // namespace EntryLookupDetail

// Looks up the entry Name of the folder FolderFd, of the type Type that reading the folder gave
// (DT_UNKNOWN where the file system tells none), into Found. Links are looked through: one to a
// folder is a folder; a broken one (or one in a loop) is a file the size of the link itself. The
// folder read named the entry, so only ENOENT means it is gone; a folder that can be read but not
// searched denies every look-up, and then its entries' sizes are unknown. Both walkers look up by it.
// Inline: it runs once for every entry, in each walker's loop.
inline void LookUpEntry(int FolderFd, const char* Name, unsigned char Type, FoundEntry& Found) {
    using namespace EntryLookupDetail;
    // Read only once a call filled it: zeroing it was a sixth of the serial walk's own loop.
    struct stat Info;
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
    if (::fstatat(FolderFd, Name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
        Found.Kind = Unreadable();
        return;
    }
    KindOf(Info, Found);
}

} // namespace tamrisk
