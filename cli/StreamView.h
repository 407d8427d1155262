#pragma once

#include "cli/LineOutput.h"
#include "rtl/ReportView.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrisk {

// The lines that introduce the views when both are printed.
inline constexpr std::string_view ReportHeading = "== Вывод файлов ==";
inline constexpr std::string_view ListingHeading = "== Вывод всех файлов ==";
inline constexpr std::string_view ChecksHeading = "== Проверка имён и ссылок ==";

// One view of the run as the front end prints it: optionally silent, optionally introduced by a
// heading line, counting its findings whether it prints or not. What it holds is written out
// before a page is read, so a slow page shows its own found line.
class StreamView : public ReportView {
public:
    // A null Target makes the view silent. An empty Title prints no heading.
    StreamView(LineOutput* Target, std::string Title);

    // Nothing is printed before the run clears its views, so there is nothing to take back.
    void Clear() override {}
    void Add(const Record& Line) override;

    // Prints the heading now unless it has been printed already.
    void PrintHeading();

    std::size_t Findings() const { return FindingCount; }

private:
    LineOutput* Output;
    std::string Heading;
    bool HeadingPrinted = false;
    std::size_t FindingCount = 0;
};

} // namespace tamrisk
