#include "cli/FormatWriter.h"
#include "cli/Settings.h"
#include "cli/StreamView.h"

namespace tamrisk {

namespace {

// Today's lines, through the same views the plain run prints with.
class TextWriter final : public FormatWriter {
public:
    TextWriter(LineOutput& Out, const RunSettings& Run, bool File)
        : Target(Out), ToFile(File),
          Report(&Out, Run.PrintReport && Run.PrintListing ? std::string(ReportHeading) : ""),
          Listing(&Out, Run.PrintReport && Run.PrintListing ? std::string(ListingHeading) : ""),
          Checks(&Out, std::string(ChecksHeading)), WithChecks(Run.Checks()) {}

    void Begin() override { Report.PrintHeading(); }
    void Add(ViewName View, const Record& Line, const RecordMarks&) override { // marks are not text
        (View == ViewName::Report    ? Report
         : View == ViewName::Listing ? Listing
                                     : Checks)
            .Add(Line);
    }
    // The headings go out before the checks start: a slow link check is seen to be under way.
    void BeginChecks() override {
        Listing.PrintHeading(); // the checks follow the listing, even an empty one
        Checks.PrintHeading();
    }
    void Finish(std::string_view Error) override {
        if (!Error.empty()) {
            // A file must never pass for a whole run; stdout leaves that to stderr.
            if (ToFile)
                Target.WriteLine("tamrisk-cli: " + std::string(Error));
            return;
        }
        Listing.PrintHeading();
        if (WithChecks)
            Checks.PrintHeading();
    }

private:
    LineOutput& Target;
    bool ToFile;
    StreamView Report;
    StreamView Listing;
    StreamView Checks;
    bool WithChecks;
};

} // namespace

std::unique_ptr<FormatWriter> MakeTextWriter(LineOutput& Out, const RunSettings& Run, bool ToFile) {
    return std::make_unique<TextWriter>(Out, Run, ToFile);
}

} // namespace tamrisk
