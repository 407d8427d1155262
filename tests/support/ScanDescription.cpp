/*
 * Turns a page scan into text so that two scans can be compared as strings. Describe writes the
 * scan's own state first and then the report made from it. Difference takes two such texts and
 * names the first line where they part.
 */
#include "ScanDescription.h"

#include "TestUtil.h"
#include "analysis/PageReport.h"

#include <cstddef>
#include <sstream>

namespace tamrisk::test {

std::string Describe(const PageScan& S) {
    std::ostringstream Out;
    for (const TagRow& R : S.TagTable()) {
        Out << R.Closing << " balance " << R.Balance << " mark " << R.LineMark;
        if (R.ClosedUnopened)
            Out << " below 0 at " << R.UnopenedLine << ":" << R.UnopenedColumn;
        if (R.Balance > 0)
            Out << " opened at " << R.ZeroOpenLine << ":" << R.ZeroOpenPos;
        Out << "\n";
    }
    for (const TextPlace& F : S.Frames())
        Out << "frame " << F.Line << ":" << F.Column << "\n";
    Out << S.LineCount() << " lines\n";
    test::RecordingView View;
    ReportPage(S, View, "page");
    // One index serves both lists, which relies on RecordingView::Add keeping exactly one line for
    // each record.
    for (std::size_t I = 0; I < View.Lines.size(); ++I)
        Out << View.Lines[I] << " @" << View.Records[I].Line << ":" << View.Records[I].Column
            << " x" << View.Records[I].Count << "\n";
    return Out.str();
}

std::string Difference(const std::string& Got, const std::string& Want) {
    if (Got == Want)
        return {};
    std::istringstream A(Got), B(Want);
    std::string LineA, LineB;
    for (int Line = 1;; ++Line) {
        const bool MoreA = static_cast<bool>(std::getline(A, LineA));
        const bool MoreB = static_cast<bool>(std::getline(B, LineB));
        if (!MoreA || !MoreB || LineA != LineB)
            return "line " + std::to_string(Line) + ": got \"" + (MoreA ? LineA : "(end)") +
                   "\", want \"" + (MoreB ? LineB : "(end)") + "\"";
    }
}

} // namespace tamrisk::test
