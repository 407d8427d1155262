// Where no thread can be started (a limit on a user's processes, a container's pids limit), the work
// is done on the caller's thread, with the same outcome, at every jobs. The kernel does not hold root
// to the limit, so these run as nobody when the suite runs as root.
#include "CliRun.h"
#include "TestUtil.h"
#include "analysis/PageParts.h"
#include "analysis/PageReport.h"
#include "analysis/RunAnalysis.h"
#include "analysis/ScanPage.h"
#include "listing/ListAllFiles.h"
#include "rtl/IoError.h"
#include "rtl/WorkerPool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tamrisk {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Holds the user to the one process or thread it runs already while it lives.
class NoNewThreads {
public:
    NoNewThreads() {
        ::getrlimit(RLIMIT_NPROC, &Saved);
        rlimit One = Saved;
        One.rlim_cur = 1;
        ::setrlimit(RLIMIT_NPROC, &One);
    }
    ~NoNewThreads() { ::setrlimit(RLIMIT_NPROC, &Saved); }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

private:
    rlimit Saved{};
};

bool AThreadStarts() {
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

TEST(NoThreads, APoolStartsWhatItCanAndNeverFails) {
    test::TempDir Dir;
    test::RunUnprivileged(Dir, [] {
        const NoNewThreads Limit;
        ASSERT_FALSE(AThreadStarts());
        bool Ran = false;
        {
            WorkerPool Pool(4);
            EXPECT_EQ(Pool.ThreadCount(), 0u);
            Pool.Submit([&Ran] { Ran = true; });
        }
        EXPECT_FALSE(Ran); // dropped with the pool: the caller does such work itself
    });
    const WorkerPool Pool(4);
    EXPECT_EQ(Pool.ThreadCount(), 4u);
}

// A site with what each user of the pool meets: a check list of pages, one large enough to be read
// in parts, a missing one, and folders to list with a capital among their names.
struct Site {
    test::TempDir Dir;
    Site() {
        std::string Large = "<html><p>\n";
        while (Large.size() < (std::size_t{3} << 20))
            Large += "<a href=\"x\">text</a><b>\n";
        Large += "<frame></p>\n";
        Dir.Write("site/large.htm", Large);
        Dir.Write("site/index.htm", "<html><body><p>one</body>");
        for (int I = 0; I < 40; ++I)
            Dir.Write("site/f" + std::to_string(I) + "/Page.htm", "<table>");
        Dir.Write("list.txt", "index.htm\nlarge.htm\nmissing.htm\nindex.htm\n");
    }
};

struct RunOutcome {
    Lines Report, Listing;
    std::string Error;
};

RunOutcome Analyze(const Site& S, unsigned Jobs) {
    test::RecordingView Report, Listing;
    RunOutcome Got;
    try {
        RunAnalysis(
            S.Dir.Prefix() + "site/", Report, Listing, [] {}, S.Dir.Prefix() + "list.txt", Jobs);
    } catch (const IoError& Error) {
        Got.Error = Error.what();
    }
    Got.Report = Report.Lines;
    Got.Listing = Listing.Lines;
    return Got;
}

TEST(NoThreads, TheRunAndTheListingAtAnyJobsAreThoseOfOneJob) {
    const Site S;
    test::RunUnprivileged(S.Dir, [&] {
        const RunOutcome Reference = Analyze(S, 1);
        ASSERT_EQ(Reference.Error, "");
        ASSERT_GT(Reference.Report.size(), 5u);
        ASSERT_EQ(Reference.Listing.size(), 82u);
        const NoNewThreads Limit;
        ASSERT_FALSE(AThreadStarts());
        for (const unsigned Jobs : {2u, 8u}) {
            SCOPED_TRACE(Jobs);
            const RunOutcome Got = Analyze(S, Jobs);
            EXPECT_EQ(Got.Error, "");
            EXPECT_EQ(Got.Report, Reference.Report);
            EXPECT_EQ(Got.Listing, Reference.Listing);
        }
        // A page in parts on a pool without a thread is read in one go.
        const std::string Page = S.Dir.Prefix() + "site/large.htm";
        const auto Findings = [&Page](const PageScan& Scan) {
            test::RecordingView View;
            ReportPage(Scan, View, Page);
            return View.Lines;
        };
        WorkerPool None(4);
        ASSERT_EQ(None.ThreadCount(), 0u);
        EXPECT_EQ(Findings(ScanPageInParts(Page, None)), Findings(ScanPage(Page)));
        EXPECT_THROW(ScanPageInParts(S.Dir.Prefix() + "site/missing.htm", None), IoError);
    });
}

// A terminal of the test's own for the program's stdout, passing bytes as they are.
class Terminal {
public:
    Terminal() {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0)
            return;
        Slave = ::open(::ptsname(Master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios Mode{};
        if (Slave >= 0 && ::tcgetattr(Slave, &Mode) == 0) {
            ::cfmakeraw(&Mode);
            ::tcsetattr(Slave, TCSANOW, &Mode);
        }
    }
    ~Terminal() {
        CloseSlave();
        if (Master >= 0)
            ::close(Master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int Side() const { return Slave; }
    void CloseSlave() {
        if (Slave >= 0)
            ::close(std::exchange(Slave, -1));
    }
    // What the program wrote, once every copy of the other side is closed.
    std::string ReadAll() const {
        std::string Text;
        char Chunk[4096];
        ssize_t Count;
        while ((Count = ::read(Master, Chunk, sizeof Chunk)) > 0 || (Count < 0 && errno == EINTR))
            if (Count > 0)
                Text.append(Chunk, static_cast<std::size_t>(Count));
        return Text;
    }

private:
    int Master = -1;
    int Slave = -1;
};

// The real program: with stdout a terminal its output's flush timer stays out of it, so that every
// thread it would start is one of the work's.
TEST(NoThreads, TheProgramRunsOnItsOwnThreadAlone) {
    const Site S;
    S.Dir.Write("clean/index.htm", "plain text");
    S.Dir.Write("clean-list.txt", "index.htm\n");
    fs::permissions(S.Dir.Path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    const passwd* Nobody = ::getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    const uid_t User = Nobody->pw_uid;
    const gid_t Group = Nobody->pw_gid;
    const bool Root = ::geteuid() == 0;
    // The address sanitizer's leak check at exit stops the world from a thread of its own.
    const char* const Sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string NoLeakCheck =
        (Sanitizer != nullptr ? std::string(Sanitizer) + ":" : std::string()) + "detect_leaks=0";
    const auto Limited = [User, Group, Root, &NoLeakCheck] {
        if (Root && (::setgroups(0, nullptr) != 0 || ::setresgid(Group, Group, Group) != 0 ||
                     ::setresuid(User, User, User) != 0))
            ::_exit(125);
        ::setenv("ASAN_OPTIONS", NoLeakCheck.c_str(), 1);
        rlimit One{};
        ::getrlimit(RLIMIT_NPROC, &One);
        One.rlim_cur = 1;
        if (::setrlimit(RLIMIT_NPROC, &One) != 0)
            ::_exit(125);
    };
    const struct {
        const char* CheckList;
        const char* SiteDir;
        int Status;
    } Cases[] = {
        {"list.txt", "site/", 1},
        {"clean-list.txt", "clean/", 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.SiteDir);
        const test::Outcome Reference = test::RunCli(
            S.Dir.Path(), {"--jobs", "1", "--checklist", Case.CheckList, Case.SiteDir});
        ASSERT_EQ(Reference.Status, Case.Status) << Reference.Err;
        for (const char* Jobs : {"1", "8"}) {
            SCOPED_TRACE(Jobs);
            Terminal Out;
            ASSERT_GE(Out.Side(), 0) << "no terminal to be had";
            test::TempDir Capture;
            const std::string ErrPath = Capture.Prefix() + "err";
            const int ErrFd = ::open(ErrPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(ErrFd, 0);
            const pid_t Child = test::StartCli(
                S.Dir.Path(), {"--jobs", Jobs, "--checklist", Case.CheckList, Case.SiteDir},
                Out.Side(), ErrFd, Limited);
            Out.CloseSlave();
            const std::string Printed = Out.ReadAll();
            const int Status = test::WaitForExit(Child);
            ::close(ErrFd);
            EXPECT_EQ(Status, Case.Status);
            EXPECT_EQ(Printed, Reference.Out);
            EXPECT_EQ(test::ReadFile(ErrPath), Reference.Err);
            // To a file, with no thread to flush on time, every line goes out as it comes.
            const test::Outcome ToFile = test::RunCli(
                S.Dir.Path(), {"--jobs", Jobs, "--checklist", Case.CheckList, Case.SiteDir},
                Limited);
            EXPECT_EQ(ToFile.Status, Case.Status);
            EXPECT_EQ(ToFile.Out, Reference.Out);
            EXPECT_EQ(ToFile.Err, Reference.Err);
        }
    }
}

} // namespace
} // namespace tamrisk
