#include "CliRun.h"
#include "TestUtil.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The demo site's output in each format, against the files in tests/golden/demo/: a change of a
// format shows as a diff of its file. TAMRISK_UPDATE_GOLDEN=1 makes the test write the files from
// this build instead (then read the diff, and commit it with the change that made it):
//
//     TAMRISK_UPDATE_GOLDEN=1 ctest --test-dir build -R Golden
//
// Two things are not the format's and are made stable before the comparison: the folder the run
// was made in (SARIF's base URI) and its version, and the order of the listing, which is the file
// system's: the listing's lines of the two formats that print every entry are in path order.

namespace tamrisk {
namespace {

const std::string Folder = TAMRISK_GOLDEN "/demo/";

bool Updating() {
    const char* Update = std::getenv("TAMRISK_UPDATE_GOLDEN");
    return Update != nullptr && std::string_view(Update) == "1";
}

// Text with every From replaced by To.
std::string Replaced(std::string Text, std::string_view From, std::string_view To) {
    for (std::size_t At = 0; (At = Text.find(From, At)) != std::string::npos; At += To.size())
        Text.replace(At, From.size(), To);
    return Text;
}

// SARIF's base URI of the run's folder, and the program's version, as tokens.
std::string StableSarif(const std::string& Run) {
    std::string Text = Run;
    const std::string_view Base = R"("CWD":{"uri":")";
    if (const std::size_t At = Text.find(Base); At != std::string::npos) {
        const std::size_t From = At + Base.size();
        Text.replace(From, Text.find('"', From) - From, "file:///EXAMPLES/");
    }
    Text = Replaced(std::move(Text), R"("version":")" TAMRISK_VERSION R"(")",
                    R"("version":"@VERSION@")");
    return Replaced(std::move(Text), R"("semanticVersion":")" TAMRISK_VERSION R"(")",
                    R"("semanticVersion":"@VERSION@")");
}

// The lines for which IsListed holds put in path order, where the listing's lines stand.
template <typename Pred> std::string ListingInOrder(const std::string& Text, Pred IsListed) {
    std::vector<std::string> Lines = test::SplitLines(Text), Listed;
    for (const std::string& Line : Lines)
        if (IsListed(Line))
            Listed.push_back(Line);
    std::sort(Listed.begin(), Listed.end());
    std::string Out;
    std::size_t Next = 0;
    for (const std::string& Line : Lines)
        Out.append(IsListed(Line) ? Listed[Next++] : Line).push_back('\n');
    return Out;
}

std::string StableText(const std::string& Text) {
    bool InListing = false;
    return ListingInOrder(Text, [&InListing](const std::string& Line) {
        if (Line.starts_with("== "))
            InListing = Line == "== Вывод всех файлов ==";
        return InListing && !Line.starts_with("== ");
    });
}

std::string StableListing(const std::string& Text) {
    return ListingInOrder(Text, [](const std::string&) { return true; });
}

std::string StableJsonLines(const std::string& Text) {
    return ListingInOrder(
        Text, [](const std::string& Line) { return Line.starts_with(R"({"view":"listing",)"); });
}

struct GoldenCase {
    std::string File; // in tests/golden/demo/
    std::vector<std::string> Args;
    std::string (*Stable)(const std::string&);
};

std::string AsIs(const std::string& Text) {
    return Text;
}

const GoldenCase Cases[] = {
    {"plain.txt", {"site/"}, StableText},
    {"text.txt", {"--check", "names,links", "--format", "text", "site/"}, StableText},
    {"report.txt", {"--report", "site/"}, AsIs},
    {"listing.txt", {"--listing", "site/"}, StableListing}, // no headings
    {"jsonl.jsonl", {"--check", "names,links", "--format", "jsonl", "site/"}, StableJsonLines},
    {"sarif.sarif", {"--check", "names,links", "--format", "sarif", "site/"}, StableSarif},
    {"junit.xml", {"--check", "names,links", "--format", "junit", "site/"}, AsIs},
    {"github.txt", {"--check", "names,links", "--format", "github", "site/"}, AsIs},
    {"codequality.json", {"--check", "names,links", "--format", "codequality", "site/"}, AsIs},
    {"html.html", {"--check", "names,links", "--format", "html", "site/"}, AsIs},
};

TEST(Golden, TheDemoSiteInEveryFormat) {
    test::TempDir Summary;
    const std::string SummaryFile = Summary.Prefix() + "summary.md";
    for (const GoldenCase& C : Cases) {
        const bool Github = C.File == "github.txt";
        const test::Outcome R = test::RunCli(TAMRISK_EXAMPLES, C.Args, [&] {
            ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1); // the time html gives
            if (Github)
                ::setenv("GITHUB_STEP_SUMMARY", SummaryFile.c_str(), 1);
            else
                ::unsetenv("GITHUB_STEP_SUMMARY");
        });
        EXPECT_EQ(R.Status, 1) << C.File << "\n" << R.Err; // the demo has findings
        std::vector<std::pair<std::string, std::string>> Made{{C.File, C.Stable(R.Out)}};
        if (Github)
            Made.emplace_back("github-summary.md", test::ReadFile(SummaryFile));
        for (const auto& [Name, Text] : Made) {
            if (Updating()) {
                std::ofstream(Folder + Name, std::ios::binary | std::ios::trunc) << Text;
                continue;
            }
            EXPECT_EQ(Text, test::ReadFile(Folder + Name))
                << Name << " differs from tests/golden/demo/" << Name
                << ": when the change is meant, TAMRISK_UPDATE_GOLDEN=1 writes it anew";
        }
    }
}

} // namespace
} // namespace tamrisk
