/*
 * Runs the analysis of a site against a check list and compares the lines and records that arrive
 * in its two views, the report and the listing. Most tests build a small site in the fixture's
 * temporary folder, write a check list and go through Analyze, which catches an IoError and
 * returns its text beside whatever the views held by then. Site text and check-list line are
 * joined with nothing between them, which is why many tests end the site with "/". Runs with
 * several jobs are held to the same results as runs with one.
 */
#include "analysis/RunAnalysis.h"
#include "LineRecords.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "rtl/IoError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tamrisk {
namespace {

using Lines = std::vector<std::string>;

using test::NotFound;

struct RunResult {
    test::RecordingView Report;
    test::RecordingView Listing;
    std::string Error; // empty when the run completed
};

// Only IoError becomes part of the result; any other exception passes through and fails the test.
RunResult Analyze(const std::string& Site, const std::string& CheckList, unsigned Jobs = 1) {
    RunResult R;
    // Both views start with a stale line, so a run that did not clear them would show it in the
    // compared lines, even when it ends with an error.
    R.Report.Add(test::TextLine("left from before"));
    R.Listing.Add(test::TextLine("left from before"));
    try {
        RunAnalysis(
            Site, R.Report, R.Listing, [] {}, CheckList, Jobs);
    } catch (const IoError& Error) {
        R.Error = Error.what();
    }
    return R;
}

class RunAnalysisTest : public ::testing::Test {
protected:
    // Writes the list under one fixed name and returns its path, ready to pass to Analyze. The
    // file lies beside the site folder, not in it, so it does not turn up in the site's listing.
    std::string CheckList(std::string_view Bytes) { return Dir.Write("filetest.txt", Bytes); }
    test::TempDir Dir;
};

TEST_F(RunAnalysisTest, FoundAndMissingPages) {
    const auto Site = Dir.MakeFolder("site");
    Dir.Write("site/index.htm", "<html>\n</html>\n");
    Dir.Write("site/empty.htm", "");
    Dir.Write("site/wild*card?.htm", "x");
    // The file wild*card?.htm exists, so a line "wild*" treated as a pattern would match it; taken
    // literally, it names nothing.
    const RunResult R = Analyze(
        Site + "/", CheckList("index.htm\nmissing.htm\nempty.htm\nwild*card?.htm\nwild*\n"));
    EXPECT_EQ(R.Error, "");
    EXPECT_EQ(R.Report.Lines, (Lines{
                                  Site + "/index.htm - 15байт", Site + "/missing.htm" + NotFound,
                                  Site + "/empty.htm - 0байт", Site + "/wild*card?.htm - 1байт",
                                  Site + "/wild*" + NotFound, // "*" is no pattern
                              }));
    // A found line says that its page is read next.
    EXPECT_EQ(R.Report.Types(),
              (std::vector<RecordType>{RecordType::Page, RecordType::Finding, RecordType::Page,
                                       RecordType::Page, RecordType::Finding}));
    ASSERT_EQ(R.Report.Records.size(), 5u);
    for (std::size_t I = 0; I < 5; ++I) {
        // Check-list lines are numbered from 1, and missing pages count like found ones.
        EXPECT_EQ(R.Report.Records[I].CheckListLine, static_cast<std::int64_t>(I) + 1);
        EXPECT_EQ(R.Report.Records[I].Path,
                  R.Report.Lines[I].substr(0, R.Report.Lines[I].find(" - ")));
    }
    EXPECT_EQ(R.Report.Records[1].Rule, FindingRule::MissingPage);
    EXPECT_EQ(R.Report.Records[0].Size, 15);
    EXPECT_TRUE(R.Report.ReadOnly);
    EXPECT_EQ(R.Report.Clears, 1);
    EXPECT_EQ(R.Listing.Clears, 1);
}

TEST_F(RunAnalysisTest, PagePathIsTheSiteTextFollowedDirectlyByTheLine) {
    const auto Site = Dir.MakeFolder("site");
    // Lies beside the site folder: "site" followed directly by "index.htm" names this file, while
    // "/index.htm" names the one inside.
    Dir.Write("siteindex.htm", "x");
    Dir.Write("site/index.htm", "xy");
    // The name ends in two blanks, so the expected line shows three before the dash: two of the
    // name and one of the separator.
    Dir.Write("site/a b.htm  ", "xyz");
    // No separator is put in; blanks at the end of a line stay in the path.
    const RunResult R = Analyze(Site, CheckList("index.htm\n/index.htm\n/a b.htm  \n"));
    EXPECT_EQ(R.Report.Lines, (Lines{Site + "index.htm - 1байт", Site + "/index.htm - 2байт",
                                     Site + "/a b.htm   - 3байт"}));
}

TEST_F(RunAnalysisTest, CheckListLineEndsAndCtrlZ) {
    const auto Site = Dir.MakeFolder("site") + "/";
    Dir.Write("site/a.htm", "");
    Dir.Write("site/b.htm", "");
    const Lines Both = {Site + "a.htm - 0байт", Site + "b.htm - 0байт"};
    // The Ctrl-Z literals are split because a hex escape takes in all hex digits after it: written
    // together, "\x1a" and the "b" of "b.htm" would be read as one number. In the CR cases only a
    // LF ends a line and a CR is dropped where it stands, so "a.htm\rb.htm\r" names the single
    // page a.htmb.htm.
    const struct {
        const char* Name;
        const char* Bytes;
        Lines Expected;
    } Cases[] = {
        {"LF", "a.htm\nb.htm\n", Both},
        {"CRLF", "a.htm\r\nb.htm\r\n", Both},
        {"no end on the last line", "a.htm\nb.htm", Both},
        {"a CR between letters joins them", "a.h\rtm\nb.htm", Both},
        {"CR-only ends make one line", "a.htm\rb.htm\r", {Site + "a.htmb.htm" + NotFound}},
        {"Ctrl-Z ends the list",
         "a.htm\n\x1a"
         "b.htm\n",
         {Site + "a.htm - 0байт"}},
        {"Ctrl-Z first: empty list",
         "\x1a"
         "a.htm\n",
         {}},
        {"empty list", "", {}},
    };
    for (const auto& C : Cases) {
        const RunResult R = Analyze(Site, CheckList(C.Bytes));
        EXPECT_EQ(R.Error, "") << C.Name;
        EXPECT_EQ(R.Report.Lines, C.Expected) << C.Name;
    }
}

TEST_F(RunAnalysisTest, AnythingButARegularFileIsFoundThenDenied) {
    const auto Site = Dir.MakeFolder("site");
    Dir.MakeFolder("site/sub");
    // Comes after the refused entry in the lists below. It exists, so a run that went on past the
    // error would add a line for it.
    Dir.Write("site/after.htm", "");
    ASSERT_EQ(::mkfifo((Site + "/fifo.htm").c_str(), 0600),
              0); // no writer: reading it would wait forever
    std::filesystem::create_symlink("/dev/zero", Site + "/zero.htm"); // endless
    const int Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const std::string SocketPath = Site + "/socket.htm";
    // Strictly less leaves room for the terminating NUL, which the zeroed Address already supplies
    // since copy() adds none.
    ASSERT_LT(SocketPath.size(), sizeof Address.sun_path);
    SocketPath.copy(Address.sun_path, SocketPath.size());
    // Binding is what creates the socket's entry in the site folder; nothing listens on it.
    ASSERT_EQ(::bind(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address), 0);
    // The blank line makes the page path the site folder itself.
    for (const auto& [Text, Page] :
         {std::pair{"sub\nafter.htm\n", Site + "/sub"}, std::pair{"\n\nafter.htm\n", Site + "/"},
          std::pair{"fifo.htm\nafter.htm\n", Site + "/fifo.htm"},
          std::pair{"zero.htm\nafter.htm\n", Site + "/zero.htm"},
          std::pair{"socket.htm\nafter.htm\n", Site + "/socket.htm"}}) {
        for (const unsigned Jobs : {1u, 4u}) {
            const RunResult R = Analyze(Site + "/", CheckList(Text), Jobs);
            EXPECT_EQ(R.Error, "File access denied") << Page;
            // The found line, with size 0, is appended before the page is refused, so it remains
            // as the only line.
            EXPECT_EQ(R.Report.Lines, Lines{Page + " - 0байт"});
            EXPECT_EQ(R.Listing.Lines, Lines{}); // no listing after an error
        }
    }
    ::close(Socket);
}

TEST_F(RunAnalysisTest, ACheckListThatIsAPipeIsWaitedFor) {
    const auto Site = Dir.MakeFolder("site") + "/";
    Dir.Write("site/a.htm", "abc");
    const std::string Fifo = Dir.Prefix() + "filetest.txt";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    using namespace std::chrono_literals;
    // The writer comes late, or comes at once and sends late: either way the run reads what it sends.
    for (const bool LateWriter : {true, false}) {
        // The lambda uses Fifo and LateWriter by reference; the join inside the loop body ends the
        // thread before LateWriter goes out of scope.
        std::thread Writer([&] {
            if (LateWriter)
                std::this_thread::sleep_for(300ms);
            // Opening a FIFO for writing blocks until a reader has it open. So the late writer
            // tests a run waiting in its open, and the other one a run that has the pipe open but
            // finds no data yet. Closing the descriptor is what ends the list for the reader.
            const int Fd = ::open(Fifo.c_str(), O_WRONLY);
            if (!LateWriter)
                std::this_thread::sleep_for(300ms);
            (void)!::write(Fd, "a.htm\nb.htm\n", 12);
            ::close(Fd);
        });
        const RunResult R = Analyze(Site, Fifo);
        Writer.join();
        EXPECT_EQ(R.Error, "") << LateWriter;
        EXPECT_EQ(R.Report.Lines, (Lines{Site + "a.htm - 3байт", Site + "b.htm" + NotFound}))
            << LateWriter;
    }
}

TEST_F(RunAnalysisTest, NoCheckListEndsTheRunWithBothViewsEmpty) {
    const auto Site = Dir.MakeFolder("site");
    Dir.Write("site/page.htm", "");
    // This path was never written. Both views lose their stale lines all the same, so they are
    // cleared even when the check list cannot be opened.
    const RunResult R = Analyze(Site, Dir.Prefix() + "filetest.txt");
    EXPECT_EQ(R.Error, "File not found");
    EXPECT_EQ(R.Report.Lines, Lines{});
    EXPECT_EQ(R.Listing.Lines, Lines{});
}

TEST_F(RunAnalysisTest, ThePageChecksFollowTheFoundLine) {
    const auto Site = Dir.MakeFolder("site") + "/";
    Dir.Write("site/p.htm", "<frame>\n<p>\n");
    Dir.Write("site/q.htm", "</a>\n");
    const RunResult R = Analyze(Site, CheckList("p.htm\nnone.htm\nq.htm\n"));
    // The findings of p.htm come before the line of the next page, and the missing page between
    // the two found ones gets its one line and no checks. The sizes count line ends: 8 + 4 bytes
    // make the 12 of p.htm.
    EXPECT_EQ(R.Report.Lines, (Lines{
                                  Site + "p.htm - 12байт",
                                  "</p> - Ошибка, неправильно использован тэг",
                                  "</p> - Ошибка, тэг открыт 1 раза и не закрыт",
                                  "Используется тэг <frame>",
                                  Site + "none.htm" + NotFound,
                                  Site + "q.htm - 5байт",
                                  "</a> - Ошибка, не открытый тэг закрыт",
                              }));
}

TEST_F(RunAnalysisTest, AnEmptySiteTextUsesTheLinesAsTheyStand) {
    Dir.Write("here.htm", "abc");
    // With no site text the lines are relative paths, which are looked up from the current folder.
    test::CurrentFolder Inside(Dir.Path());
    const RunResult R = Analyze("", CheckList("here.htm\nthere.htm\n"));
    EXPECT_EQ(R.Error, "");
    EXPECT_EQ(R.Report.Lines, (Lines{"here.htm - 3байт", "there.htm" + NotFound}));
    EXPECT_EQ(R.Listing.Lines, Lines{});
}

TEST_F(RunAnalysisTest, ALineWithANulNamesNoFile) {
    const auto Site = Dir.MakeFolder("site") + "/";
    Dir.Write("site/a", "x");
    // The length is given because the NUL would end a plain literal after "a". A file named "a"
    // exists, so a path cut short at the NUL would wrongly be found.
    const RunResult R = Analyze(Site, CheckList(std::string_view("a\0.htm\n", 7)));
    EXPECT_EQ(R.Report.Lines, Lines{Site + "a\\x00.htm" + NotFound});
}

TEST_F(RunAnalysisTest, ControlBytesAndBackslashesOfAPagePathArePrintedEscaped) {
    const auto Site = Dir.MakeFolder("site") + "/";
    Dir.Write("site/back\\slash.htm", "ab");
    Dir.Write("site/tab\there.htm", "");
    // Two of these files exist under the raw bytes, so finding them shows that the lookup uses the
    // path unescaped and only the printed line is changed.
    const RunResult R =
        Analyze(Site, CheckList("back\\slash.htm\ntab\there.htm\nesc\x1b[2J\x7f.htm\n"));
    EXPECT_EQ(R.Report.Lines, (Lines{
                                  Site + "back\\\\slash.htm - 2байт",
                                  Site + "tab\\x09here.htm - 0байт",
                                  Site + "esc\\x1b[2J\\x7f.htm" + NotFound,
                              }));
}

TEST_F(RunAnalysisTest, AnErrorKeepsTheLinesAppendedBeforeIt) {
    const auto Site = Dir.MakeFolder("site") + "/";
    Dir.Write("site/ok.htm", "<p>\nx\n");
    Dir.MakeFolder("site/folder.htm");
    Dir.Write("site/never.htm", "");
    // Taken just before the run, so that the comparison at the end covers only descriptors opened
    // by it.
    const int Before = test::OpenDescriptorCount();
    const RunResult R = Analyze(Site, CheckList("ok.htm\nfolder.htm\nnever.htm\n"));
    EXPECT_EQ(R.Error, "File access denied");
    EXPECT_EQ(R.Report.Lines,
              (Lines{Site + "ok.htm - 6байт", "</p> - Ошибка, тэг открыт 1 раза и не закрыт",
                     Site + "folder.htm - 0байт"}));
    EXPECT_EQ(test::OpenDescriptorCount(), Before); // check list and page closed on the way out
}

// Pages read on several threads give the same lines and records, in check-list order, as pages
// read one by one; an error part-way leaves the same lines behind and nothing open.
TEST_F(RunAnalysisTest, PagesReadAtOnceReportAsPagesReadInTurn) {
    const auto Site = Dir.MakeFolder("site") + "/";
    // A fixed seed, and plain remainders in place of a library distribution, give the same pages
    // on each run and platform, so a failure can be repeated.
    std::mt19937 Random(7);
    // Some tags lack their ">" and line ends are pieces of their own, so tags also run into each
    // other or stay unfinished at the end of a line or page.
    const std::vector<std::string> Pieces = {"<p>", "</p>", "<td",  "</td>", "<frame>",
                                             "x",   "\n",   "\r\n", "<a",    "</a>"};
    std::string List;
    // Enough lines that those after the first are read on the pool, in several batches.
    for (int Page = 0; Page < 450; ++Page) {
        std::string Bytes;
        // Between 0 and 29 pieces, so empty pages occur too.
        for (int I = static_cast<int>(Random() % 30); I > 0; --I)
            Bytes += Pieces[Random() % Pieces.size()];
        Dir.Write("site/p" + std::to_string(Page) + ".htm", Bytes);
        List += "p" + std::to_string(Page) + ".htm\n";
        // Adds 65 missing pages, and the repeats of p0.htm below add 41, which makes 556 lines
        // with the 450 pages.
        if (Page % 7 == 0)
            List += "missing" + std::to_string(Page) + ".htm\n";
        if (Page % 11 == 0)
            List += "p0.htm\n"; // a page named twice
    }
    Dir.MakeFolder("site/folder.htm");
    // The second tail ends the list in an error: folder.htm is refused, and p1.htm after it must
    // not be reported, even if another thread has already read it.
    for (const std::string& Tail : {std::string(), std::string("folder.htm\np1.htm\n")}) {
        const std::string Path = CheckList(List + Tail);
        const RunResult One = Analyze(Site, Path, 1);
        // Guards against agreement between two nearly empty reports.
        ASSERT_GT(One.Report.Lines.size(), 100u);
        for (const unsigned Jobs : {2u, 8u}) {
            const int Before = test::OpenDescriptorCount();
            const RunResult Many = Analyze(Site, Path, Jobs);
            EXPECT_EQ(test::OpenDescriptorCount(), Before) << Jobs;
            EXPECT_EQ(Many.Error, One.Error) << Jobs;
            EXPECT_EQ(Many.Report.Lines, One.Report.Lines) << Jobs;
            // Must stop the test on a difference, since the loop below indexes both lists with the
            // size of one.
            ASSERT_EQ(Many.Report.Records.size(), One.Report.Records.size());
            for (std::size_t I = 0; I < One.Report.Records.size(); ++I) {
                const auto &A = One.Report.Records[I], &B = Many.Report.Records[I];
                EXPECT_TRUE(A.Rule == B.Rule && A.Line == B.Line && A.Column == B.Column &&
                            A.CheckListLine == B.CheckListLine && A.Path == B.Path &&
                            A.Size == B.Size)
                    << Jobs << ": " << One.Report.Lines[I];
            }
        }
        EXPECT_EQ(One.Error, Tail.empty() ? "" : "File access denied");
    }
}

TEST_F(RunAnalysisTest, TheRunEndsWithTheListingOfItsSiteDirectory) {
    Dir.Write("site/index.htm", "<html>\n</html>\n");
    Dir.Write("site/Img/a.gif", "gif");
    const std::string List = CheckList("index.htm\nmissing.htm\n");
    for (const unsigned Jobs : {1u, 8u}) {
        std::string Site = Dir.Path().string() + "/site/";
        // Keeps the site text as it was given, because the callback below overwrites Site during
        // the run.
        const std::string P = Site;
        // One sequence for both views, marked "R" or "L", since the views alone cannot show which
        // line came first.
        std::vector<std::string> Order;
        test::RecordingView Report, Listing;
        Report.OnLine = [&](const std::string& Line) { Order.push_back("R" + Line); };
        Listing.OnLine = [&](const std::string& Line) { Order.push_back("L" + Line); };
        int Events = 0;
        // A command nested in the listing may change the text the run was given; the listing keeps its own.
        RunAnalysis(
            Site, Report, Listing,
            [&] {
                ++Events;
                Site = "/";
            },
            List, Jobs);
        EXPECT_EQ(Report.Lines, (Lines{P + "index.htm - 15байт", P + "missing.htm" + NotFound}));
        Lines Listed = Listing.Lines;
        // A directory is read in no fixed order, so the lines are sorted before they are compared.
        std::sort(Listed.begin(), Listed.end());
        EXPECT_EQ(Listed, (Lines{P + "Img/" + test::Mark, P + "Img/a.gif - 3 байт",
                                 P + "index.htm - 15 байт"}));
        // Four for the site folder (".", "..", index.htm, Img) and three for Img (".", "..",
        // a.gif).
        EXPECT_EQ(Events, 7); // every entry, "." and ".." of both folders
        // The report's lines, then the listing's.
        ASSERT_EQ(Order.size(), 5u);
        // Order[3] needs no check of its own: the report has two lines, both already accounted for
        // at 0 and 1.
        EXPECT_TRUE(Order[0][0] == 'R' && Order[1][0] == 'R' && Order[2][0] == 'L' &&
                    Order[4][0] == 'L')
            << Jobs;
    }
}

TEST_F(RunAnalysisTest, ABrokenLinkIsNotFoundAndALinkIsFollowed) {
    const auto Site = Dir.MakeFolder("site") + "/";
    // Five bytes, unlike the eight characters of the link's target text, so the expected size
    // shows that the file behind the link is measured.
    Dir.Write("site/real.htm", "12345");
    std::filesystem::create_symlink("real.htm", Site + "link.htm");
    // The link itself exists but its target does not, and that counts as a missing page, not as a
    // refused one.
    std::filesystem::create_symlink("gone.htm", Site + "broken.htm");
    const RunResult R = Analyze(Site, CheckList("link.htm\nbroken.htm\n"));
    EXPECT_EQ(R.Report.Lines, (Lines{Site + "link.htm - 5байт", Site + "broken.htm" + NotFound}));
}

} // namespace
} // namespace tamrisk
