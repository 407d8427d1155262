#include "TestUtil.h"
#include "analysis/RunAnalysis.h"
#include "listing/ListAllFiles.h"
#include "rtl/IoError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tamrisk {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string Mark = " - Используеться большой символ";

struct Listed {
    test::RecordingView View;
    int Events = 0;
};

Listed List(const std::string& Text) {
    Listed Result;
    ListAllFiles(Text, Result.View, [&Result] { ++Result.Events; });
    return Result;
}

// For comparing where the order is the file system's.
Lines Sorted(Lines Unordered) {
    std::sort(Unordered.begin(), Unordered.end());
    return Unordered;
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
            EXPECT_FALSE(Listing[Later].starts_with(Folder)) << Listing[Later] << " is cut off from " << Folder;
    }
}

class ListAllFilesTest : public ::testing::Test {
protected:
    test::TempDir Dir;
};

TEST_F(ListAllFilesTest, PrefixFromTheDirectoryText) {
    Dir.Write("site/index.htm", "abc");
    Dir.Write("site/Img/a.gif", "12345");
    const std::string Site = Dir.Path().string() + "/site";
    const struct {
        std::string Text;
        std::string Prefix;
    } Cases[] = {
        {Site, Site + "/"},
        {Site + "/", Site + "/"},
        {Site + "//", Site + "//"}, // kept as typed, in every line
        {"site", "site/"},          // relative to the current folder
        {"./site/", "./site/"},
        {"site//", "site//"},
    };
    test::CurrentFolder InDir(Dir.Path());
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const Listed Got = List(Case.Text);
        const std::string& P = Case.Prefix;
        EXPECT_EQ(Sorted(Got.View.Lines), Sorted({P + "Img/" + Mark, P + "Img/a.gif - 5 байт", P + "index.htm - 3 байт"}));
        ExpectPreOrder(Got.View.Lines);
    }
}

TEST_F(ListAllFilesTest, MarkGoesByTheEntrysOwnName) {
    // The site folder and the folder above carry capitals; the top folder has no line, so they never show.
    Dir.Write("Site/Pages/index.htm", "");
    const std::string P = Dir.Path().string() + "/Site/";
    const Listed Got = List(P);
    EXPECT_EQ(Got.View.Lines, (Lines{P + "Pages/" + Mark, P + "Pages/index.htm - 0 байт"}));
    EXPECT_EQ(Got.View.Kinds, (std::vector<LineKind>{LineKind::Finding, LineKind::Plain}));

    const std::string Q = Dir.MakeFolder("names") + "/";
    const struct {
        std::string Name;
        bool Marked;
    } Names[] = {
        {"index.htm", false}, {"Index.htm", true},   {"myPage.htm", true}, {"index.HTM", true},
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
        EXPECT_EQ(Files.View.Kinds[I], Files.View.Lines[I].ends_with(Mark) ? LineKind::Finding : LineKind::Plain)
            << Files.View.Lines[I];
}

TEST_F(ListAllFilesTest, EmptyFolders) {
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

TEST_F(ListAllFilesTest, NothingToListGivesNoLinesAndNoEvents) {
    const std::string File = Dir.Write("page.htm", "x");
    const std::string Folder = Dir.MakeFolder("folder");
    Dir.Write("folder/a.htm", "x");
    const std::string Cases[] = {
        Dir.Path().string() + "/missing",
        Dir.Path().string() + "/missing/",
        File,
        File + "/",
        "",                               // not the root, not the current folder
        Folder + std::string("\0x", 2),   // a NUL would cut the text to the folder
        Folder + [] {                     // too long for the platform, though it names the folder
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

TEST_F(ListAllFilesTest, HiddenAndOddNamesAreListedAsTheyAre) {
    const std::string P = Dir.Path().string() + "/";
    const std::string Names[] = {
        ".hidden", "...", "..x", ".", "a b", "trailing ", "new\nline", "*", "*.*", "?", "-",
        "\xff\xfe not utf-8", "back\\slash",
    };
    Lines Expected;
    for (const auto& Name : Names) {
        if (Name == ".")
            continue;
        Dir.Write(Name, "xy");
        Expected.push_back(P + Name + " - 2 байт");
    }
    Dir.Write(".git/config", "ref");
    Expected.push_back(P + ".git/");
    Expected.push_back(P + ".git/config - 3 байт");
    const Listed Got = List(P);
    EXPECT_EQ(Sorted(Got.View.Lines), Sorted(Expected));
    ExpectPreOrder(Got.View.Lines);
}

TEST_F(ListAllFilesTest, SizesAreTrue64BitSizes) {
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

TEST_F(ListAllFilesTest, LinksAndSpecialFiles) {
    const std::string Top = Dir.Path().string();
    Dir.Write("site/sub/f.htm", "four");
    Dir.MakeFolder("site/sub/inner");
    Dir.Write("outside/o.txt", "oo");
    fs::create_directory_symlink("..", Top + "/site/sub/up");             // the folder above: the top
    fs::create_directory_symlink(".", Top + "/site/sub/self");            // the folder being listed
    fs::create_directory_symlink("../..", Top + "/site/sub/inner/gp");    // two levels up
    fs::create_directory_symlink(Top + "/site", Top + "/site/sub/top");  // absolute, to the top
    fs::create_directory_symlink("../outside", Top + "/site/out");        // entered
    fs::create_directory_symlink("../site", Top + "/outside/back");       // back to the top, through out
    fs::create_symlink("sub/f.htm", Top + "/site/file-link");             // the size of what it names
    fs::create_symlink("nowhere-at-all", Top + "/site/broken");           // the size of the link
    fs::create_symlink("loop2", Top + "/site/loop1");
    fs::create_symlink("loop1", Top + "/site/loop2");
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
                                          P + "pipe - 0 байт",
                                      }));
    ExpectPreOrder(Got.View.Lines);
}

TEST_F(ListAllFilesTest, LinkToAFolderOnAnotherBranchIsEntered) {
    // Not an ancestor: the same folder is listed again under the link's path.
    const std::string Top = Dir.Path().string();
    Dir.Write("site/a/x.htm", "x");
    fs::create_directory_symlink("a", Top + "/site/b");
    const std::string P = Top + "/site/";
    EXPECT_EQ(Sorted(List(P).View.Lines), Sorted({P + "a/", P + "a/x.htm - 1 байт", P + "b/", P + "b/x.htm - 1 байт"}));
}

TEST_F(ListAllFilesTest, UnreadableFolderKeepsItsLineOnly) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    Dir.Write("site/locked/secret.htm", "x");
    Dir.Write("site/open.htm", "x");
    fs::permissions(Dir.Path() / "site/locked", fs::perms::none);
    const std::string P = Dir.Path().string() + "/site/";
    EXPECT_EQ(Sorted(List(P).View.Lines), Sorted({P + "locked/", P + "open.htm - 1 байт"}));
}

TEST_F(ListAllFilesTest, EventsRunOncePerEntryBeforeItIsHandled) {
    Dir.Write("f1", "");
    Dir.Write("f2", "");
    Dir.Write("sub/g", "");
    std::string Log;
    struct LoggingView : test::RecordingView {
        std::string* Trace = nullptr;
        void Append(std::string_view Line, LineKind Kind) override {
            Trace->push_back('L');
            RecordingView::Append(Line, Kind);
        }
    } View;
    View.Trace = &Log;
    ListAllFiles(Dir.Path().string(), View, [&Log] { Log.push_back('E'); });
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
        Dir.Write("a/b/c/d/e.htm", "x");
        P = Dir.Path().string() + "/";
        All = {P + "a/", P + "a/b/", P + "a/b/c/", P + "a/b/c/d/", P + "a/b/c/d/e.htm - 1 байт"};
    }
    std::string P;
    Lines All;
};

TEST_F(ChainTest, ErrorLeavesAtOnceKeepingLinesAndClosingFolders) {
    const int Before = test::OpenDescriptorCount();
    const struct {
        const char* Name;
        std::size_t FailingAppend;      // 0: none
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
        struct RefusingView : test::RecordingView {
            std::size_t Refuse = 0;
            void Append(std::string_view Line, LineKind Kind) override {
                if (Lines.size() + 1 == Refuse)
                    throw std::runtime_error("Unable to insert a line");
                RecordingView::Append(Line, Kind);
            }
        } View;
        View.Refuse = Case.FailingAppend;
        std::string Error;
        try {
            ListAllFiles(P, View, [&] {
                if (Case.EventsFailAfterLines != 0 && View.Lines.size() == Case.EventsFailAfterLines)
                    throw std::runtime_error("from an event");
            });
        } catch (const std::runtime_error& Raised) {
            Error = Raised.what();
        }
        EXPECT_EQ(Error, Case.FailingAppend != 0 ? "Unable to insert a line" : "from an event");
        EXPECT_EQ(View.Lines, Lines(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(Case.LinesKept)));
        EXPECT_EQ(test::OpenDescriptorCount(), Before);
    }
}

TEST_F(ChainTest, RunningOutOfDescriptorsEndsTheListingWithAnError) {
    // A cut listing must not pass for a whole one.
    rlimit Saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Saved), 0);
    // A sanitizer build needs a spare descriptor the first time it checks a type: meet the view and
    // the error once while descriptors are still to be had.
    {
        test::RecordingView Warm;
        ListAllFiles(P, Warm, [] {});
        try {
            RaiseIoError(EMFILE);
        } catch (const IoError&) {
        }
    }
    // Whatever ends the test, the limit goes back.
    struct RestoreLimit {
        rlimit Limit;
        ~RestoreLimit() { ::setrlimit(RLIMIT_NOFILE, &Limit); }
    } Restore{Saved};
    const int Before = test::OpenDescriptorCount();
    // Lower the limit until the listing can hold at most two folders open; new descriptors fill
    // whatever gaps there are below it, so count what can still be opened.
    std::size_t Free = 0;
    rlimit Tight = Saved;
    for (Tight.rlim_cur = static_cast<rlim_t>(Before + 2); Tight.rlim_cur > 0; --Tight.rlim_cur) {
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &Tight), 0);
        std::vector<int> Probes;
        for (int Fd; (Fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            Probes.push_back(Fd);
        for (const int Fd : Probes)
            ::close(Fd);
        Free = Probes.size();
        if (Free <= 2)
            break;
    }
    test::RecordingView View;
    int Code = 0;
    std::string Message;
    try {
        ListAllFiles(P, View, [] {});
    } catch (const IoError& Error) {
        Code = Error.ErrorCode();
        Message = Error.what();
    }
    ::setrlimit(RLIMIT_NOFILE, &Saved);
    EXPECT_EQ(Code, EMFILE);
    EXPECT_EQ(Message, "Too many open files");
    // The top and the folders down to level Free - 1 open; the folder at level Free keeps its line only.
    ASSERT_GE(Free, 1u);
    ASSERT_LE(Free, 4u);
    EXPECT_EQ(View.Lines, Lines(All.begin(), All.begin() + static_cast<std::ptrdiff_t>(Free)));
    EXPECT_EQ(test::OpenDescriptorCount(), Before);
}

TEST_F(ChainTest, NestedListingRunsToItsEndBeforeTheOuterOneGoesOn) {
    test::TempDir Other;
    Other.Write("inner.htm", "");
    test::RecordingView View;
    bool Nested = false;
    ListAllFiles(P + "a/b/c/d", View, [&] {
        if (!std::exchange(Nested, true))
            ListAllFiles(Other.Path().string(), View, [] {});
    });
    EXPECT_EQ(View.Lines, (Lines{Other.Path().string() + "/inner.htm - 0 байт", P + "a/b/c/d/e.htm - 1 байт"}));
}

TEST_F(ListAllFilesTest, EntriesThatVanishWhileListedAreSkipped) {
    Dir.Write("keep.htm", "k");
    Dir.Write("gone.htm", "g");
    Dir.Write("gone-dir/inside.htm", "i");
    const std::string P = Dir.Path().string() + "/";
    test::RecordingView View;
    bool Removed = false;
    ListAllFiles(P, View, [&] {
        if (!std::exchange(Removed, true)) {
            fs::remove(P + "gone.htm");
            fs::remove_all(P + "gone-dir");
        }
    });
    // The folder may still be met, having been read already: its line then stands, without contents.
    const Lines Got = Sorted(View.Lines);
    EXPECT_TRUE(Got == Lines{P + "keep.htm - 1 байт"} || Got == Sorted({P + "gone-dir/", P + "keep.htm - 1 байт"}))
        << ::testing::PrintToString(Got);
}

TEST_F(ListAllFilesTest, FolderDeletedWhileListedEndsQuietly) {
    Dir.Write("site/a.htm", "a");
    Dir.Write("site/sub/b.htm", "b");
    Dir.Write("site/sub2/c.htm", "c");
    const std::string P = Dir.Path().string() + "/site/";
    const int Before = test::OpenDescriptorCount();
    test::RecordingView View;
    bool Removed = false;
    ListAllFiles(P, View, [&] {
        if (!std::exchange(Removed, true))
            fs::remove_all(P);
    });
    for (const auto& Line : View.Lines)
        EXPECT_TRUE(Line == P + "sub/" || Line == P + "sub2/") << Line;
    EXPECT_EQ(test::OpenDescriptorCount(), Before);
}

// Folders nested Depth deep, each named "a", made and removed through relative descriptors: their full
// paths pass what the platform takes.
class DeepChain {
public:
    DeepChain(const std::string& Top, int Depth) : TopPath(Top) {
        int Fd = ::open(Top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int Level = 0; Level < Depth && Fd >= 0; ++Level) {
            const int Next = ::mkdirat(Fd, "a", 0755) == 0 ? ::openat(Fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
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

TEST_F(ListAllFilesTest, DeepTreeStopsWherePathsPassThePlatformLimit) {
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
}

TEST_F(ListAllFilesTest, AnalysisRunEndsWithTheListingOfItsSiteDirectory) {
    Dir.Write("site/index.htm", "<html>\n</html>\n");
    Dir.Write("site/Img/a.gif", "gif");
    const std::string CheckList = Dir.Write("filetest.txt", "index.htm\nmissing.htm\n");
    std::string Site = Dir.Path().string() + "/site/";
    const std::string P = Site;

    std::vector<std::string> Order;
    struct TaggedView : test::RecordingView {
        std::vector<std::string>* Order = nullptr;
        char Tag = '?';
        void Append(std::string_view Line, LineKind Kind) override {
            Order->push_back(Tag + std::string(Line));
            RecordingView::Append(Line, Kind);
        }
    } Report, Listing;
    Report.Order = Listing.Order = &Order;
    Report.Tag = 'R';
    Listing.Tag = 'L';
    int Events = 0;
    // A command nested in the listing may change the text the run was given; the listing keeps its own.
    RunAnalysis(
        Site, Report, Listing,
        [&] {
            ++Events;
            Site = "/";
        },
        CheckList);

    EXPECT_EQ(Report.Lines, (Lines{P + "index.htm - 15байт", P + "missing.htm - Файл не найден"}));
    EXPECT_EQ(Sorted(Listing.Lines), Sorted({P + "Img/" + Mark, P + "Img/a.gif - 3 байт", P + "index.htm - 15 байт"}));
    EXPECT_EQ(Events, 7);
    const auto FirstListed = std::find_if(Order.begin(), Order.end(), [](const std::string& L) { return L[0] == 'L'; });
    EXPECT_TRUE(std::all_of(FirstListed, Order.end(), [](const std::string& L) { return L[0] == 'L'; }));
    EXPECT_EQ(FirstListed - Order.begin(), 2);
}

} // namespace
} // namespace tamrisk
