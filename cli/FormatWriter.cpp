#include "cli/FormatWriter.h"

#include <array>
#include <cstring>
#include <nettle/sha2.h>

namespace tamrisk {

std::unique_ptr<FormatWriter> MakeTextWriter(LineOutput& Out, const RunContext& Run, bool ToFile);
std::unique_ptr<FormatWriter> MakeJsonLinesWriter(LineOutput& Out, const RunContext& Run);
std::unique_ptr<FormatWriter> MakeSarifWriter(LineOutput& Out, const RunContext& Run);
std::unique_ptr<FormatWriter> MakeJunitWriter(LineOutput& Out, const RunContext& Run,
                                              const std::string& SpoolFolder);
std::unique_ptr<FormatWriter> MakeGithubWriter(LineOutput& Out, const RunContext& Run);
std::unique_ptr<FormatWriter> MakeCodeQualityWriter(LineOutput& Out, const RunContext& Run);

namespace {
constexpr std::array<std::pair<Format, std::string_view>, 6> Names{{
    {Format::Text, "text"},
    {Format::JsonLines, "jsonl"},
    {Format::Sarif, "sarif"},
    {Format::Junit, "junit"},
    {Format::Github, "github"},
    {Format::CodeQuality, "codequality"},
}};
} // namespace

std::string_view ViewId(ViewName View) {
    return View == ViewName::Report ? "report" : View == ViewName::Listing ? "listing" : "checks";
}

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

std::unique_ptr<FormatWriter> MakeWriter(Format Which, LineOutput& Out, const RunContext& Run,
                                         const WriterPlace& Place) {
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
    }
    return nullptr;
}

FindingPlace PlaceOf(const RuleInfo& Rule, const Record& Line, const RunContext& Run) {
    if (Rule.Rule == FindingRule::MissingPage)
        return {Run.CheckListPath, Line.CheckListLine, 0};
    return {Line.Path, Line.Line, Line.Column};
}

std::string_view SiteRelativePath(ViewName View, const Record& Line, const RunContext& Run) {
    std::string_view Path = Line.Path;
    const std::string_view Site = Run.SiteDirectory;
    if (!Path.starts_with(Site))
        return Path;
    Path.remove_prefix(Site.size());
    if (View != ViewName::Report && !Site.empty() && Site.back() != '/' && Path.starts_with('/'))
        Path.remove_prefix(1);
    return Path;
}

std::string Fingerprints::Next(ViewName View, const RuleInfo& Rule, const Record& Line,
                               const RunContext& Run) {
    // Each field is length-prefixed, so no two keys hash the same text.
    std::string Key;
    const auto Field = [&Key](std::string_view Text) {
        Key.append(std::to_string(Text.size())).push_back(':');
        Key.append(Text);
    };
    Field(Rule.Id);
    Field(SiteRelativePath(View, Line, Run));
    Field(Line.Tag);
    if (View == ViewName::Checks)
        Field(Line.Reference); // a page's links: the link tells them apart, never its line

    sha256_ctx Hash;
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> Digest{};
    std::uint64_t Ordinal = 0;
    if (View != ViewName::Listing) { // listed paths are unique; pages and their links may repeat
        sha256_init(&Hash);
        sha256_update(&Hash, Key.size(), reinterpret_cast<const std::uint8_t*>(Key.data()));
        sha256_digest(&Hash, Digest.size(), Digest.data());
        std::uint64_t Short = 0;
        std::memcpy(&Short, Digest.data(), sizeof Short);
        Ordinal = Seen[Short]++;
    }
    Field(std::to_string(Ordinal));
    sha256_init(&Hash);
    sha256_update(&Hash, Key.size(), reinterpret_cast<const std::uint8_t*>(Key.data()));
    sha256_digest(&Hash, Digest.size(), Digest.data());
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Text;
    for (const std::uint8_t Byte : Digest) {
        Text.push_back(Hex[Byte >> 4]);
        Text.push_back(Hex[Byte & 15]);
    }
    return Text;
}

} // namespace tamrisk
