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

} // namespace tamrisk
