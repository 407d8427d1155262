#pragma once

#include "rtl/ReportView.h"

#include <string>

namespace tamrisk {

// Appends to Listing one line per file and folder below the folder that DirectoryText names, at every
// depth, depth-first, folder lines before their contents, in the order the file system gives:
//   file:   <prefix><name> - <size> байт[ - Используеться большой символ]
//   folder: <prefix><name>/[ - Используеться большой символ]
// The prefix is DirectoryText with "/" appended unless it already ends with one. The mark stands
// behind every entry whose own name holds a Latin capital. ProcessPendingEvents runs before each
// entry the folder yields ("." and ".." included). Sizes are true 64-bit sizes; folders have none.
//
// Links are looked through: a link to a folder is a folder, entered unless it leads back to a folder
// open on the current path (its line still stands); a broken link is a file the size of the link.
// An entry that vanishes before it can be looked up is left out. A folder that cannot be opened
// (gone, denied, a prefix of PATH_MAX bytes or more) contributes no lines; an empty DirectoryText
// lists nothing. Running out of descriptors raises IoError instead: the listing would be cut.
//
// Streams: one open folder per level, no list of entries built. An error raised by Listing.Append
// or ProcessPendingEvents leaves at once, with every folder closed; the lines appended stay.
void ListAllFiles(const std::string& DirectoryText, ReportView& Listing,
                  const ProcessEventsFn& ProcessPendingEvents);

} // namespace tamrisk
