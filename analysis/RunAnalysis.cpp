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
    Record Line;
    Line.PathLeads = true;
    while (!CheckList.Eof()) {
        // The line goes straight into the page path: a huge line is held once.
        PagePath.assign(Site);
        CheckList.AppendLine(PagePath);
        ++Line.CheckListLine;
        Line.Path = PagePath;
        const auto Found = LookupPath(PagePath);
        if (!Found) {
            Line.Type = RecordType::Finding;
            Line.Rule = FindingRule::MissingPage;
            Line.Text = " - Файл не найден";
            Line.Size = -1;
            Report.Add(Line);
            continue;
        }
        char Digits[24];
        const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), Found->Size);
        Rest.assign(" - ").append(Digits, Done.ptr).append("байт");
        Line.Type = RecordType::Page;
        Line.Rule = FindingRule::None;
        Line.Text = Rest;
        Line.Size = Found->Size;
        Report.Add(Line);
        // Only a regular file is read: a device or a FIFO could hold the run forever.
        if (!Found->IsRegular)
            RaiseIoError(EACCES);
        CheckPage(PagePath, Report);
    }
    CheckList.Close();

    ListAllFiles(Site, Listing, ProcessPendingEvents);
}

} // namespace tamrisk
