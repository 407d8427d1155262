#pragma once

#include "cli/FormatWriter.h"
#include "cli/Gate.h"
#include "rtl/ReportView.h"

#include <cstddef>
#include <vector>

namespace tamrisk {

// One view of the run as the machine formats see it: every record goes through the gate, then with
// its marks to each writer; the gate counts the findings whether any writer takes them or not.
class RecordView : public ReportView {
public:
    RecordView(ViewName Which, Gate& Filter, std::vector<FormatWriter*> Targets)
        : View(Which), Through(Filter), Writers(std::move(Targets)) {}

    void Clear() override {}
    void Add(const Record& Line) override;

    std::size_t Findings() const { return FindingCount; }

private:
    ViewName View;
    Gate& Through;
    std::vector<FormatWriter*> Writers;
    std::size_t FindingCount = 0;
};

} // namespace tamrisk
