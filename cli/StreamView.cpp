#include "cli/StreamView.h"

#include <utility>

namespace tamrisk {

StreamView::StreamView(LineOutput* Target, std::string Title)
    : Output(Target), Heading(std::move(Title)) {}

void StreamView::Add(const Record& Line) {
    if (Line.Type == RecordType::Finding)
        ++FindingCount;
    if (Output == nullptr)
        return;
    PrintHeading();
    Output->WriteLine(Line);
    if (Line.Type == RecordType::Page)
        Output->Flush(); // the page is read next, and may be slow to read
}

void StreamView::PrintHeading() {
    if (Output == nullptr || HeadingPrinted)
        return;
    HeadingPrinted = true;
    if (!Heading.empty())
        Output->WriteLine(Heading);
}

} // namespace tamrisk
