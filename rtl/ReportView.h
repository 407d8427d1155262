#pragma once

#include "rtl/Record.h"

#include <functional>

namespace tamrisk {

// An ordered list of the run's lines that the core adds records to: the analysis report and the
// site listing. The window, the command-line front end and the tests each implement it; a view
// that shows text shows each record's line (RecordLine.h).
class ReportView {
public:
    virtual ~ReportView() = default;

    virtual void Clear() = 0;

    // Adds the line of a record. The analysis report never fails here; a listing view may throw to
    // refuse the line, and the error then ends the command.
    virtual void Add(const Record& Line) = 0;

    // Makes the view read-only for the user. A view the user cannot edit anyway ignores it.
    virtual void MakeReadOnly() {}
};

// Lets the user interface handle every event that is waiting and returns when none is left; it
// never waits for a new one. Where there is no window it does nothing.
using ProcessEventsFn = std::function<void()>;

} // namespace tamrisk
