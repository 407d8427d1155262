#include "listing/ListAllFiles.h"

namespace tamrisk {

// Placeholder until the walker lands: lists nothing.
void ListAllFiles(const std::string&, ReportView&, const ProcessEventsFn&) {}

} // namespace tamrisk
