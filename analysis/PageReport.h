#pragma once

#include "analysis/PageScan.h"
#include "rtl/ReportView.h"

#include <string_view>

namespace tamrisk {

// The report's lines of a scanned page, as records of the page at PagePath: the scan finds, these
// word it. ReportBalance gives the balance lines of the eight rows in table order (each row's
// misuse, unopened-closing and open-count lines), ReportFrames one "Используется тэг <frame>"
// line per "<frame>" met, and ReportPage both, in that order, as the run reports a page.
void ReportBalance(const PageScan& Scan, ReportView& Report, std::string_view PagePath = {});
void ReportFrames(const PageScan& Scan, ReportView& Report, std::string_view PagePath = {});
void ReportPage(const PageScan& Scan, ReportView& Report, std::string_view PagePath = {});

} // namespace tamrisk
