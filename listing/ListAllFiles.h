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
// entry the folder yields ("." and ".." included). A folder that cannot be opened contributes no
// lines; an empty DirectoryText lists nothing. Streams: one open folder per level, no list of
// entries built. An error raised by Listing.Append leaves at once, with every folder closed.
void ListAllFiles(const std::string& DirectoryText, ReportView& Listing,
                  const ProcessEventsFn& ProcessPendingEvents);

} // namespace tamrisk
