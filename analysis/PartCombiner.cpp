/*
 * Builds one page scan in Whole from part scans folded in page order, with overlong lines
 * assembled from stretches. A fold can leave rows unsettled; these wait in Gaps with the state
 * that preceded their part. Later folds and fed lines cancel waiting zero openings they make
 * obsolete, so Finish rescans only parts that still have rows wanted.
 */
#include "analysis/PartCombiner.h"

#include <cstddef>
#include <utility>

namespace tamrisk {

PartCombiner::PartCombiner(PageScan::Kernel Kernel) : Use(Kernel), Whole(Kernel) {}

void PartCombiner::Fold(const PageScan& Part, std::int64_t Start, std::int64_t End) {
    // Line count and balances must be captured before FoldPart changes Whole: Finish resumes this
    // part's scan from them.
    Left Gap{Start, End, Whole.LineCount(), {}, {}};
    for (std::size_t I = 0; I < TagRowCount; ++I)
        Gap.Balances[I] = Whole.TagTable()[I].Balance;
    PageScan::RowSet Touched;
    Gap.Rows = Whole.FoldPart(Part, Touched);
    // Runs before the push, so this part's own gap keeps its rows and only earlier ones lose
    // theirs.
    Supersede(Touched);
    if (Gap.Rows.Any())
        Gaps.push_back(Gap);
}

void PartCombiner::Fed(std::int64_t LinesBefore) {
    // Rows these lines took back to 0 have their opening met at 0 in them, or no longer report it.
    PageScan::RowSet Touched;
    for (std::size_t I = 0; I < TagRowCount; ++I) {
        const TagRow& R = Whole.TagTable()[I];
        if (R.ZeroOpenLine > LinesBefore || R.Balance <= 0)
            Touched.Add(I);
    }
    Supersede(Touched);
}

void PartCombiner::Supersede(PageScan::RowSet Drop) {
    // Only ZeroOpen bits are cleared; a gap with other rows still set survives the erase.
    for (Left& Earlier : Gaps)
        Earlier.Rows.ZeroOpen.Bits &= static_cast<std::uint8_t>(~Drop.Bits);
    std::erase_if(Gaps, [](const Left& G) { return !G.Rows.Any(); });
}

void PartCombiner::BeginLine(std::int64_t Start) {
    DropLine();
    LineOpen = true;
    OpenLineStart = Start;
}

void PartCombiner::AddStretch(const PageScan::Stretch& Found, std::int64_t Start,
                              std::int64_t End) {
    // Line.Length is read before Append grows it, giving the bytes ahead of this stretch.
    Stretches.push_back({Start, End, Line.Length, Found.Openings, Found.Closings});
    Line.Append(Found);
}

void PartCombiner::EndLine(const ReadAgain& Again) {
    const std::int64_t LinesBefore = Whole.LineCount();
    Whole.FoldLine(Line, [&](std::size_t Row, bool Closing, std::int64_t Number) {
        // The stretch that holds it, by the counts of each; then its bytes once more.
        const TagRow& R = Whole.TagTable()[Row];
        for (const StretchAt& At : Stretches) {
            const std::int64_t Count = Closing ? At.Closings[Row] : At.Openings[Row];
            // With 3 and 2 openings in two stretches, Number 4 exceeds 3 and becomes 1: the second
            // stretch's first opening.
            if (Number > Count) {
                Number -= Count;
                continue;
            }
            const std::int64_t Found = PageScan::FindText(Again(At.Start, At.End),
                                                          Closing ? R.Closing : R.Opening, Number);
            return Found == 0 ? 0 : At.Before + Found; // 0: the page changed since
        }
        return std::int64_t{0};
    });
    Fed(LinesBefore);
    DropLine();
}

void PartCombiner::DropLine() {
    LineOpen = false;
    Line = {};
    Stretches.clear();
}

PageScan PartCombiner::Finish(const ScanAgain& Again) {
    // An opening met at 0 is reported only for a row left open.
    PageScan::RowSet Closed;
    for (std::size_t I = 0; I < TagRowCount; ++I)
        if (Whole.TagTable()[I].Balance <= 0)
            Closed.Add(I);
    Supersede(Closed);
    for (const Left& Gap : Gaps) {
        PageScan Scan = PageScan::After(Gap.Balances, Gap.LinesBefore, Use);
        Again(Gap.Start, Gap.End, Scan);
        Whole.FillGaps(Scan, Gap.Rows);
    }
    Gaps.clear();
    // Whole is a member, so only an explicit move avoids a copy; Begin must refill it before
    // reuse.
    return std::move(Whole);
}

} // namespace tamrisk
