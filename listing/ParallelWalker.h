#pragma once

#include "listing/ListAllFiles.h"

#include <string>

namespace tamrisk {

// The listing of ListAllFiles on up to Jobs threads, its lines, records and pending-events calls
// those of the serial walk. Prefix ends in "/". False, and nothing listed, when no thread could be
// started. With Options.WorkersAfter the threads start later, when the work pays for them, or
// never: then the caller lists alone.
bool ListInParallel(const std::string& Prefix, ReportView& Listing,
                    const ProcessEventsFn& ProcessPendingEvents, unsigned Jobs,
                    const ListingOptions& Options);

} // namespace tamrisk
