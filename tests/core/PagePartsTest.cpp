#include "analysis/PageParts.h"
#include "CliRun.h"
#include "LiteralChecks.h"
#include "ScanDescription.h"
#include "TestUtil.h"
#include "analysis/PageReport.h"
#include "analysis/ScanPage.h"
#include "rtl/IoError.h"
#include "rtl/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tamrisk {
namespace {

using test::Describe;
using test::Difference;

// A pool like the run's; the tests' pages are read on it from the test's own thread.
class PagePartsTest : public ::testing::Test {
protected:
    WorkerPool Pool{4};
    test::TempDir Dir;
};

// Small pages, each split at every line boundary and in parts of every size up to its own, read
// through small blocks too, keeping few or many open openings: the combined scan must be the one
// read's, field for field. Lines are short so that a part boundary falls before, inside and after
// each tag of interest.
TEST_F(PagePartsTest, EveryPartSizeGivesTheOneReadsScan) {
    const struct {
        const char* Name;
        std::string Bytes;
    } Cases[] = {
        {"empty page", ""},
        {"one line, no LF", "<p>x</p>"},
        {"no LF at all, long", "<td><td><td></td> <frame> </td><p>"},
        {"a last line without LF", "<p>\n<p>\nx</p>"},
        {"empty lines", "\n\n<p>\n\n\n</p>\n\n"},
        {"balance below 0 in a later part", "<p>\n<p>\nx\n</p>\n</p>\n</p>\ny</p>\n"},
        {"below 0 while a balance above 0 comes in", "<tr>\n<tr>\n</tr></tr></tr>\n<tr>\n"},
        {"unopened closing in the last part", "<a\nx\ny\nz\n</a></a>\n"},
        {"negative, then up past 0", "</p></p>\n<p>\n<p><p>\n<p>\nq\n"},
        {"left open after dips", "<td>\n</td>\n<td>\n<td></td>\n</td><td>\nx<td>\n"},
        {"opening at 0 deep in a part", "<table>\n<table>\n</table>\n</table>\n<table>x\n"},
        // In parts of 40 the second holds all of the short lines, with 3 carried in (and the row
        // below 0 before): it meets 0 at an opening under others it leaves open.
        {"the opening at 0 under others left open",
         "</p>\n<p><p><p><p>" + std::string(22, 'x') +
             "\n</p></p></p></p>\n<p>\n<p><p>\n</p>\n<p>\nx\n"},
        {"frames in several parts", "<frame>\nx<frame>y<frame>\n\n  <frame>\n<frame>"},
        {"CR LF lines and lone CRs", "<html>\r\n\r\nz\r<p>\r\n<p\r>\r\n</p>\r"},
        {"a CR at a part's end", "<p>\r\n\r\r\n</p>\r\r\n"},
        {"tags at every line's start", "<p>\n</p>\n<a\n</a>\n<frame>\n<td>\n"},
        {"last line decides the mark", "<p>\n</p>\n<p>z</p>\n"},
        {"last line exactly an opening", "x\n</p>\n<p>\n<p>"},
        {"mark with balance carried in", "<td>\n</td></td>\n<td></td>"},
        {"no mark: the balance carried in is above 0", "<td>\nx<td></td>"},
        {"mark: the balance carried in is below 0", "</td>\n<td><td></td></td>"},
        {"a byte 26 begins a line", "<p>\n<p>\n\x1a<p>\n<p>\n"},
        {"a byte 26 inside a line", "<p>\nx\x1a<p>\n</p>\n"},
        {"a byte 26 behind a CR", "<p>\n\r\x1a<p>\n"},
        {"NUL bytes", std::string("<p>\0</p>\n\0\n<p\0>\n", 16)},
        {"rows cross", "<html><head>\n<title>t</title></head>\n<body><table><tr><td>a</td>\n"
                       "</tr></table>\n</html></html>\n<a href=x>y\n"},
        // Lines longer than a part, cut into stretches inside them.
        {"a long line below 0, then up past 0 in it",
         "</td></td>\n</td><td> <td><td>x<td></td><td><frame><td>\n<td>"},
        {"long lines between short ones",
         "<p>\n<p><a></a></p><frame></p></p><p>\n</p>\n<a><a>zz</a>\n"},
        {"a long line without a \"<\" in much of it",
         "<p>" + std::string(30, 'x') + "</p>\n" + std::string(25, 'y') + "<p>\n"},
        {"CRs around the cuts", "<p>\r<p\r>\r\r</p\r></p>\r<frame\r>\r\n\r<td>\r</td>\r"},
        {"a byte 26 inside a long line and at a line's start",
         "<p>\x1a<p>\x1a</p></p></p>\n\x1a<p>"},
    };
    const PageScan::Kernel Kernels[] = {PageScan::Kernel::Fast, PageScan::Kernel::Portable};
    for (const auto& C : Cases) {
        const auto Path = Dir.Write("page.htm", C.Bytes);
        const std::string Whole = Describe(ScanPage(Path));
        for (std::size_t Size = 1; Size <= C.Bytes.size() + 1; ++Size) {
            for (const std::size_t Levels : {1u, 2u, 256u}) {
                for (const std::size_t Block :
                     {PageParts{}.BlockSize, std::size_t{1}, std::size_t{3}}) {
                    PageParts Parts;
                    Parts.PartSize = Size;
                    Parts.Levels = Levels;
                    Parts.BlockSize = Block;
                    Parts.PerThread = Size % 2 == 0 ? 1 : 3;
                    const auto Use = Kernels[(Size + Levels) % 2];
                    ASSERT_EQ(Difference(Describe(ScanPageInParts(Path, Pool, Parts, Use)), Whole),
                              "")
                        << C.Name << ": parts of " << Size << ", " << Levels
                        << " levels, blocks of " << Block;
                }
            }
        }
    }
}

// Pages made of the sixteen texts, near misses and line ends at random, in random part sizes: the
// combined scan against the one read and the literal algorithm.
TEST_F(PagePartsTest, AgreesOnGeneratedPages) {
    using namespace std::string_literals;
    const std::vector<std::string> Pieces = {
        "<html>", "</html>", "<title>", "</title>", "<head>",  "</head>", "<tr>", "</tr>",
        "<td",    "</td>",   "<table",  "</table>", "<a",      "</a>",    "<p>",  "</p>",
        "<p>",    "</p>",    "<p>",     "</p>",     "<frame>", "<fr",     "x",    " ",
        "\n",     "\n",      "\n",      "\r\n",     "\r",      "\x1a",    "\0"s,  "<p\r>",
    };
    std::mt19937 Random(7);
    for (int Round = 0; Round < 1500; ++Round) {
        std::string Bytes;
        for (int I = static_cast<int>(Random() % 60); I > 0; --I)
            Bytes += Pieces[Random() % Pieces.size()];
        const auto Path = Dir.Write("page.htm", Bytes);
        const PageScan One = ScanPage(Path);
        const std::string Whole = Describe(One);
        test::RecordingView View;
        ReportPage(One, View, "page");
        std::vector<test::LiteralFinding> Found;
        for (std::size_t I = 0; I < View.Lines.size(); ++I)
            Found.push_back({View.Lines[I], View.Records[I].Line, View.Records[I].Column});
        ASSERT_EQ(Found, test::CheckPageLiterally(test::SplitLinesLiterally(Bytes)))
            << ::testing::PrintToString(Bytes);
        PageParts Parts;
        Parts.PartSize = 1 + Random() % 24;
        Parts.Levels = std::size_t{1} << (Random() % 4);
        Parts.BlockSize = Random() % 3 == 0 ? 1 + Random() % 16 : PageParts{}.BlockSize;
        ASSERT_EQ(Difference(Describe(ScanPageInParts(Path, Pool, Parts)), Whole), "")
            << "parts of " << Parts.PartSize << ", " << Parts.Levels << " levels, blocks of "
            << Parts.BlockSize << ": " << ::testing::PrintToString(Bytes);
    }
}

// A page read in parts fails as the one read does, with the same message.
TEST_F(PagePartsTest, FailsAsTheOneReadDoes) {
    const auto Folder = Dir.MakeFolder("folder.htm");
    ASSERT_EQ(::mkfifo((Dir.Path() / "fifo.htm").c_str(), 0600), 0);
    for (const std::string& Path :
         {Folder, (Dir.Path() / "fifo.htm").string(), (Dir.Path() / "gone.htm").string(),
          (Dir.Path() / "gone" / "x.htm").string()}) {
        std::string One, Split;
        try {
            ScanPage(Path);
        } catch (const IoError& E) {
            One = E.what();
        }
        try {
            ScanPageInParts(Path, Pool);
        } catch (const IoError& E) {
            Split = E.what();
        }
        EXPECT_FALSE(One.empty()) << Path;
        EXPECT_EQ(Split, One) << Path;
    }
}

// A page that grows and shrinks while its parts are read, its bytes at each offset always the
// same: whatever one read meets is a run of whole lines that begin with "<frame>", perhaps with a
// piece of one more. Nothing may be read past what was allocated (the sanitizer builds watch), and every frame
// stands where that read would see it.
TEST_F(PagePartsTest, APageThatChangesSizeWhileItIsRead) {
    // Short lines, and lines of a part and a half read in stretches.
    std::string Long = "<frame>";
    while (Long.size() < 6000)
        Long += "<a>x";
    const struct {
        std::string Line;
        std::size_t Lines;
    } Shapes[] = {{"<frame>\n", 20000}, {Long + "\n", 400}};
    for (const auto& [Line, Lines] : Shapes) {
        std::string Full;
        for (std::size_t I = 0; I < Lines; ++I)
            Full += Line;
        const auto Path = Dir.Write("page.htm", Full);
        std::atomic<bool> Done{false};
        // Stops and joins the changer however the test leaves.
        struct Stopper {
            std::atomic<bool>& Done;
            std::thread Changer;
            ~Stopper() {
                Done = true;
                Changer.join();
            }
        } Changing{Done, std::thread([&] {
                       // Cut, then written on from where it ends: growing by ftruncate would show
                       // zero bytes.
                       std::mt19937 Random(3);
                       const int Fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
                       std::size_t Size = Full.size();
                       while (!Done) {
                           const std::size_t Target = Random() % (Full.size() + 1);
                           if (Target < Size)
                               (void)::ftruncate(Fd, static_cast<off_t>(Target));
                           else
                               (void)::pwrite(Fd, Full.data() + Size, Target - Size,
                                              static_cast<off_t>(Size));
                           Size = Target;
                           // Long enough for some parts to be read whole between two changes.
                           std::this_thread::sleep_for(std::chrono::microseconds(Random() % 100));
                       }
                       ::close(Fd);
                   })};
        PageParts Parts;
        Parts.PartSize = 4096;
        Parts.BlockSize = 64;
        for (int Round = 0; Round < 200; ++Round) {
            Parts.Levels = Round % 2 == 0 ? 1 : 256;
            const PageScan S = ScanPageInParts(Path, Pool, Parts);
            const auto& Frames = S.Frames();
            ASSERT_LE(Frames.size(), Lines);
            for (std::size_t I = 0; I < Frames.size(); ++I) {
                ASSERT_EQ(Frames[I].Line, static_cast<std::int64_t>(I) + 1);
                ASSERT_EQ(Frames[I].Column, 1);
            }
            const auto Count = static_cast<std::int64_t>(Frames.size());
            ASSERT_TRUE(S.LineCount() == Count || S.LineCount() == Count + 1) << S.LineCount();
        }
    }
}

// The page changed between two parts, made certain by a pool of one thread, which runs its tasks in
// the order they came: here the page is opened, the first part is let begin (one part a thread), then
// the change is queued behind it, and the next part begins only once the first is combined.
// Whatever the change, the scan is one read's of the bytes as they were when each was reached.
TEST_F(PagePartsTest, APageThatChangesBetweenTwoParts) {
    const auto Repeat = [](std::string_view Line, std::size_t Bytes) {
        std::string Text;
        while (Text.size() < Bytes)
            Text += Line;
        return Text;
    };
    const std::string Frames = Repeat("<frame>\n", 8000);
    const std::string Longer = Repeat("<frame>abc\n", 9000);
    const struct {
        const char* Name;
        std::string Before;
        std::size_t CutTo; // the first part meets the page this long
        std::string After; // the second part meets it as this
        std::string Seen;  // one read that met those in turn
    } Cases[] = {
        {"cut inside the first part, then written again", Frames, 1003, Frames,
         Frames.substr(0, 1003)},
        {"cut at a line's end, then written again", Frames, 1000, Frames, Frames.substr(0, 1000)},
        {"lines of another length from the second part on", Frames, Frames.size(), Longer,
         Frames.substr(0, 4000) + Longer.substr(4000)},
        {"shorter lines", Longer, Longer.size(), Frames,
         Longer.substr(0, 4004) + Frames.substr(4004)},
    };
    for (const auto& C : Cases) {
        const auto Path = Dir.Write("page.htm", C.Before);
        const auto Expected = Dir.Write("seen.htm", C.Seen);
        WorkerPool One(1);
        std::mutex Lock;
        std::condition_variable Changed;
        bool Go = false;
        const auto Write = [&Path](std::string_view Bytes) {
            const int Fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(Fd, 0);
            ASSERT_EQ(::pwrite(Fd, Bytes.data(), Bytes.size(), 0),
                      static_cast<ssize_t>(Bytes.size()));
            ASSERT_EQ(::ftruncate(Fd, static_cast<off_t>(Bytes.size())), 0);
            ::close(Fd);
        };
        // Holds the thread until the page is open and its first part waits; then cuts the page.
        One.Submit([&] {
            std::unique_lock Held(Lock);
            Changed.wait(Held, [&] { return Go; });
            Write(std::string_view(C.Before).substr(0, C.CutTo));
        });
        PageParts Parts;
        Parts.PartSize = 4000;
        Parts.PerThread = 1;
        std::mutex DoneLock;
        std::condition_variable Finished;
        std::optional<PageScan> Result;
        bool Ended = false;
        ScanPageInParts(Path, One, Parts,
                        [&](std::optional<PageScan> Scan, const std::exception_ptr&) {
                            const std::lock_guard Held(DoneLock);
                            Result = std::move(Scan);
                            Ended = true;
                            Finished.notify_all();
                        });
        One.Submit([&] { Write(C.After); });
        {
            const std::lock_guard Held(Lock);
            Go = true;
            Changed.notify_all();
        }
        std::unique_lock Held(DoneLock);
        Finished.wait(Held, [&] { return Ended; });
        ASSERT_TRUE(Result.has_value()) << C.Name;
        EXPECT_EQ(Difference(Describe(*Result), Describe(ScanPage(Expected))), "") << C.Name;
    }
}

// The whole run, as tamrisk-cli makes it: a page past the size that is read in parts, its findings
// all over it (rows below 0 and left open, frames, CRs, lines longer than a part), between two small
// ones. One thread and eight give the same bytes, in the text and in jsonl, and so does a check list
// that comes through a pipe, whose pages are read in turn.
TEST_F(PagePartsTest, ARunReportsTheSameAtOneJobAndAtEight) {
    std::mt19937 Random(11);
    const std::vector<std::string> Pieces = {
        "<a href=x>y</a> ", "<p>",      "</p>",    "<td>", "</td>", "<tr>", "</tr>",
        "<table>",          "</table>", "<frame>", "\r\n", "\n",    "\n",   "\r",
        "words ",           "<html>",   "</html>"};
    std::string Big;
    const auto Size = static_cast<std::size_t>(PageParts{}.Threshold) + (std::size_t{3} << 20);
    while (Big.size() < Size) {
        Big += Pieces[Random() % Pieces.size()];
        if (Random() % 200000 == 0)
            Big += std::string(PageParts{}.PartSize + 100, 'x'); // one line over two parts
    }
    Big += "<p>"; // no LF at the end
    Dir.Write("site/big.htm", Big);
    Dir.Write("site/small.htm", "<p>\n<frame>\n");
    const std::string List = "small.htm\nbig.htm\nsmall.htm\nbig.htm\n";
    Dir.Write("list.txt", List);
    const std::string Fifo = Dir.Prefix() + "pipe.txt";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    for (const std::vector<std::string>& Format :
         {std::vector<std::string>{}, std::vector<std::string>{"--format", "jsonl"}}) {
        std::vector<std::string> Args = {"--checklist", "list.txt", "--report"};
        Args.insert(Args.end(), Format.begin(), Format.end());
        Args.push_back("site/");
        std::vector<std::string> One = Args, Eight = Args;
        One.insert(One.begin(), {"--jobs", "1"});
        Eight.insert(Eight.begin(), {"--jobs", "8"});
        std::vector<std::string> Piped = Eight;
        Piped[3] = "pipe.txt";
        const test::Outcome A = test::RunCli(Dir.Path(), One);
        EXPECT_EQ(A.Status, 1);
        EXPECT_GT(A.Out.size(), 10000u);
        std::thread Writer([&] {
            const int Fd = ::open(Fifo.c_str(), O_WRONLY | O_CLOEXEC);
            (void)!::write(Fd, List.data(), List.size());
            ::close(Fd);
        });
        const test::Outcome C = test::RunCli(Dir.Path(), Piped);
        Writer.join();
        for (const test::Outcome& B : {test::RunCli(Dir.Path(), Eight), C}) {
            EXPECT_EQ(B.Status, A.Status);
            EXPECT_EQ(B.Err, A.Err);
            EXPECT_TRUE(B.Out == A.Out)
                << "first difference at byte "
                << std::mismatch(A.Out.begin(), A.Out.end(), B.Out.begin(), B.Out.end()).first -
                       A.Out.begin();
        }
    }
}

} // namespace
} // namespace tamrisk
