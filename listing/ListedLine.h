#pragma once

#include "rtl/ReportView.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrisk {

// The lines of the listing (see ListAllFiles.h), built behind the prefix that Path holds and cut off
// again, so Path comes back as it was. Each goes out as one record through Listing.Add.

// The line of the file Name, with its size, or "?" when SizeUnknown.
void AppendFileLine(ReportView& Listing, std::string& Path, std::string_view Name, bool SizeUnknown,
                    std::int64_t Size);

// The line of the folder Name, whose own prefix Path holds (its "/" included). Failed is why the
// folder could not be opened to be entered, 0 when it was or it is not to be entered: a folder gone
// meanwhile is no finding, and running out of descriptors raises the IoError about the folder
// behind its line.
void AppendFolderLine(ReportView& Listing, std::string& Path, std::string_view Name, int Failed);

} // namespace tamrisk
