#include "analysis/PageChecks.h"

#include "analysis/PageScan.h"
#include "rtl/TextFile.h"

namespace tamrisk {

namespace {

PageScan ScanPage(const std::string& PagePath) {
    PageScan Scan;
    TextFile Page(PagePath);
    while (!Page.Eof())
        Scan.ScanLine(Page.ReadLine());
    Page.Close();
    return Scan;
}

} // namespace

void CheckTagBalance(const std::string& PagePath, ReportView& Report) {
    ScanPage(PagePath).ReportBalance(Report);
}

void CheckFrameTags(const std::string& PagePath, ReportView& Report) {
    ScanPage(PagePath).ReportFrames(Report);
}

void CheckPage(const std::string& PagePath, ReportView& Report) {
    const PageScan Scan = ScanPage(PagePath);
    Scan.ReportBalance(Report);
    Scan.ReportFrames(Report);
}

} // namespace tamrisk
