#include "cli/FormatWriter.h"
#include "cli/StreamView.h"

namespace tamrisk {

namespace {

// Today's lines, through the same views the plain run prints with.
class TextWriter final : public FormatWriter {
public:
    TextWriter(LineOutput& Out, const RunContext& Run)
        : Report(&Out, Run.PrintReport && Run.PrintListing ? std::string(ReportHeading) : ""),
          Listing(&Out, Run.PrintReport && Run.PrintListing ? std::string(ListingHeading) : "") {}

    void Begin() override { Report.PrintHeading(); }
    void Add(ViewName View, const Record& Line) override {
        (View == ViewName::Report ? Report : Listing).Add(Line);
    }
    void Finish(std::string_view Error) override {
        if (Error.empty())
            Listing.PrintHeading();
    }

private:
    StreamView Report;
    StreamView Listing;
};

} // namespace

std::unique_ptr<FormatWriter> MakeTextWriter(LineOutput& Out, const RunContext& Run) {
    return std::make_unique<TextWriter>(Out, Run);
}

} // namespace tamrisk
