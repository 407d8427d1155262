/*
 * Turns a record into one whole line and hands it to Append in a single call, with a kind taken
 * from the record's type.
 */
#include "rtl/ReportView.h"

#include "rtl/PrintedPath.h"

#include <string>

namespace tamrisk {

void ReportView::AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) {
    // Most lines of a listing are short and need no escape: join them without allocating.
    char Joined[1024];
    if (Path.size() + Rest.size() <= sizeof Joined && PrintsAsIs(Path)) {
        Path.copy(Joined, Path.size());
        Rest.copy(Joined + Path.size(), Rest.size());
        // The view points into this function's stack, so its bytes last only until Append returns.
        Append(std::string_view(Joined, Path.size() + Rest.size()), Kind);
        return;
    }
    std::string Line;
    // Escapes lengthen the path, a control byte from 1 to 4 bytes, so the printed size is
    // reserved.
    Line.reserve(PrintedPathSize(Path) + Rest.size());
    AppendPrintedPath(Line, Path);
    Line.append(Rest);
    Append(Line, Kind);
}

void ReportView::Add(const Record& Line) {
    const LineKind Kind = Line.Type == RecordType::Finding ? LineKind::Finding
                          : Line.Type == RecordType::Page  ? LineKind::Page
                                                           : LineKind::Plain;
    if (Line.PathLeads)
        AppendPath(Line.Path, Line.Text, Kind);
    else
        Append(Line.Text, Kind);
}

} // namespace tamrisk
