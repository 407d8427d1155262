#pragma once

#include "listing/ListAllFiles.h"

#include <string>

namespace tamrisk {

// The listing of ListAllFiles at one job, on the caller's thread: the reference that every other
// number of jobs matches. Prefix ends in "/".
void ListSerially(const std::string& Prefix, ReportView& Listing,
                  const ProcessEventsFn& ProcessPendingEvents, const ListingOptions& Options);

} // namespace tamrisk
