#pragma once

#include "rtl/ReportView.h"

#include <string>

namespace tamrisk {

// The tag balance lines of the page: for each of the eight tag pairs in table order, its misuse,
// unopened-closing and open-count lines. Reads the page once.
void CheckTagBalance(const std::string& PagePath, ReportView& Report);

// One "Используется тэг <frame>" line per occurrence of "<frame>" in the page. Reads the page once.
void CheckFrameTags(const std::string& PagePath, ReportView& Report);

// Both checks in one read of the page: the same lines, in the same order, as CheckTagBalance
// followed by CheckFrameTags on an unchanged file.
void CheckPage(const std::string& PagePath, ReportView& Report);

} // namespace tamrisk
