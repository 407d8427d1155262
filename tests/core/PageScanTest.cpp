#include "LiteralChecks.h"
#include "TestUtil.h"
#include "analysis/PageChecks.h"
#include "analysis/PageScan.h"
#include "rtl/TextFile.h"

#include <gtest/gtest.h>
#include <random>

namespace tamrisk {
namespace {

using Lines = std::vector<std::string>;

const std::string Misuse = " - Ошибка, неправильно использован тэг";
const std::string Unopened = " - Ошибка, не открытый тэг закрыт";
std::string OpenCount(int N) { return " - Ошибка, тэг открыт " + std::to_string(N) + " раза и не закрыт"; }
const std::string Frame = "Используется тэг <frame>";

Lines Scan(const Lines& Page) {
    PageScan S;
    for (const auto& L : Page)
        S.ScanLine(L);
    test::RecordingView View;
    S.ReportBalance(View);
    S.ReportFrames(View);
    return View.Lines;
}

Lines Report(const PageScan& S) {
    test::RecordingView View;
    S.ReportBalance(View);
    S.ReportFrames(View);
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
            S.ScanPiece(Piece, Ends);
            if (Ends)
                break;
            if (Rest.empty()) {
                S.ScanPiece({}, true);
                break;
            }
        }
    }
    return Report(S);
}

// A page read through the reader's blocks of BlockSize bytes: the way a run reads it (the whole
// lines of a block in one go, a line that runs past the block in pieces), or by pieces alone.
Lines ScanFileInPieces(const std::string& Path, std::size_t BlockSize, bool WholeLines) {
    PageScan S;
    TextFile File(Path, BlockSize);
    while (!File.Eof()) {
        if (WholeLines) {
            if (const std::string_view Run = File.ReadWholeLines(); !Run.empty()) {
                S.ScanPaddedLines(Run);
                continue;
            }
        }
        TextFile::Piece P;
        do {
            P = File.ReadPiece();
            S.ScanPaddedPiece(P.Bytes, P.EndsLine);
        } while (!P.EndsLine);
    }
    File.Close();
    return Report(S);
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
        {"closing first, last line exactly <tr>", {"</tr>", "<tr>"}, {"</tr>" + Misuse, "</tr>" + Unopened}},
        {"openings of a line count before its closings", {"</td><td>"}, {"</td>" + Misuse}},
        {"opening with attributes is not <tr>", {"<tr class=x>", "</tr>"}, {"</tr>" + Unopened}},
        {"capitals never count", {"<HTML>", "<P>", "x"}, {}},
        {"area counts as <a", {"<area href=x>", "x"}, {"</a>" + OpenCount(1)}},
        {"abbr counts as <a", {"<abbr>x</abbr>", "y"}, {"</a>" + OpenCount(1)}},
        {"three open paragraphs", {"<p>", "<p>", "<p>", "x"}, {"</p>" + OpenCount(3)}},
        {"empty last line never misuses", {"<p>x</p>", ""}, {}},
        {"<table with attributes counts", {"<table border=1>", "x"}, {"</table>" + OpenCount(1)}},
        {"<td> and <table> do not mix", {"<td><table>", "x"}, {"</td>" + OpenCount(1), "</table>" + OpenCount(1)}},
        {"rows report in table order",
         {"<p>", "<html>", "</a>", "x"},
         {"</html>" + OpenCount(1), "</a>" + Unopened, "</p>" + OpenCount(1)}},
        {"negative balance then back up", {"</p></p>", "<p><p><p>", "x"}, {"</p>" + Unopened, "</p>" + OpenCount(1)}},
        {"misuse needs balance 0 at the opening", {"<p>", "x<p>y</p>"}, {"</p>" + OpenCount(1)}},
        {"second opening meets balance 0", {"</p>", "<p><p></p>"}, {"</p>" + Misuse, "</p>" + Unopened}},
        {"closing text split by a NUL is none", {std::string("</p\0>", 5), "x"}, {}},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Scan(C.Page), C.Expected) << C.Name;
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
        "<html>", "</html>", "<title>", "</title>", "<head>", "</head>", "<tr>", "</tr>", "<td", "</td>",
        "<table", "</table>", "<a", "</a>", "<p>", "</p>", "<frame>", "<frame", "<abbr>", "<area ",
        "<td>", "<table>", "<TR>", "</P>", "<", "</", "/", ">", "<t", "</t", "<h", "<ht", "</tabl", "<p",
        "x", " ", "0", "\n", "\r\n", "\r", "\x1a", "\0"s, "<p\r>", "</a\r>", "<fr\rame>",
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

        // Through the real reader and the file-level checks, the way a run reads a page.
        const auto Path = Dir.Write("page.htm", Bytes);
        test::RecordingView OnePass;
        CheckPage(Path, OnePass);
        ASSERT_EQ(OnePass.Lines, Expected) << "page bytes: " << ::testing::PrintToString(Bytes);

        test::RecordingView Separate;
        CheckTagBalance(Path, Separate);
        CheckFrameTags(Path, Separate);
        ASSERT_EQ(Separate.Lines, Expected) << ::testing::PrintToString(Bytes);

        // In pieces: texts and CRs cut at every place, by the caller or by the reader's blocks.
        static const std::vector<std::size_t> CutTables[] = {{1}, {0, 3, 1, 7, 2}, {8, 9, 15, 16, 17, 31, 32, 33, 40}};
        ASSERT_EQ(ScanInPieces(Page, CutTables[Round % 3]), Expected) << ::testing::PrintToString(Bytes);
        const std::size_t Block = 1 + static_cast<std::size_t>(Round) % 97;
        ASSERT_EQ(ScanFileInPieces(Path, Block, false), Expected) << "block " << Block << ", " << ::testing::PrintToString(Bytes);
        ASSERT_EQ(ScanFileInPieces(Path, Block, true), Expected) << "block " << Block << ", " << ::testing::PrintToString(Bytes);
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
            const std::string Filler = ShortLines ? std::string(61, 'x') + "\n" : std::string(62, 'x');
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
            CheckPage(Path, View);
            ASSERT_EQ(View.Lines, Expected) << (ShortLines ? "short lines" : "one line") << ", offset " << Offset;
        }
    }
}

TEST(PageScan, FindingsAreMarkedAsSuch) {
    test::TempDir Dir;
    const auto Path = Dir.Write("p.htm", "<p>\n<frame>\n");
    test::RecordingView View;
    CheckPage(Path, View);
    ASSERT_EQ(View.Kinds.size(), 2u);
    EXPECT_EQ(View.Kinds[0], LineKind::Finding);
    EXPECT_EQ(View.Kinds[1], LineKind::Finding);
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
