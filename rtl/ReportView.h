#pragma once

#include "rtl/Record.h"

#include <functional>
#include <string_view>

namespace tamrisk {

// Whether a line reports something the site should fix. Views that only show lines ignore it; the
// command-line front end turns it into its exit status. Page marks the found line of a page that
// is read next, so a streaming view can write out what it holds before a slow read.
enum class LineKind { Plain, Finding, Page };

// An ordered list of text lines that the core appends to: the analysis report and the site listing.
// The window, the command-line front end and the tests each implement it.
class ReportView {
public:
    virtual ~ReportView() = default;

    virtual void Clear() = 0;

    // Appends one line (the bytes of Line, without any line end). The analysis report never fails
    // here; a listing view may throw to refuse the line, and the error then ends the command.
    virtual void Append(std::string_view Line, LineKind Kind) = 0;

    // Appends the line made of Path as printed (see PrintedPath.h) followed by Rest. The default
    // builds that line and calls Append; a view may write the pieces without joining them, so a
    // huge path is never copied whole.
    virtual void AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind);

    // Appends the line of a record. The default appends its text by AppendPath or Append, so a view
    // that only shows lines needs nothing more; a view for machine formats takes the whole record.
    virtual void Add(const Record& Line);

    // Makes the view read-only for the user. A view the user cannot edit anyway ignores it.
    virtual void MakeReadOnly() {}
};

// Lets the user interface handle every event that is waiting and returns when none is left; it
// never waits for a new one. Where there is no window it does nothing.
using ProcessEventsFn = std::function<void()>;

} // namespace tamrisk
