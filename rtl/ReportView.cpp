#include "rtl/ReportView.h"

#include "rtl/PrintedPath.h"

#include <string>

namespace tamrisk {

void ReportView::AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) {
    std::string Line;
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
