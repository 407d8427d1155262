/*
 * Writes a run's findings as one SARIF 2.1.0 log. Begin writes the head with the tool, its rules
 * and the base folder, Add writes one result for each rule a record reports, and Finish closes the
 * array and adds the outcome. The pieces form valid JSON only in that order, with Begin and Finish
 * called once each. Results go out as they come, so the only state kept between calls is whether a
 * result has been written yet.
 */
#include "cli/Encoding.h"
#include "cli/FormatWriter.h"
#include "cli/JsonText.h"
#include "cli/LineOutput.h"
#include "cli/Settings.h"

#include <algorithm>

namespace tamrisk {

namespace {

constexpr std::string_view Version = TAMRISK_VERSION;

std::string FileUri(std::string_view AbsolutePath) {
    std::string Uri = "file://";
    AppendUriPath(Uri, AbsolutePath);
    return Uri;
}

Json RuleEntry(const RuleInfo& Rule) {
    Json Entry = Json::object();
    Entry["id"] = Rule.Id;
    Entry["shortDescription"]["text"] = Rule.ShortDescription;
    Entry["fullDescription"]["text"] = Rule.FullDescription;
    Entry["help"]["text"] = Rule.Help;
    Entry["defaultConfiguration"]["level"] = LevelName(Rule.Severity);
    return Entry;
}

// One log, one run. The results stream between a head and a tail written around them; every value
// is the JSON library's text.
class SarifWriter final : public FormatWriter {
public:
    SarifWriter(LineOutput& Target, const RunSettings& Context) : Out(Target), Run(Context) {}

    void Begin() override {
        Json Driver = Json::object();
        Driver["name"] = "tamrisk";
        Driver["version"] = Version;
        Driver["semanticVersion"] = SemanticVersion();
        Json Rules = Json::array();
        // Rules go out in the order of AllRules(), because each result's ruleIndex points into
        // this array by position.
        for (const RuleInfo& Rule : AllRules())
            Rules.push_back(RuleEntry(Rule));
        Driver["rules"] = std::move(Rules);
        Json Tool = Json::object();
        Tool["driver"] = std::move(Driver);

        std::string Folder = Run.CurrentFolder;
        // A relative URI replaces whatever follows the last slash of its base. Without this slash,
        // "a.html" against "/srv/site" would resolve to "/srv/a.html".
        if (Folder.empty() || Folder.back() != '/')
            Folder.push_back('/');
        Json Bases = Json::object();
        Bases["CWD"]["uri"] = FileUri(Folder);

        // The head leaves the run object and its results array open; the tail in Finish has to
        // close exactly these.
        std::string Head =
            "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\","
            "\"runs\":[{\"tool\":";
        Head.append(DumpJson(Tool)).append(",\"originalUriBaseIds\":").append(DumpJson(Bases));
        Head.append(",\"results\":[\n");
        Out.Write(Head);
    }

    void Add(ViewName, const Record& Line, const RecordMarks& Marks) override {
        const RecordRules Rules = RulesOf(Line);
        // A record with two rules gives two results with the same message, each with its own mark:
        // Marks.Rules runs parallel to Rules.Rules.
        for (std::size_t I = 0; I < Rules.Count; ++I) {
            const RuleInfo* Rule = Rules.Rules[I];
            const FindingMark& Mark = Marks.Rules[I];
            Json Result = Json::object();
            Result["ruleId"] = Rule->Id;
            // The subtraction needs Rule to point into the AllRules() array itself, not to a copy.
            // The third rule gives 2.
            Result["ruleIndex"] =
                static_cast<int>(Rule - AllRules().data()); // its place in "rules"
            Result["level"] = LevelName(Rule->Severity);
            Result["message"]["text"] = Utf8Replaced(PrintedLine(Line));
            const FindingPlace Place = PlaceOf(*Rule, Line, Run);
            Json Physical = Json::object();
            Physical["artifactLocation"] = ArtifactLocation(Place.Path);
            // Line numbers in SARIF start at 1, so a place without a line gets no region at all.
            if (Place.Line > 0)
                Physical["region"]["startLine"] = Place.Line;
            Json Location = Json::object();
            Location["physicalLocation"] = std::move(Physical);
            Result["locations"] = Json::array({std::move(Location)});
            Result["partialFingerprints"]["tamrisk/v1"] = Mark.Fingerprint;
            // An ignored finding is still written, with the pattern's text as the reason, so a
            // reader of the log can tell it from one that was never found.
            if (Mark.Suppressed()) {
                Json Suppression = Json::object();
                Suppression["kind"] = "external";
                Suppression["justification"] =
                    Utf8Replaced("ignored by " + std::string(Mark.IgnoredBy));
                Result["suppressions"] = Json::array({std::move(Suppression)});
            }
            if (Mark.State != BaselineState::None)
                Result["baselineState"] = Mark.State == BaselineState::New ? "new" : "unchanged";
            // The comma goes before every result but the first, so Finish can close the array
            // without knowing whether another was to come, and an empty run leaves a valid empty
            // array.
            std::string Text = First ? "" : ",\n";
            First = false;
            Text.append(DumpJson(Result));
            Out.Write(Text);
        }
    }

    // An empty Error means success. Otherwise the results already written stay in the log, and the
    // error follows as a notification.
    void Finish(std::string_view Error) override {
        Json Invocation = Json::object();
        Invocation["executionSuccessful"] = Error.empty();
        if (!Error.empty()) {
            Json Notice = Json::object();
            Notice["level"] = "error";
            Notice["message"]["text"] = Utf8Replaced(Error);
            Invocation["toolExecutionNotifications"] = Json::array({std::move(Notice)});
        }
        std::string Tail = "\n],\"invocations\":[";
        Tail.append(DumpJson(Invocation)).append("]}]}\n");
        Out.Write(Tail);
    }

private:
    static std::string SemanticVersion() {
        // "1.0b" reads "1.0.0-b" in semantic versioning.
        std::string Text(Version);
        // With no suffix the search gives npos, and substr then takes the whole text. "2" is
        // padded to "2.0.0", while "1.2.3" passes unchanged.
        const std::size_t Suffix = Text.find_first_not_of("0123456789.");
        std::string Numbers = Text.substr(0, Suffix);
        while (std::count(Numbers.begin(), Numbers.end(), '.') < 2)
            Numbers.append(".0");
        return Suffix == std::string::npos ? Numbers : Numbers + "-" + Text.substr(Suffix);
    }

    // Absolute paths become full file URIs. Relative ones stay relative and name "CWD", the key
    // that Begin defines in originalUriBaseIds.
    static Json ArtifactLocation(std::string_view Path) {
        Json Artifact = Json::object();
        if (Path.starts_with('/')) {
            Artifact["uri"] = FileUri(Path);
        } else {
            std::string Uri;
            AppendUriPath(Uri, Path);
            Artifact["uri"] = std::move(Uri);
            Artifact["uriBaseId"] = "CWD";
        }
        return Artifact;
    }

    LineOutput& Out;
    const RunSettings& Run;
    bool First = true;
};

} // namespace

std::unique_ptr<FormatWriter> MakeSarifWriter(LineOutput& Out, const RunSettings& Run) {
    return std::make_unique<SarifWriter>(Out, Run);
}

} // namespace tamrisk
