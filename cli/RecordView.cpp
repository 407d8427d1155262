/*
 * Counts a finding before the gate marks it, then gives every writer the same marks.
 */
#include "cli/RecordView.h"

namespace tamrisk {

void RecordView::Add(const Record& Line) {
    if (Line.Type == RecordType::Finding)
        ++FindingCount;
    const RecordMarks& Marks = Through.Mark(View, Line);
    for (FormatWriter* Writer : Writers)
        Writer->Add(View, Line, Marks);
}

} // namespace tamrisk
