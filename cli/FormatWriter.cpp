/*
 * Turns a format into its writer, a format name into its value and back, and a finding into the
 * place and the path below the site that identify it. One table serves both name lookups, and
 * MakeWriter hands each format only those parts of the WriterPlace that its factory takes.
 */
#include "cli/FormatWriter.h"

#include "cli/Settings.h"

#include <array>

namespace tamrisk {

// These factories are declared here and not in the header, so a parameter list that no longer
// agrees with its definition shows up only at link time.
std::unique_ptr<FormatWriter> MakeTextWriter(LineOutput& Out, const RunSettings& Run, bool ToFile);
std::unique_ptr<FormatWriter> MakeJsonLinesWriter(LineOutput& Out, const RunSettings& Run);
std::unique_ptr<FormatWriter> MakeSarifWriter(LineOutput& Out, const RunSettings& Run);
std::unique_ptr<FormatWriter> MakeJunitWriter(LineOutput& Out, const RunSettings& Run,
                                              const std::string& SpoolFolder);
std::unique_ptr<FormatWriter> MakeGithubWriter(LineOutput& Out, const RunSettings& Run);
std::unique_ptr<FormatWriter> MakeCodeQualityWriter(LineOutput& Out, const RunSettings& Run);
std::unique_ptr<FormatWriter> MakeHtmlWriter(LineOutput& Out, const RunSettings& Run,
                                             const std::string& SpoolFolder);

namespace {
// A format without a row here cannot be chosen by name, and FormatName gives an empty view for it.
constexpr std::array<std::pair<Format, std::string_view>, 7> Names{{
    {Format::Text, "text"},
    {Format::JsonLines, "jsonl"},
    {Format::Sarif, "sarif"},
    {Format::Junit, "junit"},
    {Format::Github, "github"},
    {Format::CodeQuality, "codequality"},
    {Format::Html, "html"},
}};
} // namespace

std::string_view ViewId(ViewName View) {
    return View == ViewName::Report ? "report" : View == ViewName::Listing ? "listing" : "checks";
}

// The match is exact, case included; Found is left as it was when nothing matches.
bool FormatByName(std::string_view Name, Format& Found) {
    for (const auto& [Which, Text] : Names) {
        if (Text == Name) {
            Found = Which;
            return true;
        }
    }
    return false;
}

std::string_view FormatName(Format Which) {
    for (const auto& [Each, Text] : Names)
        if (Each == Which)
            return Text;
    return {};
}

std::unique_ptr<FormatWriter> MakeWriter(Format Which, LineOutput& Out, const RunSettings& Run,
                                         const WriterPlace& Place) {
    // Without a default case the compiler can warn about a format that is not handled. The nullptr
    // is left for a value outside the enumerators.
    switch (Which) {
    case Format::Text:
        return MakeTextWriter(Out, Run, Place.ToFile);
    case Format::JsonLines:
        return MakeJsonLinesWriter(Out, Run);
    case Format::Sarif:
        return MakeSarifWriter(Out, Run);
    case Format::Junit:
        return MakeJunitWriter(Out, Run, Place.SpoolFolder);
    case Format::Github:
        return MakeGithubWriter(Out, Run);
    case Format::CodeQuality:
        return MakeCodeQualityWriter(Out, Run);
    case Format::Html:
        return MakeHtmlWriter(Out, Run, Place.SpoolFolder);
    }
    return nullptr;
}

FindingPlace PlaceOf(const RuleInfo& Rule, const Record& Line, const RunSettings& Run) {
    // A missing page has no file to point into, so its place is the check-list line that asks for
    // it, with no column.
    if (Rule.Rule == FindingRule::MissingPage)
        return {Run.CheckListPath, Line.CheckListLine, 0};
    return {Line.Path, Line.Line, Line.Column};
}

std::string_view SiteRelativePath(ViewName View, const Record& Line, const RunSettings& Run) {
    std::string_view Path = Line.Path;
    const std::string_view Site = Run.SiteDirectory;
    if (!Path.starts_with(Site))
        return Path;
    Path.remove_prefix(Site.size());
    // With the site "site", "site/docs/a.html" becomes "/docs/a.html" in the report, which keeps
    // the slash, and "docs/a.html" in the other views. The result views Line.Path and is no copy.
    if (View != ViewName::Report && !Site.empty() && Site.back() != '/' && Path.starts_with('/'))
        Path.remove_prefix(1);
    return Path;
}

} // namespace tamrisk
