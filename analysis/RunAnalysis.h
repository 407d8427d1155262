#pragma once

#include "listing/ListAllFiles.h"
#include "rtl/ReportView.h"

#include <string>

namespace tamrisk {

// The Analyze command. Makes Report read-only and clears it, clears Listing, then for every line of
// the check list appends the page's found or not-found line to Report and, for a found page, its
// tag balance and frame lines; last, it lists SiteDirectory into Listing. The page path is
// SiteDirectory followed directly by the line: no separator is put between them. Lines that begin
// with a page path carry it as their Path, so the path is printed escaped. Only a regular file
// is read as a page: anything else found (a folder, a device, a FIFO) gets its found line and then
// ends the run with "File access denied".
//
// Jobs above 1 reads a large page in parts on that many threads (see ScanPageInParts), and once
// the pages read in turn have taken long enough to pay for threads, looks the rest up and reads
// them on that many threads, a batch of pages to a task; it lists the site on that many threads
// (see ListAllFiles). The lines and their order are the same. Fewer threads are used where fewer
// can be started, none but the caller's where none can. A check list that is no regular file (a
// pipe) has its pages read in turn, each reported before the next line waits. Options go to the
// listing.
//
// An IoError from the check list or a page ends the run where it stands: the lines appended so far
// stay and no listing is made. An error raised by Listing during the listing passes through too.
void RunAnalysis(const std::string& SiteDirectory, ReportView& Report, ReportView& Listing,
                 const ProcessEventsFn& ProcessPendingEvents,
                 const std::string& CheckListPath = "filetest.txt", unsigned Jobs = 1,
                 const ListingOptions& Options = {});

} // namespace tamrisk
