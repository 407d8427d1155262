#pragma once

#include "listing/FolderId.h"

#include <cstdint>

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

// Looks up the entry Name of the folder FolderFd, of the type Type that reading the folder gave
// (DT_UNKNOWN where the file system tells none), into Found. Links are looked through: one to a
// folder is a folder; a broken one (or one in a loop) is a file the size of the link itself. The
// folder read named the entry, so only ENOENT means it is gone; a folder that can be read but not
// searched denies every look-up, and then its entries' sizes are unknown. Both walkers look up by it.
void LookUpEntry(int FolderFd, const char* Name, unsigned char Type, FoundEntry& Found);

} // namespace tamrisk
