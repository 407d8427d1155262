#include "listing/ListAllFiles.h"
#include "ReportTexts.h"
#include "TestUtil.h"
#include "rtl/IoError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tamrisk {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using test::Mark;

// The jobs of the listing test that runs: every test runs at 1 (the serial walk) and at 2 and 8
// threads, and must hold at each.
unsigned Jobs = 1;

struct Listed {
    test::RecordingView View;
    int Events = 0;
};

Listed List(const std::string& Text, const ListingOptions& Options = {}) {
    Listed Result;
    ListAllFiles(
        Text, Result.View, [&Result] { ++Result.Events; }, Jobs, Options);
    return Result;
}

// No record of the listing says that a folder could not be opened.
bool NoFolderUnreadable(const test::RecordingView& View) {
    return std::none_of(View.Records.begin(), View.Records.end(), [](const auto& R) {
        return R.Rule == FindingRule::FolderUnreadable ||
               R.AlsoRule == FindingRule::FolderUnreadable;
    });
}

// For comparing where the order is the file system's.
Lines Sorted(Lines Unordered) {
    std::sort(Unordered.begin(), Unordered.end());
    return Unordered;
}

bool HasRepeats(const Lines& Listing) {
    const Lines All = Sorted(Listing);
    return std::adjacent_find(All.begin(), All.end()) != All.end();
}

// Depth-first with folder lines first: everything below a folder directly follows the folder's own line,
// in one block.
void ExpectPreOrder(const Lines& Listing) {
    for (std::size_t I = 0; I < Listing.size(); ++I) {
        std::string Folder = Listing[I];
        if (Folder.ends_with(Mark))
            Folder.resize(Folder.size() - Mark.size());
        if (!Folder.ends_with('/'))
            continue;
        std::size_t End = I + 1;
        while (End < Listing.size() && Listing[End].starts_with(Folder))
            ++End;
        for (std::size_t Later = End; Later < Listing.size(); ++Later)
            EXPECT_FALSE(Listing[Later].starts_with(Folder))
                << Listing[Later] << " is cut off from " << Folder;
    }
}

class ListAllFilesTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { Jobs = GetParam(); }
    test::TempDir Dir;
};

std::string JobsName(const ::testing::TestParamInfo<unsigned>& Info) {
    return "Jobs" + std::to_string(Info.param);
}

TEST_P(ListAllFilesTest, PrefixFromTheDirectoryText) {
    Dir.Write("site/index.htm", "abc");
    Dir.Write("site/Img/a.gif", "12345");
    const std::string Site = Dir.Path().string() + "/site";
    const struct {
        std::string Text;
        std::string Prefix;
    } Cases[] = {
        {Site, Site + "/"},         {Site + "/", Site + "/"},
        {Site + "//", Site + "//"}, // kept as typed, in every line
        {"site", "site/"},          // relative to the current folder
        {"./site/", "./site/"},     {"site//", "site//"},
    };
    test::CurrentFolder InDir(Dir.Path());
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const Listed Got = List(Case.Text);
        const std::string& P = Case.Prefix;
        EXPECT_EQ(Sorted(Got.View.Lines),
                  Sorted({P + "Img/" + Mark, P + "Img/a.gif - 5 байт", P + "index.htm - 3 байт"}));
        ExpectPreOrder(Got.View.Lines);
    }
}

TEST_P(ListAllFilesTest, MarkGoesByTheEntrysOwnName) {
    // The site folder and the folder above carry capitals; the top folder has no line, so they never show.
    Dir.Write("Site/Pages/index.htm", "");
    const std::string P = Dir.Path().string() + "/Site/";
    const Listed Got = List(P);
    EXPECT_EQ(Got.View.Lines, (Lines{P + "Pages/" + Mark, P + "Pages/index.htm - 0 байт"}));
    EXPECT_EQ(Got.View.Types(), (std::vector<RecordType>{RecordType::Finding, RecordType::File}));
    ASSERT_EQ(Got.View.Records.size(), 2u);
    EXPECT_EQ(Got.View.Records[0].Type, RecordType::Finding);
    EXPECT_EQ(Got.View.Records[0].Rule, FindingRule::CapitalLetter);
    EXPECT_EQ(Got.View.Records[0].Path, P + "Pages/"); // a folder's path ends in "/"
    EXPECT_EQ(Got.View.Records[1].Type, RecordType::File);
    EXPECT_EQ(Got.View.Records[1].Path, P + "Pages/index.htm");
    EXPECT_EQ(Got.View.Records[1].Size, 0);

    const std::string Q = Dir.MakeFolder("names") + "/";
    const struct {
        std::string Name;
        bool Marked;
    } Names[] = {
        {"index.htm", false}, {"Index.htm", true},
        {"myPage.htm", true}, {"index.HTM", true},
        {"page2_-.~", false}, {"\xd0\x96\xd0\xb6.htm", false}, // Cyrillic of both cases in UTF-8
        {"\xd0\x96Q", true},
    };
    Lines Expected;
    for (const auto& Name : Names) {
        Dir.Write("names/" + Name.Name, "x");
        Expected.push_back(Q + Name.Name + " - 1 байт" + (Name.Marked ? Mark : ""));
    }
    const Listed Files = List(Q);
    EXPECT_EQ(Sorted(Files.View.Lines), Sorted(Expected));
    for (std::size_t I = 0; I < Files.View.Lines.size(); ++I)
        EXPECT_EQ(Files.View.Records[I].Type,
                  Files.View.Lines[I].ends_with(Mark) ? RecordType::Finding : RecordType::File)
            << Files.View.Lines[I];
}

TEST_P(ListAllFilesTest, EmptyFolders) {
    Dir.MakeFolder("empty");
    Dir.MakeFolder("holder/inner");
    const std::string Top = Dir.Path().string();
    const struct {
        std::string Text;
        Lines Expected;
        int Events; // "." and ".." of every folder opened count too
    } Cases[] = {
        {Top + "/empty", {}, 2},
        {Top + "/holder", {Top + "/holder/inner/"}, 5},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const Listed Got = List(Case.Text);
        EXPECT_EQ(Got.View.Lines, Case.Expected);
        EXPECT_EQ(Got.Events, Case.Events);
    }
}

TEST_P(ListAllFilesTest, NothingToListGivesNoLinesAndNoEvents) {
    const std::string File = Dir.Write("page.htm", "x");
    const std::string Folder = Dir.MakeFolder("folder");
    Dir.Write("folder/a.htm", "x");
    const std::string Cases[] = {
        Dir.Path().string() + "/missing",
        Dir.Path().string() + "/missing/",
        File,
        File + "/",
        "",                             // not the root, not the current folder
        Folder + std::string("\0x", 2), // a NUL would cut the text to the folder
        Folder +
            [] { // too long for the platform, though it names the folder
                std::string Dots;
                while (Dots.size() < PATH_MAX)
                    Dots += "/.";
                return Dots;
            }(),
    };
    test::CurrentFolder InFolder(Folder); // an empty text must not list the current folder either
    for (const auto& Text : Cases) {
        SCOPED_TRACE(Text.substr(0, 80));
        const Listed Got = List(Text);
        EXPECT_EQ(Got.View.Lines, Lines{});
        EXPECT_EQ(Got.Events, 0);
    }
}

TEST_P(ListAllFilesTest, HiddenAndOddNamesAreListedAsTheyAre) {
    const std::string P = Dir.Path().string() + "/";
    const std::string Names[] = {
        ".hidden",
        "...",
        "..x",
        ".",
        "a b",
        "trailing ",
        "*",
        "*.*",
        "?",
        "-",
        "\xff\xfe not utf-8",
        "\xff\xfe\x80.htm",
        "Ä.htm",
        std::string(NAME_MAX, 'n'),
    };
    Lines Expected;
    for (const auto& Name : Names) {
        if (Name == ".")
            continue;
        Dir.Write(Name, "xy");
        Expected.push_back(P + Name + " - 2 байт");
    }
    // Only control bytes and backslashes are printed otherwise.
    Dir.Write("new\nline", "xy");
    Expected.push_back(P + "new\\x0aline - 2 байт");
    Dir.Write("a\rb.htm", "xy");
    Expected.push_back(P + "a\\x0db.htm - 2 байт");
    Dir.MakeFolder("\n");
    Expected.push_back(P + "\\x0a/");
    Dir.Write("back\\slash", "xy");
    Expected.push_back(P + "back\\\\slash - 2 байт");
    Dir.Write(".git/config", "ref");
    Expected.push_back(P + ".git/");
    Expected.push_back(P + ".git/config - 3 байт");
    const Listed Got = List(P);
    EXPECT_EQ(Sorted(Got.View.Lines), Sorted(Expected));
    ExpectPreOrder(Got.View.Lines);
}

TEST_P(ListAllFilesTest, PrintedPathsEscapeControlBytesAndBackslashes) {
    // The site folder's own name holds a tab: the prefix of every line shows it escaped.
    const std::string Site = Dir.MakeFolder("si\tte");
    const std::string P = Dir.Prefix() + "si\\x09te/";
    const struct {
        std::string Name;
        std::string Printed;
        bool Marked;
    } Cases[] = {
        {"a\nb", "a\\x0ab", false}, // lower-case hex: the escape brings no capital
        {"a\rb", "a\\x0db", false},
        {"\x1b[31mred", "\\x1b[31mred", false},
        {"\x1b[A", "\\x1b[A", true},
        {"del\x7f", "del\\x7f", false},
        {"back\\slash", "back\\\\slash", false},
        {"\x01\x1f", "\\x01\\x1f", false},
        {"\x80\xff high", "\x80\xff high", false},
        {"\xd0\x96\xd0\xb6", "\xd0\x96\xd0\xb6", false},
        {" ~!", " ~!", false},
    };
    Lines Expected;
    for (const auto& C : Cases) {
        Dir.Write("si\tte/" + C.Name, "xyz");
        Expected.push_back(P + C.Printed + " - 3 байт" + (C.Marked ? Mark : ""));
    }
    // A folder's name is escaped in its own line and in the prefix of what it holds.
    Dir.Write("si\tte/F\n/\\", "");
    Expected.push_back(P + "F\\x0a/" + Mark);
    Expected.push_back(P + "F\\x0a/\\\\ - 0 байт");
    const Listed Got = List(Site);
    EXPECT_EQ(Sorted(Got.View.Lines), Sorted(Expected));
    ExpectPreOrder(Got.View.Lines);
}

TEST_P(ListAllFilesTest, AViewGetsThePathRawAndTheRestApart) {
    Dir.Write("Sub\n/f.htm", "ab");
    struct PiecesView : test::RecordingView {
        std::vector<std::pair<std::string, std::string>> Pieces;
        void Add(const Record& R) override {
            ASSERT_TRUE(R.PathLeads);
            Pieces.emplace_back(R.Path, R.Text);
            RecordingView::Add(R);
        }
    } View;
    ListAllFiles(
        Dir.Prefix(), View, [] {}, Jobs);
    const std::string P = Dir.Prefix();
    // A folder's "/" belongs to its path.
    EXPECT_EQ(View.Pieces, (std::vector<std::pair<std::string, std::string>>{
                               {P + "Sub\n/", Mark},
                               {P + "Sub\n/f.htm", " - 2 байт"},
                           }));
    EXPECT_EQ(View.Lines, (Lines{P + "Sub\\x0a/" + Mark, P + "Sub\\x0a/f.htm - 2 байт"}));
    EXPECT_EQ(View.Types(), (std::vector<RecordType>{RecordType::Finding, RecordType::File}));
}

TEST_P(ListAllFilesTest, DepthIsBoundedByTheRealPathNotThePrintedOne) {
    // Each level is 9 bytes of path but 33 printed: by their printed length, the deepest folders
    // would be past the platform's limit.
    const std::string Name(8, '\x01');
    std::string Relative = "deep";
    for (int Level = 0; Level < 150; ++Level)
        Relative += "/" + Name;
    Dir.Write(Relative + "/end.htm", "e");
    const Listed Got = List(Dir.Prefix() + "deep");
    ASSERT_EQ(Got.View.Lines.size(), 151u);
    EXPECT_TRUE(Got.View.Lines.back().ends_with("\\x01/end.htm - 1 байт")) << Got.View.Lines.back();
    EXPECT_GT(Got.View.Lines.back().size(), static_cast<std::size_t>(PATH_MAX));
}

TEST_P(ListAllFilesTest, SizesAreTrue64BitSizes) {
    const std::string P = Dir.Path().string() + "/";
    const struct {
        const char* Name;
        std::uintmax_t Size;
        const char* Shown;
    } Cases[] = {
        {"zero", 0, "0"},
        {"one", 1, "1"},
        {"max31", 2147483647, "2147483647"},
        {"two-gib", 2147483648, "2147483648"},
        {"four-gib-less-one", 4294967295, "4294967295"},
        {"four-gib", 4294967296, "4294967296"},
        {"five-gib-and-one", 5368709121, "5368709121"},
    };
    Lines Expected;
    for (const auto& Case : Cases) {
        fs::resize_file(Dir.Write(Case.Name, ""), Case.Size); // sparse: takes no space
        Expected.push_back(P + Case.Name + " - " + Case.Shown + " байт");
    }
    EXPECT_EQ(Sorted(List(P).View.Lines), Sorted(Expected));
}

TEST_P(ListAllFilesTest, LinksAndSpecialFiles) {
    const std::string Top = Dir.Path().string();
    Dir.Write("site/sub/f.htm", "four");
    Dir.MakeFolder("site/sub/inner");
    Dir.Write("outside/o.txt", "oo");
    fs::create_directory_symlink("..", Top + "/site/sub/up");           // the folder above: the top
    fs::create_directory_symlink(".", Top + "/site/sub/self");          // the folder being listed
    fs::create_directory_symlink("../..", Top + "/site/sub/inner/gp");  // two levels up
    fs::create_directory_symlink(Top + "/site", Top + "/site/sub/top"); // absolute, to the top
    fs::create_directory_symlink("../outside", Top + "/site/out");      // entered
    fs::create_directory_symlink("../site", Top + "/outside/back"); // back to the top, through out
    fs::create_symlink("sub/f.htm", Top + "/site/file-link");       // the size of what it names
    fs::create_symlink("nowhere-at-all", Top + "/site/broken");     // the size of the link
    fs::create_symlink("loop2", Top + "/site/loop1");
    fs::create_symlink("loop1", Top + "/site/loop2");
    Dir.MakeFolder("site/x");
    Dir.MakeFolder("site/z");
    fs::create_directory_symlink("../z", Top + "/site/x/y"); // two folders that link to each other
    fs::create_directory_symlink("../x", Top + "/site/z/w");
    fs::create_directory_symlink("../../sub", Top + "/site/sub/inner/mid"); // up to an ancestor
    fs::create_symlink("itself", Top + "/site/itself");                     // a link to itself
    ASSERT_EQ(::mkfifo((Top + "/site/pipe").c_str(), 0600), 0); // never opened, so never waited on

    const std::string P = Top + "/site/";
    const Listed Got = List(Top + "/site");
    EXPECT_EQ(Sorted(Got.View.Lines), Sorted({
                                          P + "sub/",
                                          P + "sub/f.htm - 4 байт",
                                          P + "sub/up/",
                                          P + "sub/self/",
                                          P + "sub/inner/",
                                          P + "sub/inner/gp/",
                                          P + "sub/top/",
                                          P + "out/",
                                          P + "out/o.txt - 2 байт",
                                          P + "out/back/",
                                          P + "file-link - 4 байт",
                                          P + "broken - 14 байт",
                                          P + "loop1 - 5 байт",
                                          P + "loop2 - 5 байт",
                                          P + "x/",
                                          P + "x/y/",
                                          P + "z/",
                                          P + "z/w/",
                                          P + "sub/inner/mid/",
                                          P + "itself - 6 байт",
                                          P + "pipe - 0 байт",
                                      }));
    ExpectPreOrder(Got.View.Lines);
}

// Which links are entered. The site is Top + "/site", with a folder "a" holding "x.htm"; Top also
// holds "out" with "o.htm", and "out2" with "p.htm", outside the site.
TEST_P(ListAllFilesTest, LinksAreEnteredOnlyOutOfTheSiteAndOnlyOnce) {
    const std::string Top = Dir.Path().string();
    const std::string P = Top + "/site/";
    const Lines Base = {P + "a/", P + "a/x.htm - 1 байт"};
    const struct {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Links; // target, link below Top
        Lines Expected;                                         // besides Base
    } Cases[] = {
        {"to a sibling in the site: its folder is listed under its own path",
         {{"a", "site/b"}},
         {P + "b/"}},
        {"to a folder below a sibling", {{"../a", "site/c/d"}}, {P + "c/", P + "c/d/"}},
        {"to the site, absolute", {{Top + "/site", "site/top"}}, {P + "top/"}},
        {"to the site's parent", {{"..", "site/up"}}, {P + "up/"}},
        {"to the root", {{"/", "site/root"}}, {P + "root/"}},
        {"outside: entered", {{"../out", "site/o"}}, {P + "o/", P + "o/o.htm - 1 байт"}},
        {"outside, then back into the site",
         {{"../out", "site/o"}, {"../site/a", "out/back"}},
         {P + "o/", P + "o/o.htm - 1 байт", P + "o/back/"}},
        {"outside, then to the site's parent",
         {{"../out", "site/o"}, {"..", "out/up"}},
         {P + "o/", P + "o/o.htm - 1 байт", P + "o/up/"}},
        {"outside, then to another folder outside",
         {{"../out", "site/o"}, {"../out2", "out/next"}},
         {P + "o/", P + "o/o.htm - 1 байт", P + "o/next/", P + "o/next/p.htm - 1 байт"}},
        {"outside, then back to itself",
         {{"../out", "site/o"}, {".", "out/self"}},
         {P + "o/", P + "o/o.htm - 1 байт", P + "o/self/"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        test::TempDir Fresh;
        const std::string T = Fresh.Path().string();
        Fresh.Write("site/a/x.htm", "x");
        Fresh.Write("out/o.htm", "o");
        Fresh.Write("out2/p.htm", "p");
        for (const auto& [Target, Link] : Case.Links) {
            fs::create_directories(fs::path(T + "/" + Link).parent_path());
            fs::create_directory_symlink(Target == Top + "/site" ? T + "/site" : Target,
                                         T + "/" + Link);
        }
        Lines Expected = Base;
        Expected.insert(Expected.end(), Case.Expected.begin(), Case.Expected.end());
        for (auto& Line : Expected)
            Line.replace(0, Top.size(), T);
        const Listed Got = List(T + "/site/");
        EXPECT_EQ(Sorted(Got.View.Lines), Sorted(Expected));
        ExpectPreOrder(Got.View.Lines);
    }
}

TEST_P(ListAllFilesTest, AFolderOutsideReachedByTwoLinksIsEnteredOnce) {
    const std::string Top = Dir.Path().string();
    Dir.Write("out/o.htm", "o");
    Dir.MakeFolder("site/sub");
    fs::create_directory_symlink("../out", Top + "/site/one");
    fs::create_directory_symlink(Top + "/out", Top + "/site/sub/two");
    const std::string P = Top + "/site/";
    const Lines Got = Sorted(List(P).View.Lines);
    // Which link comes first is the file system's order.
    EXPECT_TRUE(Got == Sorted({P + "one/", P + "one/o.htm - 1 байт", P + "sub/", P + "sub/two/"}) ||
                Got ==
                    Sorted({P + "one/", P + "sub/", P + "sub/two/", P + "sub/two/o.htm - 1 байт"}))
        << ::testing::PrintToString(Got);
}

// Folders f1 to f19 side by side, each with links "a" and "b" to the next: entered, they would
// double the listing at every level.
void MakeLinkLadder(const test::TempDir& Dir, const std::string& Where) {
    for (int Level = 1; Level <= 19; ++Level) {
        const std::string Folder = Dir.MakeFolder(Where + "/f" + std::to_string(Level));
        if (Level < 19) {
            fs::create_directory_symlink("../f" + std::to_string(Level + 1), Folder + "/a");
            fs::create_directory_symlink("../f" + std::to_string(Level + 1), Folder + "/b");
        }
    }
}

TEST_P(ListAllFilesTest, LinkLadderInsideTheSiteListsEachFolderOnce) {
    MakeLinkLadder(Dir, "site");
    const std::string P = Dir.Path().string() + "/site/";
    Lines Expected;
    for (int Level = 1; Level <= 19; ++Level) {
        const std::string F = P + "f" + std::to_string(Level) + "/";
        Expected.push_back(F);
        if (Level < 19) {
            Expected.push_back(F + "a/");
            Expected.push_back(F + "b/");
        }
    }
    EXPECT_EQ(Sorted(List(P).View.Lines), Sorted(Expected));
}

TEST_P(ListAllFilesTest, LinkLadderOutsideTheSiteIsEnteredOncePerFolder) {
    MakeLinkLadder(Dir, "out");
    Dir.MakeFolder("site");
    fs::create_directory_symlink("../out/f1", Dir.Path() / "site/ladder");
    const std::string P = Dir.Path().string() + "/site/";
    // Each rung is entered through whichever of its two links comes first, so there are two lines
    // a level down from each rung: 37 lines, where entering every link gives 2^19 - 1.
    const Lines Got = List(P).View.Lines;
    ASSERT_EQ(Got.size(), 1u + 2 * 18) << ::testing::PrintToString(Got);
    EXPECT_FALSE(HasRepeats(Got));
    std::vector<int> AtLevel(20, 0);
    for (const auto& Line : Got) {
        ASSERT_TRUE(Line.starts_with(P + "ladder/")) << Line;
        std::string_view Rest = std::string_view(Line).substr(P.size() + 7);
        int Level = 0;
        for (; Rest.size() >= 2 && (Rest.starts_with("a/") || Rest.starts_with("b/"));
             Rest.remove_prefix(2))
            ++Level;
        EXPECT_EQ(Rest, "") << Line;
        ++AtLevel[static_cast<std::size_t>(Level)];
    }
    EXPECT_EQ(AtLevel[0], 1);
    for (std::size_t Level = 1; Level <= 18; ++Level)
        EXPECT_EQ(AtLevel[Level], 2) << Level;
}

TEST_P(ListAllFilesTest, LinksToTheMachineAreNotListedWhole) {
    // "/" lies above the site; a process's folder is outside it and is listed once, without the
    // root and the current folder (here the site's parent) it links to.
    Dir.MakeFolder("site");
    fs::create_directory_symlink("/", Dir.Path() / "site/root");
    fs::create_directory_symlink("/proc/self", Dir.Path() / "site/proc-self");
    const std::string P = Dir.Path().string() + "/site/";
    test::CurrentFolder InTop(Dir.Path());
    const Lines Got = List(P).View.Lines;
    EXPECT_EQ(std::count(Got.begin(), Got.end(), P + "root/"), 1);
    EXPECT_EQ(std::count_if(Got.begin(), Got.end(),
                            [&](const std::string& L) { return L.starts_with(P + "root/"); }),
              1);
    EXPECT_EQ(std::count(Got.begin(), Got.end(), P + "proc-self/status - 0 байт"), 1);
    for (const char* Link : {"proc-self/root/", "proc-self/cwd/"}) {
        EXPECT_EQ(std::count_if(Got.begin(), Got.end(),
                                [&](const std::string& L) { return L.starts_with(P + Link); }),
                  1)
            << Link;
    }
    EXPECT_FALSE(HasRepeats(Got));
    EXPECT_LT(Got.size(), 200000u);
}

TEST_P(ListAllFilesTest, UnreadableFolderKeepsItsLineOnly) {
    Dir.Write("site/locked/secret.htm", "x");
    Dir.Write("site/open.htm", "x");
    fs::permissions(Dir.Path() / "site/locked", fs::perms::none);
    const std::string P = Dir.Path().string() + "/site/";
    test::RunUnprivileged(Dir, [&] {
        EXPECT_EQ(Sorted(List(P).View.Lines), Sorted({P + "locked/", P + "open.htm - 1 байт"}));
    });
}

// A folder that can be read but not searched names its entries but tells nothing about them.
TEST_P(ListAllFilesTest, EntriesWhoseSizeCannotBeReadKeepTheirLines) {
    Dir.Write("site/ro/page.htm", "abc");
    Dir.Write("site/ro/Big.htm", "x");
    Dir.Write("site/ro/sub/deep.htm", "d");
    fs::create_symlink("page.htm", Dir.Path() / "site/ro/link");
    Dir.Write("site/open.htm", "x");
    fs::permissions(Dir.Path() / "site/ro",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string P = Dir.Path().string() + "/site/";
    test::RunUnprivileged(Dir, [&] {
        const Listed Got = List(P);
        EXPECT_EQ(Sorted(Got.View.Lines),
                  Sorted({
                      P + "open.htm - 1 байт", P + "ro/", P + "ro/page.htm - ? байт",
                      P + "ro/Big.htm - ? байт" + Mark, P + "ro/link - ? байт",
                      P + "ro/sub/", // known a folder from its entry; it cannot be opened
                  }));
        ASSERT_EQ(Got.View.Records.size(), Got.View.Lines.size());
        for (std::size_t I = 0; I < Got.View.Lines.size(); ++I) {
            const std::string& Line = Got.View.Lines[I];
            // What a machine reads of the line: the rules it reports, the entry and its size. The
            // folder below cannot be entered either.
            const auto& R = Got.View.Records[I];
            EXPECT_EQ(R.Path, Line.substr(0, Line.find(" - ")));
            const bool Unknown = Line.find(" - ? байт") != std::string::npos,
                       Capital = Line.ends_with(Mark), Unopened = Line == P + "ro/sub/";
            EXPECT_EQ(R.Type == RecordType::Finding, Unknown || Capital || Unopened) << Line;
            EXPECT_EQ(R.Rule, Capital    ? FindingRule::CapitalLetter
                              : Unknown  ? FindingRule::SizeUnknown
                              : Unopened ? FindingRule::FolderUnreadable
                                         : FindingRule::None)
                << Line;
            EXPECT_EQ(R.AlsoRule, Capital && Unknown ? FindingRule::SizeUnknown : FindingRule::None)
                << Line;
            EXPECT_EQ(R.Size, Unknown || Line.ends_with("/") ? -1 : 1) << Line;
            EXPECT_EQ(R.Message, Unopened ? "File access denied" : "") << Line;
        }
    });
}

TEST_P(ListAllFilesTest, EventsRunOncePerEntryBeforeItIsHandled) {
    Dir.Write("f1", "");
    Dir.Write("f2", "");
    Dir.Write("sub/g", "");
    std::string Log;
    test::RecordingView View;
    View.OnLine = [&Log](const std::string&) { Log.push_back('L'); };
    ListAllFiles(
        Dir.Path().string(), View, [&Log] { Log.push_back('E'); }, Jobs);
    // The top yields ".", "..", f1, f2 and sub; sub yields ".", ".." and g.
    EXPECT_EQ(std::count(Log.begin(), Log.end(), 'E'), 8);
    EXPECT_EQ(std::count(Log.begin(), Log.end(), 'L'), 4);
    EXPECT_EQ(Log.find("LL"), std::string::npos) << Log;
    EXPECT_EQ(Log.front(), 'E');
}

// A chain of folders, one entry each, so the order is fixed.
class ChainTest : public ListAllFilesTest {
protected:
    void SetUp() override {
        ListAllFilesTest::SetUp();
        Dir.Write("a/b/c/d/e.htm", "x");
        P = Dir.Path().string() + "/";
        All = {P + "a/", P + "a/b/", P + "a/b/c/", P + "a/b/c/d/", P + "a/b/c/d/e.htm - 1 байт"};
    }
    std::string P;
    Lines All;
};

// Keeps lines as a recording view does, but refuses line Refuse (from 1; 0 refuses none), as a
// full list does, before keeping it.
struct RefusingView : test::RecordingView {
    std::size_t Refuse = 0;
    void Add(const Record& R) override {
        if (Lines.size() + 1 == Refuse)
            throw std::runtime_error("Unable to insert a line");
        RecordingView::Add(R);
    }
};

TEST_P(ChainTest, ErrorLeavesAtOnceKeepingLinesAndClosingFolders) {
    const int Before = test::OpenDescriptorCount();
    const struct {
        const char* Name;
        std::size_t FailingAppend;        // 0: none
        std::size_t EventsFailAfterLines; // the first event after this many lines fails; 0: none
        std::size_t LinesKept;
    } Cases[] = {
        {"first append", 1, 0, 0},
        {"append four folders down", 4, 0, 3},
        {"last append", 5, 0, 4},
        {"events four folders down", 0, 4, 4},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        RefusingView View;
        View.Refuse = Case.FailingAppend;
        std::string Error;
        try {
            ListAllFiles(
                P, View,
                [&] {
                    if (Case.EventsFailAfterLines != 0 &&
                        View.Lines.size() == Case.EventsFailAfterLines)
                        throw std::runtime_error("from an event");
                },
                Jobs);
        } catch (const std::runtime_error& Raised) {
            Error = Raised.what();
        }
        EXPECT_EQ(Error, Case.FailingAppend != 0 ? "Unable to insert a line" : "from an event");
        EXPECT_EQ(View.Lines,
                  Lines(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(Case.LinesKept)));
        EXPECT_EQ(test::OpenDescriptorCount(), Before);
    }
}

TEST_P(ChainTest, RunningOutOfDescriptorsEndsTheListingWithAnError) {
    // A cut listing must not pass for a whole one.
    // A sanitizer build needs a spare descriptor the first time it checks a type: meet the view and
    // the error once while descriptors are still to be had.
    {
        test::RecordingView Warm;
        ListAllFiles(
            P, Warm, [] {}, Jobs);
        try {
            RaiseIoError(EMFILE);
        } catch (const IoError&) {
        }
    }
    const int Before = test::OpenDescriptorCount();
    // Room for two folders open at once: the top and a.
    constexpr int Free = 2;
    test::RecordingView View;
    int Code = 0;
    std::string Message, File;
    {
        const test::DescriptorLimit Tight(Free);
        try {
            ListAllFiles(
                P, View, [] {}, Jobs);
        } catch (const IoError& Error) {
            Code = Error.ErrorCode();
            Message = Error.what();
            File = Error.File();
        }
    }
    EXPECT_EQ(Code, EMFILE);
    EXPECT_EQ(Message, "Too many open files");
    EXPECT_EQ(File, All[Free - 1]); // the folder it could not open, whose line stands last
    // The top and the folders down to level Free - 1 open; the folder at level Free keeps its line only.
    EXPECT_EQ(View.Lines, Lines(All.begin(), All.begin() + Free));
    EXPECT_EQ(test::OpenDescriptorCount(), Before);
}

TEST_P(ChainTest, NestedListingRunsToItsEndBeforeTheOuterOneGoesOn) {
    test::TempDir Other;
    Other.Write("inner.htm", "");
    test::RecordingView View;
    bool Nested = false;
    ListAllFiles(
        P + "a/b/c/d", View,
        [&] {
            if (!std::exchange(Nested, true))
                ListAllFiles(
                    Other.Path().string(), View, [] {}, Jobs);
        },
        Jobs);
    EXPECT_EQ(View.Lines,
              (Lines{Other.Path().string() + "/inner.htm - 0 байт", P + "a/b/c/d/e.htm - 1 байт"}));
}

TEST_P(ListAllFilesTest, EntriesThatVanishWhileListedAreSkipped) {
    Dir.Write("keep.htm", "k");
    Dir.Write("gone.htm", "g");
    Dir.Write("gone-dir/inside.htm", "i");
    const std::string P = Dir.Path().string() + "/";
    test::RecordingView View;
    bool Removed = false;
    ListAllFiles(
        P, View,
        [&] {
            if (!std::exchange(Removed, true)) {
                fs::remove(P + "gone.htm");
                fs::remove_all(P + "gone-dir");
            }
        },
        Jobs);
    // The folder may still be met, having been read already: its line then stands, without contents.
    const Lines Got = Sorted(View.Lines);
    if (Jobs == 1) {
        EXPECT_TRUE(Got == Lines{P + "keep.htm - 1 байт"} ||
                    Got == Sorted({P + "gone-dir/", P + "keep.htm - 1 байт"}))
            << ::testing::PrintToString(Got);
        EXPECT_TRUE(NoFolderUnreadable(View));
        return;
    }
    // Threads look entries up ahead of the events, so a removal made in one may come too late for
    // them, as one by another program does for the serial walk: whatever was read stands, once.
    const Lines Whole = Sorted({P + "gone-dir/", P + "gone-dir/inside.htm - 1 байт",
                                P + "gone.htm - 1 байт", P + "keep.htm - 1 байт"});
    EXPECT_TRUE(std::includes(Whole.begin(), Whole.end(), Got.begin(), Got.end()))
        << ::testing::PrintToString(Got);
    EXPECT_TRUE(std::binary_search(Got.begin(), Got.end(), P + "keep.htm - 1 байт"));
    EXPECT_FALSE(HasRepeats(View.Lines));
    ExpectPreOrder(View.Lines);
    EXPECT_TRUE(NoFolderUnreadable(View)); // a folder that is gone is none
}

TEST_P(ListAllFilesTest, FolderDeletedWhileListedEndsQuietly) {
    Dir.Write("site/a.htm", "a");
    Dir.Write("site/sub/b.htm", "b");
    Dir.Write("site/sub2/c.htm", "c");
    const std::string P = Dir.Path().string() + "/site/";
    const int Before = test::OpenDescriptorCount();
    test::RecordingView View;
    bool Removed = false;
    ListAllFiles(
        P, View,
        [&] {
            if (!std::exchange(Removed, true))
                fs::remove_all(P);
        },
        Jobs);
    // With threads, what was looked up before the removal may stand too (see above).
    const Lines Whole = Jobs == 1
                            ? Lines{P + "sub/", P + "sub2/"}
                            : Lines{P + "a.htm - 1 байт", P + "sub/", P + "sub/b.htm - 1 байт",
                                    P + "sub2/", P + "sub2/c.htm - 1 байт"};
    for (const auto& Line : View.Lines)
        EXPECT_TRUE(std::find(Whole.begin(), Whole.end(), Line) != Whole.end()) << Line;
    EXPECT_FALSE(HasRepeats(View.Lines));
    ExpectPreOrder(View.Lines);
    EXPECT_TRUE(NoFolderUnreadable(View));
    EXPECT_EQ(test::OpenDescriptorCount(), Before);
}

// Folders nested Depth deep, each named "a", made and removed through relative descriptors: their full
// paths pass what the platform takes.
class DeepChain {
public:
    DeepChain(const std::string& Top, int Depth) : TopPath(Top) {
        int Fd = ::open(Top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int Level = 0; Level < Depth && Fd >= 0; ++Level) {
            const int Next = ::mkdirat(Fd, "a", 0755) == 0
                                 ? ::openat(Fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            ::close(Fd);
            Fd = Next;
            Made = Level + 1;
        }
        if (Fd >= 0)
            ::close(Fd);
        else
            Made = -1;
    }
    // Pulls each grandchild up into the top in turn, so nothing deep is ever named by its full path.
    ~DeepChain() {
        const int Top = ::open(TopPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (;;) {
            const int Child = ::openat(Top, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (Child < 0)
                break;
            const bool Pulled = ::renameat(Child, "a", Top, "next") == 0;
            ::close(Child);
            ::unlinkat(Top, "a", AT_REMOVEDIR);
            if (!Pulled || ::renameat(Top, "next", Top, "a") != 0)
                break;
        }
        ::close(Top);
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

    bool Complete(int Depth) const { return Made == Depth; }

private:
    std::string TopPath;
    int Made = 0;
};

// A folder far larger than one read of its entries (some hundreds): read whole, in order, one event
// per entry. Its memory is a benchmark's matter.
TEST_P(ListAllFilesTest, AFolderOfTwentyThousandFiles) {
    const auto Folder = Dir.MakeFolder("site/many");
    const int FolderFd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(FolderFd, 0);
    const std::string P = Dir.Path().string() + "/site/";
    Lines Expected = {P + "many/"};
    for (int I = 0; I < 20000; ++I) {
        const std::string Name = std::to_string(I) + (I % 1000 == 0 ? "X.htm" : ".htm");
        const int Fd = ::openat(FolderFd, Name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(Fd, 0) << Name;
        ::close(Fd);
        Expected.push_back(P + "many/" + Name + " - 0 байт" + (I % 1000 == 0 ? Mark : ""));
    }
    ::close(FolderFd);
    const Listed Got = List(P);
    EXPECT_EQ(Got.Events, 20000 + 2 + 3); // every entry of both folders, "." and ".." included
    ASSERT_EQ(Got.View.Lines.size(), Expected.size());
    EXPECT_EQ(Got.View.Lines.front(), P + "many/");
    EXPECT_EQ(Sorted(Got.View.Lines), Sorted(Expected));
}

TEST_P(ListAllFilesTest, DeepTreeStopsWherePathsPassThePlatformLimit) {
    constexpr int Depth = 3000;
    // One descriptor per open level: about PATH_MAX / 2 of them at the deepest point.
    rlimit Saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Saved), 0);
    constexpr rlim_t Needed = PATH_MAX / 2 + 256;
    if (Saved.rlim_cur < Needed) {
        rlimit Raised = Saved;
        Raised.rlim_cur = Needed;
        if (Saved.rlim_max < Needed || ::setrlimit(RLIMIT_NOFILE, &Raised) != 0)
            GTEST_SKIP() << "cannot hold " << Needed << " descriptors";
    }
    struct RestoreLimit {
        rlimit Limit;
        ~RestoreLimit() { ::setrlimit(RLIMIT_NOFILE, &Limit); }
    } Restore{Saved};

    // Pick the top's name so that one prefix is exactly PATH_MAX long: that folder is the first not opened.
    std::string TopName = "deep";
    if ((Dir.Prefix().size() + TopName.size() + 1) % 2 != 0)
        TopName += "1";
    const std::string P = Dir.MakeFolder(TopName) + "/";
    const DeepChain Chain(P, Depth);
    ASSERT_TRUE(Chain.Complete(Depth));

    const int Before = test::OpenDescriptorCount();
    const Listed Got = List(P);
    EXPECT_EQ(test::OpenDescriptorCount(), Before);

    // The folder at level K has the prefix P + K times "a/"; it is opened while that is shorter than PATH_MAX,
    // and the first one too long still has its line.
    const std::size_t LastOpened = (PATH_MAX - 1 - P.size()) / 2;
    ASSERT_EQ(P.size() + 2 * (LastOpened + 1), static_cast<std::size_t>(PATH_MAX));
    ASSERT_EQ(Got.View.Lines.size(), LastOpened + 1);
    std::string Expected = P;
    for (std::size_t Level = 0; Level < Got.View.Lines.size(); ++Level) {
        Expected += "a/";
        ASSERT_EQ(Got.View.Lines[Level], Expected);
    }
    EXPECT_EQ(Got.Events, static_cast<int>(3 * (LastOpened + 1)));
    // The first folder too long to open says so, as the platform would.
    for (std::size_t Level = 0; Level < Got.View.Records.size(); ++Level) {
        const auto& R = Got.View.Records[Level];
        const bool Last = Level == LastOpened;
        EXPECT_EQ(R.Type, Last ? RecordType::Finding : RecordType::Folder) << Level;
        EXPECT_EQ(R.Rule, Last ? FindingRule::FolderUnreadable : FindingRule::None) << Level;
        EXPECT_EQ(R.Message, Last ? "I/O error 36" : "") << Level;
    }
}

std::string RecordText(RecordType Type, FindingRule Rule, FindingRule AlsoRule, std::int64_t Size,
                       const std::string& Path, const std::string& Message) {
    return std::to_string(static_cast<int>(Type)) + " " + std::to_string(static_cast<int>(Rule)) +
           " " + std::to_string(static_cast<int>(AlsoRule)) + " " + std::to_string(Size) + " " +
           Path + " " + Message;
}

// What a listing gives, in full: the lines, the records as a machine reads them, and where the
// pending-events calls fall between the lines.
struct Traced {
    Lines Listing;
    Lines Records;
    std::string Trace; // 'E' per pending-events call, 'L' per line
};

Traced Trace(const std::string& Text, unsigned WithJobs, const ListingOptions& Options = {}) {
    test::RecordingView View;
    Traced Got;
    View.OnLine = [&Got](const std::string&) { Got.Trace.push_back('L'); };
    ListAllFiles(
        Text, View, [&Got] { Got.Trace.push_back('E'); }, WithJobs, Options);
    Got.Listing = View.Lines;
    for (const auto& R : View.Records)
        Got.Records.push_back(RecordText(R.Type, R.Rule, R.AlsoRule, R.Size, R.Path, R.Message));
    return Got;
}

// The listing of Prefix as a plain recursive walk by paths sees it, written apart from the
// listing's code to be its reference where the tree holds links in and out of the site and entries
// that cannot be looked up: readdir's order, links looked through, a link entered only when it
// leads out of the site and a folder out there entered once, the site and the folders above it
// never entered again, a folder opened before its line.
Traced PlainWalk(const std::string& Prefix) {
    Traced Got;
    const fs::path Site = fs::canonical(Prefix);
    std::set<std::pair<dev_t, ino_t>> EnteredOutside;
    const auto Write = [&Got](const std::string& Line, RecordType Type, FindingRule Rule,
                              FindingRule AlsoRule, std::int64_t Size, const std::string& Path,
                              const std::string& Message = {}) {
        Got.Listing.push_back(Line);
        Got.Records.push_back(RecordText(Type, Rule, AlsoRule, Size, Path, Message));
        Got.Trace.push_back('L');
    };
    std::function<void(DIR*, const std::string&, bool)> Walk = [&](DIR* Folder,
                                                                   const std::string& Path,
                                                                   bool Outside) {
        while (const dirent* Entry = ::readdir(Folder)) {
            Got.Trace.push_back('E');
            const std::string Name = Entry->d_name;
            if (Name == "." || Name == "..")
                continue;
            const std::string Listed = Path + Name;
            const bool Marked =
                std::any_of(Name.begin(), Name.end(), [](char C) { return C >= 'A' && C <= 'Z'; });
            struct stat Info {};
            const bool Known = ::lstat(Listed.c_str(), &Info) == 0;
            const bool IsLink = Known && S_ISLNK(Info.st_mode);
            if (IsLink)
                ::stat(Listed.c_str(), &Info); // a broken link stays the link
            const FindingRule Capital = Marked ? FindingRule::CapitalLetter : FindingRule::None;
            if (Known ? !S_ISDIR(Info.st_mode) : Entry->d_type != DT_DIR) {
                const std::int64_t Size = Known ? static_cast<std::int64_t>(Info.st_size) : -1;
                std::string Line = Known ? test::FileLine(Listed, static_cast<std::uint64_t>(Size))
                                         : Listed + " - ? байт";
                const FindingRule Problem = Known ? FindingRule::None : FindingRule::SizeUnknown;
                const bool Finding = Marked || !Known;
                Write(Line + (Marked ? test::Mark : ""),
                      Finding ? RecordType::Finding : RecordType::File, Marked ? Capital : Problem,
                      Marked ? Problem : FindingRule::None, Size, Listed);
                continue;
            }
            const std::string Sub = Listed + "/";
            // Where the folder is against the site: the site or below it, or the site or above it.
            // One that cannot be searched lies below the site: a folder of the site's own.
            std::error_code Unsearchable;
            const fs::path Real = fs::canonical(Listed, Unsearchable);
            const auto Common = std::mismatch(Site.begin(), Site.end(), Real.begin(), Real.end());
            const bool InSite = Unsearchable || Common.first == Site.end();
            const bool SiteOrAbove = !Unsearchable && Common.second == Real.end();
            DIR* const Opened = !IsLink || !InSite ? ::opendir(Sub.c_str()) : nullptr;
            const int Failed = (!IsLink || !InSite) && Opened == nullptr ? errno : 0;
            const std::string Line = Sub + (Marked ? test::Mark : "");
            if (Failed != 0)
                Write(Line, RecordType::Finding, Marked ? Capital : FindingRule::FolderUnreadable,
                      Marked ? FindingRule::FolderUnreadable : FindingRule::None, -1, Sub,
                      IoErrorMessage(Failed, Sub));
            else
                Write(Line, Marked ? RecordType::Finding : RecordType::Folder, Capital,
                      FindingRule::None, -1, Sub);
            if (Opened == nullptr)
                continue;
            const bool Out = Outside || IsLink;
            if (!SiteOrAbove && (!Out || EnteredOutside.insert({Info.st_dev, Info.st_ino}).second))
                Walk(Opened, Sub, Out);
            ::closedir(Opened);
        }
    };
    DIR* const Top = ::opendir(Prefix.c_str());
    if (Top != nullptr) {
        Walk(Top, Prefix.back() == '/' ? Prefix : Prefix + "/", false);
        ::closedir(Top);
    }
    return Got;
}

// The listing at this test's jobs is the plain walk's, line by line, record by record and event by
// event.
void ExpectAsThePlainWalk(const std::string& Text) {
    const Traced Reference = PlainWalk(Text);
    ASSERT_FALSE(Reference.Listing.empty());
    const Traced Got = Trace(Text, Jobs);
    EXPECT_EQ(Got.Listing, Reference.Listing);
    EXPECT_EQ(Got.Records, Reference.Records);
    EXPECT_EQ(Got.Trace, Reference.Trace);
}

void ExpectSameAsOneJob(const std::string& Text, const ListingOptions& Options = {}) {
    const Traced Reference = Trace(Text, 1, Options);
    const Traced Got = Trace(Text, Jobs, Options);
    EXPECT_EQ(Got.Listing, Reference.Listing);
    EXPECT_EQ(Got.Records, Reference.Records);
    EXPECT_EQ(Got.Trace, Reference.Trace);
}

// The folder to list that cannot be opened lists nothing; where it must open, that is an error about
// the prefix as it is listed.
TEST_P(ListAllFilesTest, ATopFolderThatCannotBeOpenedRaisesOnlyWhereItMustOpen) {
    const std::string Top = Dir.Path().string();
    const std::string File = Dir.Write("page.htm", "x");
    Dir.Write("locked/a.htm", "x");
    Dir.Write("search-only/a.htm", "x");
    fs::permissions(Dir.Path() / "locked", fs::perms::none);
    fs::permissions(Dir.Path() / "search-only",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    std::string TooLong = Top;
    while (TooLong.size() < PATH_MAX)
        TooLong += "/.";
    const struct {
        std::string Text;
        int Code;
        const char* Message;
    } Cases[] = {
        {"missing", ENOENT, "File not found"}, // relative to the current folder
        {Top + "/missing/", ENOENT, "File not found"},
        {Top + "/missing/below", ENOENT, "Invalid filename"},
        {File, ENOTDIR, "Invalid filename"},
        {File + "/", ENOTDIR, "Invalid filename"},
        {Top + "/locked", EACCES, "File access denied"},
        {Top + "/search-only/", EACCES, "File access denied"},
        {TooLong, ENAMETOOLONG, "I/O error 36"},
        {Top + std::string("\0x", 2), ENOENT, "File not found"}, // names no folder
    };
    ListingOptions MustOpen;
    MustOpen.TopMustOpen = true;
    test::RunUnprivileged(Dir, [&] {
        test::CurrentFolder InTop(Dir.Path());
        for (const auto& Case : Cases) {
            const std::string Prefix = Case.Text.ends_with('/') ? Case.Text : Case.Text + "/";
            SCOPED_TRACE(Prefix.substr(0, 80));
            EXPECT_EQ(List(Case.Text).View.Lines, Lines{}); // quietly, as the window has it
            Listed Got;
            try {
                ListAllFiles(
                    Case.Text, Got.View, [&Got] { ++Got.Events; }, Jobs, MustOpen);
                ADD_FAILURE() << "no error";
            } catch (const IoError& Error) {
                EXPECT_EQ(Error.ErrorCode(), Case.Code);
                EXPECT_STREQ(Error.what(), Case.Message);
                EXPECT_EQ(Error.File(), Prefix);
            }
            EXPECT_EQ(Got.View.Lines, Lines{});
            EXPECT_EQ(Got.Events, 0);
        }
        // The empty text names no folder to list: it lists nothing, and that is no error.
        EXPECT_EQ(List("", MustOpen).View.Lines, Lines{});
        // A folder that opens is listed as ever.
        EXPECT_EQ(Sorted(List(Top + "/search-only/..", MustOpen).View.Lines),
                  Sorted({Top + "/search-only/../page.htm - 1 байт",
                          Top + "/search-only/../locked/", Top + "/search-only/../search-only/"}));
    });
}

// A folder to be entered that cannot be opened keeps its line as it is; its record says why.
TEST_P(ListAllFilesTest, AFolderThatCannotBeOpenedIsAFindingThatSaysWhy) {
    const std::string Top = Dir.Path().string();
    Dir.Write("site/open.htm", "x");
    Dir.Write("site/locked/secret.htm", "x");
    Dir.Write("site/Locked/secret.htm", "x");
    Dir.Write("site/sub/search-only/hidden.htm", "x");
    Dir.Write("site/sub/ok/a.htm", "a");
    Dir.Write("outside/locked/o.htm", "o");
    fs::create_directory_symlink("../outside/locked", Top + "/site/out"); // to be entered
    fs::create_directory_symlink("sub/ok", Top + "/site/in");             // not entered
    fs::create_directory_symlink("..", Top + "/site/up");                 // never entered
    for (const char* Locked : {"site/locked", "site/Locked", "outside/locked"})
        fs::permissions(Dir.Path() / Locked, fs::perms::none);
    fs::permissions(Dir.Path() / "site/sub/search-only",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    const std::string P = Top + "/site/";
    constexpr FindingRule None = FindingRule::None, Unreadable = FindingRule::FolderUnreadable;
    const struct {
        std::string Line;
        FindingRule Rule = FindingRule::None, AlsoRule = FindingRule::None;
        std::string Message = {};
    } Expected[] = {
        {P + "open.htm - 1 байт"},
        {P + "locked/", Unreadable, None, "File access denied"},
        {P + "Locked/" + Mark, FindingRule::CapitalLetter, Unreadable, "File access denied"},
        {P + "sub/"},
        {P + "sub/search-only/", Unreadable, None, "File access denied"},
        {P + "sub/ok/"},
        {P + "sub/ok/a.htm - 1 байт"},
        {P + "out/", Unreadable, None, "File access denied"},
        {P + "in/"},
        {P + "up/"},
    };
    // A line with what a machine reads of it.
    const auto Show = [](const std::string& Line, RecordType Type, FindingRule Rule,
                         FindingRule AlsoRule, const std::string& Message) {
        return Line + " | " + std::to_string(static_cast<int>(Type)) + " " +
               std::to_string(static_cast<int>(Rule)) + " " +
               std::to_string(static_cast<int>(AlsoRule)) + " " + Message;
    };
    Lines Wanted;
    for (const auto& E : Expected) {
        const RecordType Type = E.Rule != None          ? RecordType::Finding
                                : E.Line.ends_with("/") ? RecordType::Folder
                                                        : RecordType::File;
        Wanted.push_back(Show(E.Line, Type, E.Rule, E.AlsoRule, E.Message));
    }
    test::RunUnprivileged(Dir, [&] {
        const Listed Got = List(P);
        ASSERT_EQ(Got.View.Records.size(), Got.View.Lines.size());
        Lines Shown;
        for (std::size_t I = 0; I < Got.View.Lines.size(); ++I) {
            const auto& R = Got.View.Records[I];
            Shown.push_back(Show(Got.View.Lines[I], R.Type, R.Rule, R.AlsoRule, R.Message));
        }
        EXPECT_EQ(Sorted(Shown), Sorted(Wanted));
        ExpectPreOrder(Got.View.Lines);
        ExpectSameAsOneJob(P);
    });
}

// Entries named by their folder (device and inode) and name are left out: no line, no record, not
// entered. The folder's pending-events call for each stays.
TEST_P(ListAllFilesTest, EntriesToSkipAreLeftOut) {
    const std::string Top = Dir.Path().string();
    Dir.Write("site/out.jsonl", "{}");
    Dir.Write("site/.out.jsonl.part", "");
    Dir.Write("site/Results/a.htm", "x");  // a folder: not entered, its capital not reported
    Dir.Write("site/sub/out.jsonl", "{}"); // the same name in another folder stays
    Dir.Write("site/keep.htm", "k");
    Dir.Write("outside/out.jsonl", "{}"); // reached through a link: found by its folder
    Dir.Write("outside/o.htm", "o");
    fs::create_directory_symlink("../outside", Top + "/site/ext");
    const std::string P = Top + "/site/";
    Lines Expected = {
        P + "keep.htm - 1 байт", P + "sub/", P + "sub/out.jsonl - 2 байт", P + "ext/", P + "many/",
        P + "ext/o.htm - 1 байт"};
    for (int I = 0; I < 600; ++I) { // chunks read ahead by the workers
        const std::string Name = "f" + std::to_string(I) + ".htm";
        Dir.Write("site/many/" + Name, "");
        if (I != 5 && I != 599)
            Expected.push_back(P + "many/" + Name + " - 0 байт");
    }
    ListingOptions Options;
    const std::pair<const char*, const char*> Skipped[] = {
        {"site", "out.jsonl"},       {"site", ".out.jsonl.part"}, {"site", "Results"},
        {"outside", "out.jsonl"},    {"site/many", "f5.htm"},     {"site/many", "f599.htm"},
        {"site", "not-there.jsonl"},
    };
    for (const auto& [Folder, Name] : Skipped) {
        struct stat Info {};
        ASSERT_EQ(::stat((Top + "/" + Folder).c_str(), &Info), 0) << Folder;
        Options.Skip.push_back({Info.st_dev, Info.st_ino, Name});
    }
    const Listed Got = List(P, Options);
    EXPECT_EQ(Sorted(Got.View.Lines), Sorted(Expected));
    EXPECT_EQ(Got.View.Records.size(), Got.View.Lines.size());
    ExpectPreOrder(Got.View.Lines);
    // Results is not entered: its ".", ".." and a.htm are not met.
    EXPECT_EQ(Got.Events, List(P).Events - 3);
    ExpectSameAsOneJob(P, Options);
}

// A site with what makes threads part from the serial walk's order: folders of several chunks, a
// wide fan of small folders read ahead, a deep chain, links in and out of the site (entered once,
// in order), names with capitals.
class MixedSiteTest : public ListAllFilesTest {
protected:
    void SetUp() override {
        ListAllFilesTest::SetUp();
        const std::string Top = Dir.Path().string();
        for (int I = 0; I < 700; ++I)
            Dir.Write("site/big/f" + std::to_string(I) + (I % 97 == 0 ? "X.htm" : ".htm"),
                      std::string(static_cast<std::size_t>(I % 13), 'x'));
        for (int I = 0; I < 300; ++I)
            Dir.MakeFolder("site/big/d" + std::to_string(I));
        for (int I = 0; I < 60; ++I) {
            const std::string F = "site/wide/w" + std::to_string(I);
            Dir.Write(F + "/a.htm", "a");
            Dir.Write(F + "/Sub/b.htm", "bb");
            Dir.MakeFolder(F + "/empty");
        }
        std::string Deep = "site/deep";
        for (int I = 0; I < 60; ++I)
            Deep += "/l" + std::to_string(I);
        Dir.Write(Deep + "/end.htm", "end");
        Dir.Write("outside/o.txt", "oo");
        Dir.Write("outside/more/m.txt", "m");
        fs::create_directory_symlink("../outside", Top + "/site/out1");
        fs::create_directory_symlink("../outside",
                                     Top + "/site/wide/w7/out2"); // the same folder again
        fs::create_directory_symlink("../../outside/more",
                                     Top + "/site/deep/more"); // met first or second
        fs::create_directory_symlink("../wide",
                                     Top + "/site/big/wide-again"); // inside: not entered
        fs::create_directory_symlink("..", Top + "/site/wide/up");
        fs::create_symlink("nowhere", Top + "/site/broken");
        P = Top + "/site/";
    }
    std::string P;
};

TEST_P(MixedSiteTest, ListsAsAPlainWalkDoes) {
    ExpectAsThePlainWalk(P);
    ExpectAsThePlainWalk(P + "wide");
    ExpectAsThePlainWalk(P + "big/");
}

// The workers' start put off, as a run puts it off: after the first chunk, part way, and never
// (the caller alone reads and opens every folder).
TEST_P(MixedSiteTest, WorkersStartedPartWayListAsTheSerialWalkDoes) {
    for (const std::size_t After : {1U, 400U, 1400U, 100000U}) {
        SCOPED_TRACE(After);
        ListingOptions Options;
        Options.WorkersAfter = After;
        ExpectSameAsOneJob(P, Options);
    }
}

TEST_P(MixedSiteTest, UnreadableEntriesListAsAPlainWalkDoes) {
    Dir.Write("site/ro/page.htm", "abc");
    Dir.Write("site/ro/Big.htm", "x");
    Dir.Write("site/ro/sub/deep.htm", "d");
    Dir.Write("site/locked/secret.htm", "x");
    Dir.Write("site/wide/w3/locked/hidden.htm", "x");
    fs::permissions(Dir.Path() / "site/ro",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(Dir.Path() / "site/locked", fs::perms::none);
    fs::permissions(Dir.Path() / "site/wide/w3/locked", fs::perms::others_exec);
    test::RunUnprivileged(Dir, [&] { ExpectAsThePlainWalk(P); });
}

TEST_P(MixedSiteTest, ErrorPartWayStopsEveryWorkerAndClosesEveryFolder) {
    const Lines Whole = PlainWalk(P).Listing;
    ASSERT_GT(Whole.size(), 1300u);
    // A thread sanitizer starts a thread of its own once the process has a second one.
    ASSERT_EQ(Trace(P, Jobs).Listing, Whole);
    const int Before = test::OpenDescriptorCount();
    const int ThreadsBefore = test::ThreadCount();
    for (const std::size_t FailAt : {std::size_t{1}, std::size_t{2}, std::size_t{300},
                                     std::size_t{1001}, Whole.size() - 3, Whole.size()}) {
        for (const bool FromEvents : {false, true}) {
            SCOPED_TRACE((FromEvents ? "event after line " : "line ") + std::to_string(FailAt));
            RefusingView View;
            View.Refuse = FromEvents ? 0 : FailAt;
            bool Raised = false;
            try {
                ListAllFiles(
                    P, View,
                    [&] {
                        if (FromEvents && View.Lines.size() == FailAt)
                            throw std::runtime_error("from an event");
                    },
                    Jobs);
            } catch (const std::runtime_error&) {
                Raised = true;
            }
            EXPECT_TRUE(Raised || (FromEvents && FailAt == Whole.size()));
            const std::size_t Kept = FromEvents ? FailAt : FailAt - 1;
            EXPECT_EQ(View.Lines,
                      Lines(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Kept)));
            EXPECT_EQ(test::OpenDescriptorCount(), Before);
            EXPECT_TRUE(test::ThreadCountComesTo(ThreadsBefore)) << test::ThreadCount();
        }
    }
}

TEST_P(MixedSiteTest, DescriptorsEnoughForTheSerialWalkAreEnough) {
    // Folders opened ahead must give way: where the serial walk gets through, so does every Jobs, and
    // where it runs out, the others run out at the same line.
    const auto Run = [this](unsigned WithJobs, Lines& Listing) {
        test::RecordingView View;
        std::string Error;
        try {
            ListAllFiles(
                P, View, [] {}, WithJobs);
        } catch (const IoError& Raised) {
            Error = Raised.what();
        }
        Listing = View.Lines;
        return Error;
    };
    Lines Whole;
    ASSERT_EQ(Run(Jobs, Whole), ""); // warm: a sanitizer build needs spare descriptors once
    // So does its first check of the error's type, which tests memory through a pipe.
    try {
        RaiseIoError(EMFILE);
    } catch (const IoError&) {
    }
    ASSERT_EQ(Whole, PlainWalk(P).Listing);
    const int Before = test::OpenDescriptorCount();
    // The deep chain holds 62 folders open at once (the top, deep and its 60 levels).
    std::set<std::string> Outcomes;
    for (const int Spare : {80, 64, 50, 3}) {
        SCOPED_TRACE("descriptors to spare: " + std::to_string(Spare));
        Lines Reference, Got;
        std::string ReferenceError, Error;
        {
            const test::DescriptorLimit Tight(Spare);
            ReferenceError = Run(1, Reference);
            Error = Run(Jobs, Got);
        }
        EXPECT_EQ(Error, ReferenceError);
        EXPECT_EQ(Got, Reference);
        // Cut where it ran out, behind the line of the folder it could not open.
        ASSERT_LE(Reference.size(), Whole.size());
        EXPECT_EQ(Reference, Lines(Whole.begin(),
                                   Whole.begin() + static_cast<std::ptrdiff_t>(Reference.size())));
        EXPECT_EQ(Reference.size() == Whole.size(), ReferenceError.empty());
        EXPECT_TRUE(ReferenceError.empty() || ReferenceError == "Too many open files")
            << ReferenceError;
        Outcomes.insert(ReferenceError);
        EXPECT_EQ(test::OpenDescriptorCount(), Before);
    }
    EXPECT_EQ(Outcomes.size(), 2u)
        << "the limits should let the serial walk through and stop it too";
}

INSTANTIATE_TEST_SUITE_P(AtEveryJobs, MixedSiteTest, ::testing::Values(1u, 2u, 8u), JobsName);

INSTANTIATE_TEST_SUITE_P(AtEveryJobs, ListAllFilesTest, ::testing::Values(1u, 2u, 8u), JobsName);
INSTANTIATE_TEST_SUITE_P(AtEveryJobs, ChainTest, ::testing::Values(1u, 2u, 8u), JobsName);

} // namespace
} // namespace tamrisk
