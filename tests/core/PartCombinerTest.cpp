// The combination of a page's parts on its own, from scans built by hand: no file, no pool.
#include "analysis/PartCombiner.h"
#include "PageFeed.h"
#include "ScanDescription.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {
namespace {

// A run of a page as a part holds it: whole lines, each ended by a LF, or a stretch of one line,
// which ends the line when it ends with a LF. A stretch after the first of its line begins with
// "<", as the cuts make them.
struct PageRun {
    bool Stretch = false;
    std::string Text;
};

PageRun Lines(std::string Text) {
    return {false, std::move(Text)};
}
PageRun Stretch(std::string Text) {
    return {true, std::move(Text)};
}

std::string Joined(const std::vector<PageRun>& Runs) {
    std::string Page;
    for (const PageRun& R : Runs)
        Page += R.Text;
    return Page;
}

// Feeds the lines of Page from From to To, each without its LF.
void FeedLines(PageScan& Scan, std::string_view Page, std::int64_t From, std::int64_t To) {
    auto At = static_cast<std::size_t>(From);
    while (At < static_cast<std::size_t>(To)) {
        const std::size_t End = Page.find('\n', At);
        test::FeedLine(Scan, Page.substr(At, End - At));
        At = End + 1;
    }
}

// The scans of Runs combined as the parts of a page are: the first run of lines as the page, each
// later one as a part keeping Levels open openings, each line in stretches from its stretches.
PageScan Combine(const std::vector<PageRun>& Runs, std::size_t Levels, PageScan::Kernel Use) {
    const std::string Page = Joined(Runs);
    PartCombiner Combined(Use);
    std::int64_t At = 0;
    bool LineBegins = true;
    for (std::size_t I = 0; I < Runs.size(); ++I) {
        const PageRun& R = Runs[I];
        const auto Start = At;
        const auto End = At + static_cast<std::int64_t>(R.Text.size());
        At = End;
        if (I == 0 && R.Stretch)
            Combined.Begin(PageScan(Use)); // the first part's lines before the long one: none
        if (!R.Stretch) {
            if (I == 0) {
                PageScan First(Use);
                FeedLines(First, Page, Start, End);
                Combined.Begin(std::move(First));
            } else {
                PageScan Part = PageScan::Part(Use, Levels);
                FeedLines(Part, Page, Start, End);
                Part.EndPart();
                Combined.Fold(Part, Start, End);
            }
            continue;
        }
        const bool EndsLine = R.Text.ends_with('\n');
        const std::int64_t Bytes = End - (EndsLine ? 1 : 0);
        if (LineBegins)
            Combined.BeginLine(Start);
        PageScan Scan(Use);
        test::FeedStretch(Scan,
                          std::string_view(Page).substr(static_cast<std::size_t>(Start),
                                                        static_cast<std::size_t>(Bytes - Start)),
                          true);
        Combined.AddStretch(Scan.StretchFound(), Start, Bytes);
        LineBegins = EndsLine;
        if (EndsLine)
            Combined.EndLine([&Page](std::int64_t From, std::int64_t To) {
                return Page.substr(static_cast<std::size_t>(From),
                                   static_cast<std::size_t>(To - From));
            });
    }
    return Combined.Finish([&Page](std::int64_t From, std::int64_t To, PageScan& Again) {
        FeedLines(Again, Page, From, To);
    });
}

TEST(PartCombinerTest, CombinedScansAreTheOneScanOfThePage) {
    const struct {
        const char* Name;
        std::vector<PageRun> Runs;
    } Cases[] = {
        {"one part", {Lines("<p>\n</p>\n<frame>\n")}},
        {"balanced across a cut", {Lines("<p>\n"), Lines("</p>\n")}},
        {"below 0 in a later part", {Lines("<p>\n</p>\n"), Lines("x\n</p>\n<p>\n")}},
        {"below 0 twice, the first place kept", {Lines("x\n"), Lines("</td>\n"), Lines("</td>\n")}},
        {"left open from the first part", {Lines("<td\n<td\n"), Lines("x\n"), Lines("\n")}},
        {"openings deeper than a part keeps",
         {Lines("x\n"), Lines("<td\n<td\n<td\n"), Lines("</td>\n"), Lines("y\n")}},
        {"a later part takes a row back to 0",
         {Lines("</a>\n<a\n"), Lines("<a\n<a\n"), Lines("</a>\n</a>\n</a>\n")}},
        {"misuse on a line of a later part", {Lines("<a\n"), Lines("</a><a</a>\n")}},
        {"frames in every part", {Lines("<frame>\n"), Lines("a<frame>b<frame>\n"), Lines("\n")}},
        {"empty parts", {Lines(""), Lines(""), Lines("<p>\n"), Lines("")}},
        {"a long line in stretches",
         {Stretch("<p>x"), Stretch("<td"), Stretch("</td>"), Stretch("<frame>\n")}},
        {"lines, a long line, lines",
         {Lines("</p>\n<td\n"), Stretch("<p>a"), Stretch("<p>b</td>"), Stretch("</td>\n"),
          Lines("</p>\n</p>\n")}},
        {"below 0 inside a stretch", {Lines("<a\n"), Stretch("</a>"), Stretch("</a>x</a>\n")}},
        {"opening met at 0 coming up in a stretch",
         {Lines("</p>\n"), Stretch("<p>"), Stretch("</p><p>"), Stretch("<p>\n"), Lines("x\n")}},
        {"a long line first", {Stretch("<frame>"), Stretch("<a\n"), Lines("</a>\n")}},
    };
    for (const PageScan::Kernel Use : {PageScan::Kernel::Fast, PageScan::Kernel::Portable}) {
        for (const auto& C : Cases) {
            const std::string Page = Joined(C.Runs);
            PageScan Whole(Use);
            FeedLines(Whole, Page, 0, static_cast<std::int64_t>(Page.size()));
            const std::string Want = test::Describe(Whole);
            for (const std::size_t Levels : {std::size_t{1}, std::size_t{256}}) {
                EXPECT_EQ(test::Difference(test::Describe(Combine(C.Runs, Levels, Use)), Want), "")
                    << C.Name << ", keeping " << Levels;
            }
        }
    }
}

// A line begun and dropped (the page changed under the parts) leaves the scan as it stood.
TEST(PartCombinerTest, ALineDroppedLeavesNoTrace) {
    PartCombiner Combined;
    PageScan First;
    test::FeedLine(First, "<p>");
    Combined.Begin(std::move(First));
    Combined.BeginLine(4);
    EXPECT_TRUE(Combined.InLine());
    EXPECT_EQ(Combined.LineStart(), 4);
    PageScan Scan;
    test::FeedStretch(Scan, "</p></p>", true);
    Combined.AddStretch(Scan.StretchFound(), 4, 12);
    Combined.DropLine();
    EXPECT_FALSE(Combined.InLine());
    PageScan Want;
    test::FeedLine(Want, "<p>");
    EXPECT_EQ(test::Difference(
                  test::Describe(Combined.Finish([](std::int64_t, std::int64_t, PageScan&) {})),
                  test::Describe(Want)),
              "");
}

} // namespace
} // namespace tamrisk
