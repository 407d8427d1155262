#include "cli/Encoding.h"
#include "cli/FormatWriter.h"
#include "cli/JsonText.h"
#include "cli/LineOutput.h"
#include "cli/Settings.h"

namespace tamrisk {

namespace {

// GitLab's Code Quality report: one JSON array, its entries streamed as the findings come.
class CodeQualityWriter final : public FormatWriter {
public:
    CodeQualityWriter(LineOutput& Target, const RunSettings& Context) : Out(Target), Run(Context) {}

    void Begin() override { Out.Write("["); }

    void Add(ViewName, const Record& Line, const RecordMarks& Marks) override {
        const RecordRules Rules = RulesOf(Line);
        for (std::size_t I = 0; I < Rules.Count; ++I) {
            const RuleInfo* Rule = Rules.Rules[I];
            if (Marks.Rules[I].Suppressed())
                continue;
            const FindingPlace Place = PlaceOf(*Rule, Line, Run);
            Json Issue = Json::object();
            Issue["description"] = Utf8Replaced(PrintedLine(Line));
            Issue["check_name"] = Rule->Id;
            Issue["fingerprint"] = Marks.Rules[I].Fingerprint;
            Issue["severity"] = Rule->Severity == Level::Error     ? "major"
                                : Rule->Severity == Level::Warning ? "minor"
                                                                   : "info";
            Issue["location"]["path"] = Utf8Replaced(Place.Path);
            // The report needs a line; a finding about a whole file is put on its first.
            Issue["location"]["lines"]["begin"] = Place.Line > 0 ? Place.Line : 1;
            Put(Issue);
        }
    }

    void Finish(std::string_view Error) override {
        if (!Error.empty()) {
            // The report has no place for a failed run but its issues: the error is one, so a
            // merge request shows that the figures are not whole.
            Json Issue = Json::object();
            Issue["description"] = "tamrisk-cli: " + Utf8Replaced(Error);
            Issue["check_name"] = "io-error";
            Issue["fingerprint"] = "io-error";
            Issue["severity"] = "blocker";
            Issue["location"]["path"] = Utf8Replaced(Run.CheckListPath);
            Issue["location"]["lines"]["begin"] = 1;
            Put(Issue);
        }
        Out.Write(First ? "]\n" : "\n]\n");
    }

private:
    void Put(const Json& Issue) {
        std::string Text = First ? "\n" : ",\n";
        First = false;
        Text.append(DumpJson(Issue));
        Out.Write(Text);
    }

    LineOutput& Out;
    const RunSettings& Run;
    bool First = true;
};

} // namespace

std::unique_ptr<FormatWriter> MakeCodeQualityWriter(LineOutput& Out, const RunSettings& Run) {
    return std::make_unique<CodeQualityWriter>(Out, Run);
}

} // namespace tamrisk
