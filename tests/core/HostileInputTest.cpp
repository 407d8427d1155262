// Whole runs over sites nobody here wrote: huge lines, tag floods, random bytes, odd page names, files
// that change under the run, folders that vanish, no descriptors left. The run must finish with the
// right lines or the right error, and leave nothing open. What the listing alone does with odd names,
// links and deep trees is in the listing's own tests.
#include "LiteralChecks.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "analysis/RunAnalysis.h"
#include "listing/ListAllFiles.h"
#include "rtl/IoError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tamrisk {
namespace {

using Lines = std::vector<std::string>;

using test::FoundLine;
using test::Frame;
using test::Misuse;
using test::NotFound;
using test::OpenCount;
using test::Unopened;

// What the two checks report for a page's bytes, by the literal algorithms.
Lines LiteralChecks(std::string_view Bytes) {
    const Lines Page = test::SplitLinesLiterally(Bytes);
    Lines Expected = test::CheckTagBalanceLiterally(Page);
    const Lines Frames = test::CheckFrameTagsLiterally(Page);
    Expected.insert(Expected.end(), Frames.begin(), Frames.end());
    return Expected;
}

void Overwrite(const std::string& Path, std::string_view Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

struct RunResult {
    test::RecordingView Report;
    test::RecordingView Listing;
    std::string Error; // empty when the run completed
};

class HostileInputTest : public ::testing::Test {
protected:
    std::string Site() const { return Dir.Prefix() + "site/"; }
    std::string Page(const std::string& Name, std::string_view Bytes) {
        return Dir.Write("site/" + Name, Bytes);
    }

    // Runs the analysis of the site over the check list Bytes; OnReport sees each report line.
    void Run(
        RunResult& R, std::string_view CheckList, const ProcessEventsFn& Events = [] {}) {
        Dir.Write("filetest.txt", CheckList);
        Dir.MakeFolder("site");
        RunAgain(R, Events);
    }
    // The same over the check list already written.
    void RunAgain(
        RunResult& R, const ProcessEventsFn& Events = [] {}) {
        try {
            RunAnalysis(Site(), R.Report, R.Listing, Events, Dir.Prefix() + "filetest.txt");
        } catch (const IoError& Error) {
            R.Error = Error.what();
        }
    }

    test::TempDir Dir;
};

// Linear work, memory near one line: checked here only by finishing with the right lines (the
// benchmarks measure the cost). The expected lines come from the same page with a short filler.
TEST_F(HostileInputTest, APageOfOne64MiBLine) {
    auto Make = [](std::size_t Filler) {
        std::string Bytes = "x<html><a<p>";
        Bytes.append(Filler, 'y');
        Bytes.append("<frame></a></p><table");
        return Bytes;
    };
    const std::string Bytes = Make(std::size_t{64} << 20);
    const auto Path = Page("huge.htm", Bytes);
    RunResult R;
    Run(R, "huge.htm");
    EXPECT_EQ(R.Error, "");
    Lines Expected = {FoundLine(Path, Bytes.size())};
    const Lines Checks = LiteralChecks(Make(3));
    Expected.insert(Expected.end(), Checks.begin(), Checks.end());
    EXPECT_EQ(R.Report.Lines, Expected);
}

std::string Repeat(std::string_view Text, long Times) {
    std::string Out;
    Out.reserve(Text.size() * static_cast<std::size_t>(Times));
    for (long I = 0; I < Times; ++I)
        Out.append(Text);
    return Out;
}

// Too many occurrences for the literal algorithm; the expected lines follow from the rules.
TEST_F(HostileInputTest, AHundredThousandOpeningsInOneLine) {
    const struct {
        std::string Bytes;
        Lines Expected;
    } Cases[] = {
        {Repeat("<a", 100000), {"</a>" + OpenCount(100000)}},
        {Repeat("<a", 100000) + Repeat("</a>", 99999), {"</a>" + OpenCount(1)}},
        {Repeat("<a", 100000) + Repeat("</a>", 100000), {"</a>" + Misuse}},
        {Repeat("<a", 100000) + Repeat("</a>", 100001), {"</a>" + Misuse, "</a>" + Unopened}},
        {"x" + Repeat("<a href=x><p>", 100000) + "\n",
         {"</a>" + OpenCount(100000), "</p>" + OpenCount(100000)}},
        {Repeat("<frame>", 100000), Lines(100000, Frame)},
    };
    for (const auto& C : Cases) {
        const auto Path = Page("flood.htm", C.Bytes);
        RunResult R;
        Run(R, "flood.htm\n");
        EXPECT_EQ(R.Error, "");
        Lines Expected = {FoundLine(Path, C.Bytes.size())};
        Expected.insert(Expected.end(), C.Expected.begin(), C.Expected.end());
        EXPECT_EQ(R.Report.Lines, Expected) << C.Bytes.substr(0, 40);
    }
}

// Any byte at all, with the tag texts and line ends mixed in often enough to matter.
TEST_F(HostileInputTest, PagesOfRandomBytesAgreeWithTheLiteralChecks) {
    const std::vector<std::string_view> Pieces = {
        "<a",     "</a>",     "<p>",    "</p>", "<td", "</td>", "<frame>",
        "<table", "</table>", "<html>", "\r\n", "\n",  "\r",    "\x1a"};
    std::mt19937 Random(66);
    for (int Round = 0; Round < 20; ++Round) {
        std::string CheckList;
        Lines Expected;
        for (int I = 0; I < 25; ++I) {
            std::string Bytes;
            const auto Length = Random() % 3000;
            while (Bytes.size() < Length) {
                if (Random() % 4 == 0)
                    Bytes.append(Pieces[Random() % Pieces.size()]);
                else
                    Bytes.push_back(static_cast<char>(Random() % 256));
            }
            const std::string Name = "r" + std::to_string(I) + ".htm";
            const auto Path = Page(Name, Bytes);
            CheckList += Name + "\n";
            Expected.push_back(FoundLine(Path, Bytes.size()));
            const Lines Checks = LiteralChecks(Bytes);
            Expected.insert(Expected.end(), Checks.begin(), Checks.end());
        }
        RunResult R;
        Run(R, CheckList);
        ASSERT_EQ(R.Error, "");
        ASSERT_EQ(R.Report.Lines, Expected) << "round " << Round;
    }
}

TEST_F(HostileInputTest, ACheckListOfAHundredThousandLines) {
    std::string CheckList;
    for (int I = 0; I < 100000; ++I) {
        const std::string Name = "p" + std::to_string(I) + ".htm";
        if (I % 997 == 0)
            Page(Name, "");
        CheckList += Name + (I % 2 ? "\r\n" : "\n");
    }
    RunResult R;
    Run(R, CheckList);
    EXPECT_EQ(R.Error, "");
    ASSERT_EQ(R.Report.Lines.size(), 100000u);
    for (int I = 0; I < 100000; ++I) {
        const std::string Path = Site() + "p" + std::to_string(I) + ".htm";
        ASSERT_EQ(R.Report.Lines[static_cast<std::size_t>(I)],
                  I % 997 == 0 ? FoundLine(Path, 0) : Path + NotFound);
    }
}

// The page changes after its lookup and before the checks read it: the found line shows what the
// lookup saw, the checks what they read; nothing crashes, and a page that is gone or has become a
// folder ends the run with its message.
TEST_F(HostileInputTest, APageThatChangesBetweenLookupAndRead) {
    const std::string Big =
        Repeat("<p>\n", 1 << 18); // many short lines: the literal checks stay fast
    const struct {
        const char* Name;
        std::string Before;
        std::function<void(const std::string&)> Change;
        std::string After; // the bytes the checks then read
        std::string Error;
    } Cases[] = {
        {"shrinks to nothing", "<p>\n<frame>",
         [](const std::string& P) { ::truncate(P.c_str(), 0); }, "", ""},
        {"grows", "<a", [&](const std::string& P) { Overwrite(P, Big + "\n<frame>"); },
         Big + "\n<frame>", ""},
        {"shrinks", Big, [](const std::string& P) { ::truncate(P.c_str(), 5); }, "<p>\n<", ""},
        {"is replaced", "<p>", [](const std::string& P) { Overwrite(P, "</a></a>"); }, "</a></a>",
         ""},
        {"is removed", "<p>", [](const std::string& P) { std::filesystem::remove(P); }, "",
         "File not found"},
        {"becomes a folder", "<p>",
         [](const std::string& P) {
             std::filesystem::remove(P);
             std::filesystem::create_directory(P);
         },
         "", "File access denied"},
    };
    for (const auto& C : Cases) {
        const auto Path = Page("moving.htm", C.Before);
        const std::string Found = FoundLine(Path, C.Before.size());
        RunResult R;
        R.Report.OnLine = [&](const std::string& Line) {
            if (Line == Found)
                C.Change(Path);
        };
        Run(R, "moving.htm\n");
        EXPECT_EQ(R.Error, C.Error) << C.Name;
        Lines Expected = {Found};
        if (C.Error.empty()) {
            const Lines Checks = LiteralChecks(C.After);
            Expected.insert(Expected.end(), Checks.begin(), Checks.end());
        }
        EXPECT_EQ(R.Report.Lines, Expected) << C.Name;
        std::filesystem::remove_all(Path);
    }
}

// Names are bytes: a check-list line cannot hold a line feed, drops a lone CR, and "*" is no
// pattern; invalid UTF-8 and the longest possible name are found as they are.
TEST_F(HostileInputTest, HostileNamesAsCheckListPages) {
    const std::string Longest(NAME_MAX, 'n');
    const std::string TooLong(NAME_MAX + 1, 'n');
    for (const std::string Name :
         {"a\nb.htm", "a\rb.htm", "*.htm", "\xff\xfe\x80.htm", "\xc3(.htm"})
        Page(Name, "<frame>");
    Page(Longest, "<frame>");
    const std::string S = Site();
    const struct {
        std::string CheckList;
        Lines Expected;
    } Cases[] = {
        {"a\nb.htm\n", {S + "a" + NotFound, S + "b.htm" + NotFound}},
        {"a\rb.htm\n", {S + "ab.htm" + NotFound}},
        {"*.htm\n*\n?.htm\n",
         {FoundLine(S + "*.htm", 7), Frame, S + "*" + NotFound, S + "?.htm" + NotFound}},
        {"\xff\xfe\x80.htm\n\xc3(.htm\n",
         {FoundLine(S + "\xff\xfe\x80.htm", 7), Frame, FoundLine(S + "\xc3(.htm", 7), Frame}},
        {Longest + "\n" + TooLong + "\n",
         {FoundLine(S + Longest, 7), Frame, S + TooLong + NotFound}},
    };
    for (const auto& C : Cases) {
        RunResult R;
        Run(R, C.CheckList);
        EXPECT_EQ(R.Error, "") << C.CheckList;
        EXPECT_EQ(R.Report.Lines, C.Expected) << C.CheckList;
    }
}

// Out of descriptors at the check list, at a page, or deep in the listing: the run ends with "Too
// many open files" where it stands, and every descriptor it opened is closed again.
TEST_F(HostileInputTest, OutOfDescriptorsEndsTheRunAndLeaksNothing) {
    const auto Path = Page("page.htm", "<p>");
    Dir.MakeFolder("site/a/b/c/d");
    Lines PageLines = {FoundLine(Path, 3)};
    for (const auto& L : LiteralChecks("<p>"))
        PageLines.push_back(L);
    const struct {
        int FreeSlots;
        Lines Report;
        bool ListingReachesB; // the listing got as far as the line of a/b/
    } Cases[] = {
        {0, {}, false},
        {1, {FoundLine(Path, 3)}, false},
        {2, PageLines, true}, // the site and a/ open, a/b/ gets its line but is not entered
    };
    // A run that completes and one that fails, with descriptors to spare, first: UBSan checks a
    // type the first time it meets it by probing memory through a pipe, which it cannot make once
    // no descriptor is left.
    for (const auto& [CheckList, Error] :
         {std::pair{"a\n", "File access denied"}, std::pair{"page.htm\n", ""}}) {
        RunResult Warm;
        Run(Warm, CheckList);
        ASSERT_EQ(Warm.Error, Error);
    }
    for (const auto& C : Cases) {
        const int Before = test::OpenDescriptorCount();
        RunResult R;
        {
            const test::DescriptorLimit Limit(C.FreeSlots);
            RunAgain(R);
        }
        EXPECT_EQ(test::OpenDescriptorCount(), Before) << C.FreeSlots;
        EXPECT_EQ(R.Error, "Too many open files") << C.FreeSlots;
        EXPECT_EQ(R.Report.Lines, C.Report) << C.FreeSlots;
        const auto& L = R.Listing.Lines;
        EXPECT_EQ(std::count(L.begin(), L.end(), Site() + "a/b/"), C.ListingReachesB ? 1 : 0)
            << C.FreeSlots;
        EXPECT_EQ(std::count(L.begin(), L.end(), Site() + "a/b/c/"), 0) << C.FreeSlots;
    }
}

// A folder deleted while it is being listed (from the pending-events hook, as a nested command or
// another program could): no crash, no error, nothing left open, and every line written is one the
// intact tree would have given.
TEST_F(HostileInputTest, AFolderThatDisappearsWhileListed) {
    const struct {
        const char* Name;
        std::string Doomed;  // removed ...
        std::string Trigger; // ... at the first event after this line, or at the very first event
    } Cases[] = {
        {"a subfolder", "site/a", "site/a/"},
        {"the site itself", "site", ""},
    };
    for (const auto& C : Cases) {
        for (int I = 0; I < 300; ++I)
            Page("a/" + std::to_string(I) + ".htm", "x");
        Page("a/sub/deeper.htm", "x");
        Page("b/x.htm", "x");
        RunResult Intact;
        Run(Intact, "");
        ASSERT_EQ(Intact.Listing.Lines.size(), 305u);

        const int Before = test::OpenDescriptorCount();
        RunResult R;
        bool Removed = false;
        const std::string Trigger = C.Trigger.empty() ? "" : Dir.Prefix() + C.Trigger;
        Run(R, "", [&] {
            if (Removed || (!Trigger.empty() &&
                            (R.Listing.Lines.empty() || R.Listing.Lines.back() != Trigger)))
                return;
            Removed = true;
            std::filesystem::remove_all(Dir.Prefix() + C.Doomed);
        });
        EXPECT_TRUE(Removed) << C.Name;
        EXPECT_EQ(R.Error, "") << C.Name;
        EXPECT_EQ(test::OpenDescriptorCount(), Before) << C.Name;
        Lines Listed = R.Listing.Lines;
        Lines Whole = Intact.Listing.Lines;
        std::sort(Listed.begin(), Listed.end());
        std::sort(Whole.begin(), Whole.end());
        EXPECT_TRUE(std::includes(Whole.begin(), Whole.end(), Listed.begin(), Listed.end()))
            << C.Name;
        EXPECT_LT(Listed.size(), Whole.size()) << C.Name;
        if (C.Doomed == "site/a") { // the sibling is untouched, whichever came first
            EXPECT_EQ(std::count(Listed.begin(), Listed.end(), Site() + "b/x.htm - 1 байт"), 1);
        }
        std::filesystem::remove_all(Dir.Prefix() + "site");
    }
}

} // namespace
} // namespace tamrisk
