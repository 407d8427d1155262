#pragma once

#include "rtl/ReportView.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tamrisk {

// An entry of the folder (Device, Inode), by its name.
struct ListingSkip {
    dev_t Device;
    ino_t Inode;
    std::string Name;
};

struct ListingOptions {
    bool TopMustOpen = false;      // the top folder that cannot be opened raises IoError about it
    std::vector<ListingSkip> Skip; // entries left out of the listing altogether
    // Jobs above 1: the entries written on the caller's thread alone before the threads start,
    // and the entries that the folders named ahead must promise then, so that a small site is
    // through before they would pay for their start; 0 starts them first.
    std::size_t WorkersAfter = 0;
};

// Appends to Listing one line per file and folder below the folder that DirectoryText names, at every
// depth, depth-first, folder lines before their contents, in the order the file system gives:
//   file:   <prefix><name> - <size> байт[ - Используеться большой символ]
//   folder: <prefix><name>/[ - Используеться большой символ]
// The prefix is DirectoryText with "/" appended unless it already ends with one. Each line goes out
// as one record through Listing.Add: the path (the prefix, the name and a folder's "/") raw, the rest
// apart, so the view prints the path escaped. The mark stands behind every entry whose own name holds a
// Latin capital; such a line is a finding. ProcessPendingEvents runs before each entry the folder
// yields ("." and ".." included). Sizes are true 64-bit sizes; folders have none.
//
// An entry the folder yields keeps its line even when it cannot be looked up (a folder that can be
// read but not searched): a folder (by its entry type) its folder line, anything else a file line
// with "?" for the size, and that line is a finding. (Mend: such entries used to vanish.) Only an
// entry that is gone by the time it is looked up is left out.
//
// Links are looked through: a link to a folder is a folder, a broken link a file the size of the
// link. Which folders are entered, so that each folder of the site is listed once, under its own
// path, and the work is bounded by the folders that exist (mend: links made the listing
// exponential or endless):
//   - a link to a folder inside the site (the site itself or below it) is written, not entered;
//   - a folder outside the site, reached through a link, is entered at most once per run (same
//     device and inode), and so is every folder below it;
//   - the site folder and the folders above it (such as "/") are never entered again, nor is a
//     folder open on the current path (a bind mount leading back up).
// Such a folder's line is written all the same, and it is no finding.
//
// A folder that is to be entered but cannot be opened (denied, a prefix of PATH_MAX bytes or more,
// counted in real bytes, not printed ones) contributes no lines; its own line stays as it is, and
// its record is a FolderUnreadable finding (beside CapitalLetter when marked) whose Message is the
// errno's message, the length limit reading as ENAMETOOLONG. The open is tried before the line is
// appended. Only a folder gone by then (ENOENT) is no finding. Running out of descriptors raises
// IoError instead, behind the folder's line: the listing would be cut.
//
// The top folder that cannot be opened lists nothing, or with Options.TopMustOpen raises the
// IoError of the errno about the prefix; running out of descriptors raises either way. A text that
// holds a NUL byte names no folder (ENOENT). An empty DirectoryText lists nothing and raises
// nothing.
//
// An entry named in Options.Skip (by its folder's device and inode, and its name) is left out: no
// line, no record, not entered; its folder's pending-events call for it stays.
//
// Streams: one open folder per level, no list of entries built; what it remembers is the folders
// above the site and those entered outside it. An error raised by Listing or ProcessPendingEvents
// leaves at once, with every folder closed; the lines appended stay.
//
// Jobs above 1 looks entries up and reads folders ahead on up to that many threads, as many as can
// be started (none: the walk of Jobs 1); the lines, their order, the records and the pending-events
// calls (on the caller's thread) are those of Jobs 1. It holds a bounded window of entries and of
// folders open ahead; it holds a descriptor for each folder on the current path as Jobs 1 does, and
// when descriptors run out it first closes the folders open ahead, so the error comes where Jobs 1
// meets it. An error stops every worker and closes every folder before it leaves.
void ListAllFiles(const std::string& DirectoryText, ReportView& Listing,
                  const ProcessEventsFn& ProcessPendingEvents, unsigned Jobs = 1,
                  const ListingOptions& Options = {});

} // namespace tamrisk
