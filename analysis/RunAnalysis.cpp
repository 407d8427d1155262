#include "analysis/RunAnalysis.h"

#include "analysis/PageChecks.h"
#include "listing/ListAllFiles.h"
#include "rtl/IoError.h"
#include "rtl/PathLookup.h"
#include "rtl/TextFile.h"

#include <cerrno>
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
    std::string Rest;
    while (!CheckList.Eof()) {
        // The line goes straight into the page path: a huge line is held once.
        PagePath.assign(Site);
        CheckList.AppendLine(PagePath);
        const auto Found = LookupPath(PagePath);
        if (!Found) {
            Report.AppendPath(PagePath, " - Файл не найден", LineKind::Finding);
            continue;
        }
        char Digits[24];
        const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Found->Size);
        Rest.assign(" - ").append(Digits, Done.ptr).append("байт");
        Report.AppendPath(PagePath, Rest, LineKind::Page);
        // Only a regular file is read: a device or a FIFO could hold the run forever.
        if (!Found->IsRegular)
            RaiseIoError(EACCES);
        CheckPage(PagePath, Report);
    }
    CheckList.Close();

    ListAllFiles(Site, Listing, ProcessPendingEvents);
}

} // namespace tamrisk
