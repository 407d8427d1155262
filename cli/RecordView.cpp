#include "cli/RecordView.h"

namespace tamrisk {

namespace {
// A line that came without a record: only its text and kind are known.
Record RecordOf(LineKind Kind, ViewName View) {
    Record Line;
    Line.Type = Kind == LineKind::Finding   ? RecordType::Finding
                : Kind == LineKind::Page    ? RecordType::Page
                : View == ViewName::Listing ? RecordType::File
                                            : RecordType::Page;
    return Line;
}
} // namespace

void RecordView::Append(std::string_view Line, LineKind Kind) {
    Record Made = RecordOf(Kind, View);
    Made.Text = Line;
    Add(Made);
}

void RecordView::AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) {
    Record Made = RecordOf(Kind, View);
    Made.PathLeads = true;
    Made.Path = Path;
    Made.Text = Rest;
    Add(Made);
}

void RecordView::Add(const Record& Line) {
    if (Line.Type == RecordType::Finding)
        ++FindingCount;
    const RecordMarks& Marks = Through.Mark(View, Line);
    for (FormatWriter* Writer : Writers)
        Writer->Add(View, Line, Marks);
}

} // namespace tamrisk
