#include "listing/ListAllFiles.h"

#include "listing/ParallelWalker.h"
#include "listing/SerialWalker.h"
#include "rtl/IoError.h"

#include <cerrno>
#include <string>

namespace tamrisk {

void ListAllFiles(const std::string& DirectoryText, ReportView& Listing,
                  const ProcessEventsFn& ProcessPendingEvents, unsigned Jobs,
                  const ListingOptions& Options) {
    // An empty text would otherwise list "/"; a NUL byte would cut the text to another folder.
    if (DirectoryText.empty())
        return;
    const std::string Prefix = DirectoryText.back() == '/' ? DirectoryText : DirectoryText + '/';
    if (DirectoryText.find('\0') != std::string::npos) {
        if (Options.TopMustOpen)
            RaiseIoError(ENOENT, Prefix); // it names no folder
        return;
    }
    if (Jobs > 1 && ListInParallel(Prefix, Listing, ProcessPendingEvents, Jobs, Options))
        return;
    ListSerially(Prefix, Listing, ProcessPendingEvents, Options);
}

} // namespace tamrisk
