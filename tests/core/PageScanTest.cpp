#include "analysis/PageScan.h"
#include "LiteralChecks.h"
#include "PageFeed.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "analysis/PageReport.h"
#include "analysis/ScanPage.h"
#include "rtl/TextFile.h"

#include <gtest/gtest.h>
#include <random>

namespace tamrisk {
namespace {

using Lines = std::vector<std::string>;

using test::Frame;
using test::Misuse;
using test::OpenCount;
using test::Unopened;

Lines Scan(const Lines& Page, PageScan::Kernel Use = PageScan::Kernel::Fast) {
    PageScan S(Use);
    for (const auto& L : Page)
        test::FeedLine(S, L);
    test::RecordingView View;
    ReportPage(S, View);
    return View.Lines;
}

Lines Report(const PageScan& S) {
    test::RecordingView View;
    ReportPage(S, View);
    return View.Lines;
}

// The page's lines fed in pieces cut at the given lengths, in turn; a zero makes an empty piece.
// Now and then a line ends on a further, empty piece.
Lines ScanInPieces(const Lines& Page, const std::vector<std::size_t>& Cuts) {
    PageScan S;
    std::size_t Next = 0;
    for (const std::string& L : Page) {
        std::string_view Rest = L;
        for (;;) {
            const std::size_t Take = std::min(Cuts[Next++ % Cuts.size()], Rest.size());
            // Each piece from its own copy, so no byte behind it can be read by mistake.
            const std::string Piece(Rest.substr(0, Take));
            Rest.remove_prefix(Take);
            const bool Ends = Rest.empty() && Next % 3 != 0;
            test::FeedPiece(S, Piece, Ends);
            if (Ends)
                break;
            if (Rest.empty()) {
                test::FeedPiece(S, {}, true);
                break;
            }
        }
    }
    return Report(S);
}

// The findings with their places, as the run reports them for the page at Path.
std::vector<test::LiteralFinding> PlacesOf(const PageScan& S) {
    test::RecordingView View;
    ReportPage(S, View, "page");
    std::vector<test::LiteralFinding> Found;
    for (std::size_t I = 0; I < View.Lines.size(); ++I)
        Found.push_back({View.Lines[I], View.Records[I].Line, View.Records[I].Column});
    return Found;
}

TEST(PageScan, BalanceRules) {
    const struct {
        const char* Name;
        Lines Page;
        Lines Expected;
    } Cases[] = {
        {"empty page", {}, {}},
        {"no tag texts", {"plain text", "<b>bold</b>"}, {}},
        {"html over two lines", {"<html>", "</html>"}, {}},
        {"one-line paragraph is misuse", {"<p>word</p>"}, {"</p>" + Misuse}},
        {"last line exactly <p>", {"x", "<p>"}, {"</p>" + Misuse, "</p>" + OpenCount(1)}},
        {"last line word then <p>", {"x", "word<p>"}, {"</p>" + OpenCount(1)}},
        {"two openings on the last line", {"x", "<p>a<p>"}, {"</p>" + OpenCount(2)}},
        {"closing first, word then opening last", {"</tr>", "word<tr>"}, {"</tr>" + Unopened}},
        {"closing first, last line exactly <tr>",
         {"</tr>", "<tr>"},
         {"</tr>" + Misuse, "</tr>" + Unopened}},
        {"openings of a line count before its closings", {"</td><td>"}, {"</td>" + Misuse}},
        {"opening with attributes is not <tr>", {"<tr class=x>", "</tr>"}, {"</tr>" + Unopened}},
        {"capitals never count", {"<HTML>", "<P>", "x"}, {}},
        {"area counts as <a", {"<area href=x>", "x"}, {"</a>" + OpenCount(1)}},
        {"abbr counts as <a", {"<abbr>x</abbr>", "y"}, {"</a>" + OpenCount(1)}},
        {"three open paragraphs", {"<p>", "<p>", "<p>", "x"}, {"</p>" + OpenCount(3)}},
        {"empty last line never misuses", {"<p>x</p>", ""}, {}},
        {"<table with attributes counts", {"<table border=1>", "x"}, {"</table>" + OpenCount(1)}},
        {"<td> and <table> do not mix",
         {"<td><table>", "x"},
         {"</td>" + OpenCount(1), "</table>" + OpenCount(1)}},
        {"rows report in table order",
         {"<p>", "<html>", "</a>", "x"},
         {"</html>" + OpenCount(1), "</a>" + Unopened, "</p>" + OpenCount(1)}},
        {"negative balance then back up",
         {"</p></p>", "<p><p><p>", "x"},
         {"</p>" + Unopened, "</p>" + OpenCount(1)}},
        {"misuse needs balance 0 at the opening", {"<p>", "x<p>y</p>"}, {"</p>" + OpenCount(1)}},
        {"second opening meets balance 0",
         {"</p>", "<p><p></p>"},
         {"</p>" + Misuse, "</p>" + Unopened}},
        {"closing text split by a NUL is none", {std::string("</p\0>", 5), "x"}, {}},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Scan(C.Page), C.Expected) << C.Name;
        EXPECT_EQ(Scan(C.Page, PageScan::Kernel::Portable), C.Expected) << C.Name << " (portable)";
        EXPECT_EQ(test::CheckTagBalanceLiterally(C.Page), C.Expected) << C.Name << " (reference)";
    }
}

TEST(PageScan, FrameRules) {
    const struct {
        const char* Name;
        Lines Page;
        std::size_t Frames;
    } Cases[] = {
        {"none", {"<html>", "</html>"}, 0},
        {"three on a line", {"<frame><frame>x<frame>"}, 3},
        {"only the bare tag", {"<frame src=a>", "<frameset>", "<FRAME>", "<frame"}, 0},
        {"across lines", {"<frame>", "x", "<frame>"}, 2},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Scan(C.Page), Lines(C.Frames, Frame)) << C.Name;
        EXPECT_EQ(test::CheckFrameTagsLiterally(C.Page).size(), C.Frames) << C.Name;
    }
}

TEST(PageScan, BalanceLinesComeBeforeFrameLines) {
    EXPECT_EQ(Scan({"<frame><p>", "x"}), (Lines{"</p>" + OpenCount(1), Frame}));
}

// Pages built from pieces of all sixteen texts, near misses, line ends, byte 26 and NUL: the
// one-pass scan must report exactly what the literal algorithm reports.
TEST(PageScan, AgreesWithTheLiteralAlgorithmOnGeneratedPages) {
    using namespace std::string_literals;
    const std::vector<std::string> Pieces = {
        "<html>",  "</html>", "<title>", "</title>", "<head>",    "</head>", "<tr>", "</tr>",
        "<td",     "</td>",   "<table",  "</table>", "<a",        "</a>",    "<p>",  "</p>",
        "<frame>", "<frame",  "<abbr>",  "<area ",   "<td>",      "<table>", "<TR>", "</P>",
        "<",       "</",      "/",       ">",        "<t",        "</t",     "<h",   "<ht",
        "</tabl",  "<p",      "x",       " ",        "0",         "\n",      "\r\n", "\r",
        "\x1a",    "\0"s,     "<p\r>",   "</a\r>",   "<fr\rame>",
    };
    std::mt19937 Random(2024);
    test::TempDir Dir;
    for (int Round = 0; Round < 3000; ++Round) {
        std::string Bytes;
        const int Count = static_cast<int>(Random() % 40);
        for (int I = 0; I < Count; ++I)
            Bytes += Pieces[Random() % Pieces.size()];
        const Lines Page = test::SplitLinesLiterally(Bytes);
        Lines Expected = test::CheckTagBalanceLiterally(Page);
        const Lines Frames = test::CheckFrameTagsLiterally(Page);
        Expected.insert(Expected.end(), Frames.begin(), Frames.end());

        // Through the real reader and the report, the way a run reads a page, and each half of the
        // report from a read of its own.
        const auto Path = Dir.Write("page.htm", Bytes);
        test::RecordingView OnePass;
        ReportPage(ScanPage(Path), OnePass, Path);
        ASSERT_EQ(OnePass.Lines, Expected) << "page bytes: " << ::testing::PrintToString(Bytes);

        test::RecordingView Separate;
        ReportBalance(ScanPage(Path), Separate, Path);
        ReportFrames(ScanPage(Path), Separate, Path);
        ASSERT_EQ(Separate.Lines, Expected) << ::testing::PrintToString(Bytes);

        // In pieces: texts and CRs cut at every place, by the caller or by the reader's blocks.
        static const std::vector<std::size_t> CutTables[] = {
            {1}, {0, 3, 1, 7, 2}, {8, 9, 15, 16, 17, 31, 32, 33, 40}};
        ASSERT_EQ(ScanInPieces(Page, CutTables[Round % 3]), Expected)
            << ::testing::PrintToString(Bytes);
        const std::size_t Block = 1 + static_cast<std::size_t>(Round) % 97;
        // The run's own read loop over small blocks, so lines run past them and come in pieces, with
        // each kernel; the places too.
        const auto Places = test::CheckPageLiterally(Page);
        for (const auto Use : {PageScan::Kernel::Fast, PageScan::Kernel::Portable}) {
            const PageScan S = ScanPage(Path, Block, Use);
            ASSERT_EQ(PlacesOf(S), Places)
                << "block " << Block << ", " << ::testing::PrintToString(Bytes);
            ASSERT_EQ(PlacesOf(ScanPage(Path, 0, Use)), Places) << ::testing::PrintToString(Bytes);
        }
    }
}

// Pages past a megabyte, read the way a run reads them: a group of texts, lone CRs and a line end
// sits across the first block edge at every offset, in a page of short lines and in one that is a
// single long line.
TEST(PageScan, TextsAcrossTheReadersBlockEdge) {
    const std::string Group = "<p\r></table><fr\rame>\r\n<td</a\r>\r";
    constexpr std::size_t Edge = std::size_t{1} << 20;
    test::TempDir Dir;
    for (const bool ShortLines : {true, false}) {
        for (std::size_t Offset = 0; Offset <= Group.size(); ++Offset) {
            std::string Bytes;
            Bytes.reserve(Edge + 4096);
            const std::string Filler =
                ShortLines ? std::string(61, 'x') + "\n" : std::string(62, 'x');
            while (Bytes.size() + Filler.size() < Edge - Offset)
                Bytes += Filler;
            Bytes.append(Edge - Offset - Bytes.size(), 'y');
            Bytes += Group;
            Bytes.append(3000, 'z');
            Bytes += "<p>";
            const Lines Page = test::SplitLinesLiterally(Bytes);
            Lines Expected = test::CheckTagBalanceLiterally(Page);
            const Lines Frames = test::CheckFrameTagsLiterally(Page);
            Expected.insert(Expected.end(), Frames.begin(), Frames.end());
            ASSERT_FALSE(Frames.empty());

            const auto Path = Dir.Write("edge.htm", Bytes);
            test::RecordingView View;
            ReportPage(ScanPage(Path), View, Path);
            ASSERT_EQ(View.Lines, Expected)
                << (ShortLines ? "short lines" : "one line") << ", offset " << Offset;
            ASSERT_EQ(PlacesOf(ScanPage(Path)), test::CheckPageLiterally(Page)) << Offset;
        }
    }
}

// Where each finding stands, worked out by hand: line and byte from 1, CRs not counted.
TEST(PageScan, FindingsSayWhereTheyStand) {
    using F = test::LiteralFinding;
    const struct {
        const char* Name;
        std::string Bytes;
        std::vector<F> Expected;
    } Cases[] = {
        {"misuse stands at the last line", "x\ny\n<p>z</p>\n", {{"</p>" + Misuse, 3, 0}}},
        {"a closing before any opening on line 3",
         "<tr>\n</tr>\nab</tr>\n<tr>x\n</tr>\n",
         {{"</tr>" + Unopened, 3, 3}}},
        {"the second closing of a line takes it below 0",
         "<a\n</a> </a>\n",
         {{"</a>" + Unopened, 2, 6}}},
        // The line's openings count first, so the closing that goes below 0 is the second one.
        {"openings later on the line come first", "</p></p><p>\nx\n", {{"</p>" + Unopened, 1, 5}}},
        {"an opening on line 3 never closed after balanced lines",
         "<td></td>\n<td></td>\n  <td>\nq\n",
         {{"</td>" + OpenCount(1), 3, 3}}},
        {"the first of two open stands for them",
         "<td>\n  <td>\n</td>\n<td></td> <td>\nq\n",
         {{"</td>" + OpenCount(2), 1, 1}}},
        {"left open after going below 0 and back",
         "</p>\n<p> <p>\nx\n",
         {{"</p>" + Unopened, 1, 1}, {"</p>" + OpenCount(1), 2, 5}}},
        {"frames at their columns",
         "ab<frame>\n\n  <frame>x<frame>\n",
         {{Frame, 1, 3}, {Frame, 3, 3}, {Frame, 3, 11}}},
        {"CR LF lines and a lone CR",
         "<html>\r\n\r\nz\r<p>\r\n",
         {{"</html>" + OpenCount(1), 1, 1}, {"</p>" + OpenCount(1), 3, 2}}},
    };
    test::TempDir Dir;
    for (const auto& C : Cases) {
        const auto Path = Dir.Write("page.htm", C.Bytes);
        EXPECT_EQ(PlacesOf(ScanPage(Path)), C.Expected) << C.Name;
        EXPECT_EQ(test::CheckPageLiterally(test::SplitLinesLiterally(C.Bytes)), C.Expected)
            << C.Name << " (reference)";
    }
}

TEST(PageScan, FindingsAreMarkedAsSuch) {
    test::TempDir Dir;
    const auto Path = Dir.Write("p.htm", "<p>\n<frame>\n");
    test::RecordingView View;
    ReportPage(ScanPage(Path), View, Path);
    EXPECT_EQ(View.Types(), (std::vector<RecordType>{RecordType::Finding, RecordType::Finding}));
}

// A minified page: one line, many openings. The count must be exact (and the scan linear, which
// the benchmarks measure).
TEST(PageScan, OneLongLineWithManyOpenings) {
    std::string Line;
    for (int I = 0; I < 100000; ++I)
        Line += "<a href=x>y";
    Line += "</a>";
    EXPECT_EQ(Scan({Line, "x"}), (Lines{"</a>" + OpenCount(99999)}));
}

} // namespace
} // namespace tamrisk
