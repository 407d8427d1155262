#pragma once

#include "cli/Rules.h"
#include "rtl/Record.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tamrisk {

class LineOutput;
struct RunSettings;

enum class ViewName : std::uint8_t { Report, Listing, Checks };
std::string_view ViewId(ViewName View); // "report", "listing", "checks"

enum class BaselineState : std::uint8_t { None, New, Unchanged };

// What the gate says of one rule of a finding.
struct FindingMark {
    std::string Fingerprint;    // empty when no writer asked for fingerprints
    std::string_view IgnoredBy; // "FILE:LINE" of the ignore line that suppresses it, else empty
    BaselineState State = BaselineState::None; // None without a baseline
    bool Suppressed() const { return !IgnoredBy.empty(); }
};

// The marks of a record: one for each of its rules, in the order of RulesOf.
struct RecordMarks {
    std::array<FindingMark, 2> Rules;
};

// A finding of the baseline that the run did not meet again.
struct FixedFinding {
    std::string Rule;
    std::string Fingerprint;
    std::string Object; // its jsonl object, of type "fixed"
};

// One format over the stream of records. Records come in output order, report before listing;
// writers copy what they keep, and print the gate's marks but never judge. Finish is called once,
// at the end of the run: Error is empty when the run completed, else what stderr says of the error
// that ended it, without "tamrisk-cli: " ("site/: File not found."). Write failures raise IoError.
class FormatWriter {
public:
    virtual ~FormatWriter() = default;
    virtual void Begin() {}
    virtual void Add(ViewName View, const Record& Line, const RecordMarks& Marks) = 0;
    // After the listing, before the name and link checks, when the run makes them: these may take a
    // while before their first finding.
    virtual void BeginChecks() {}
    // After the last record of a completed run, each finding of the baseline that is gone, to a
    // writer that takes them: a huge baseline is not made into records for nobody.
    virtual bool TakesFixed() const { return false; }
    virtual void AddFixed(const FixedFinding&) {}
    virtual void Finish(std::string_view Error) = 0;
};

enum class Format : std::uint8_t { Text, JsonLines, Sarif, Junit, Github, CodeQuality, Html };

// One --format: where a format goes, stdout when File is empty.
struct FormatRequest {
    Format Which = Format::Text;
    std::string File;
    bool operator==(const FormatRequest&) const = default;
};

// "text", "jsonl", ...; false when Name is none of them.
bool FormatByName(std::string_view Name, Format& Found);
std::string_view FormatName(Format Which);

// Where a writer's bytes go, beyond its LineOutput.
struct WriterPlace {
    bool ToFile = false;              // a file, not stdout: the text records an error in it
    std::string SpoolFolder = "/tmp"; // for what a writer holds until the end of the run
};

std::unique_ptr<FormatWriter> MakeWriter(Format Which, LineOutput& Out, const RunSettings& Run,
                                         const WriterPlace& Place = {});
// The github format's step summary, a writer of its own: it goes to its own file.
std::unique_ptr<FormatWriter> MakeGithubSummaryWriter(LineOutput& Out, const RunSettings& Run);

// Where a finding lies: the file (its path as given) and, where known, its line and column.
struct FindingPlace {
    std::string_view Path;
    std::int64_t Line = 0;
    std::int64_t Column = 0;
};
FindingPlace PlaceOf(const RuleInfo& Rule, const Record& Line, const RunSettings& Run);

// The path below the site: the check-list line for the report, the path below the listed folder
// for the listing. Stable across checkouts of the site in other places.
std::string_view SiteRelativePath(ViewName View, const Record& Line, const RunSettings& Run);

} // namespace tamrisk
