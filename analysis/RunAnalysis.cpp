#include "analysis/RunAnalysis.h"

#include "analysis/PageChecks.h"
#include "listing/ListAllFiles.h"
#include "rtl/PathLookup.h"
#include "rtl/TextFile.h"

#include <charconv>

namespace tamrisk {

void RunAnalysis(const std::string& SiteDirectory, ReportView& Report, ReportView& Listing,
                 const ProcessEventsFn& ProcessPendingEvents, const std::string& CheckListPath) {
    // Our own copy: a command nested in the listing may change the text we were given.
    const std::string Site = SiteDirectory;
    Report.MakeReadOnly();
    Report.Clear();
    Listing.Clear();

    TextFile CheckList(CheckListPath);
    std::string PagePath;
    std::string Line;
    while (!CheckList.Eof()) {
        PagePath.assign(Site).append(CheckList.ReadLine());
        const auto Found = LookupPath(PagePath);
        Line.assign(PagePath).append(" - ");
        if (!Found) {
            Line.append("Файл не найден");
            Report.Append(Line, LineKind::Finding);
            continue;
        }
        char Digits[24];
        const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Found->Size);
        Line.append(Digits, Done.ptr).append("байт");
        Report.Append(Line, LineKind::Plain);
        CheckPage(PagePath, Report);
    }
    CheckList.Close();

    ListAllFiles(Site, Listing, ProcessPendingEvents);
}

} // namespace tamrisk
