// The program only reads. A whole run (analysis and listing) over a site must leave the site and the
// working folder exactly as they were, and tamrisk-cli, run under a system-call filter that kills
// the process at any open for writing or any call that changes the file system, must finish.
#include "TestUtil.h"
#include "analysis/RunAnalysis.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace tamrisk {
namespace {

namespace fs = std::filesystem;

// What a change would show: kind, size, times of change, inode, link target. Access times are
// left out, since reading may set them.
struct EntryState {
    unsigned Mode;
    long long Size;
    long long ModifiedNs;
    long long ChangedNs;
    unsigned long long Inode;
    std::string LinkTarget;
    bool operator==(const EntryState&) const = default;
};

std::map<std::string, EntryState> Snapshot(const fs::path& Root) {
    std::map<std::string, EntryState> State;
    auto Record = [&State](const fs::path& Path) {
        struct stat Info {};
        if (::lstat(Path.c_str(), &Info) != 0)
            throw std::runtime_error("lstat failed: " + Path.string());
        EntryState E{Info.st_mode,
                     static_cast<long long>(Info.st_size),
                     Info.st_mtim.tv_sec * 1000000000LL + Info.st_mtim.tv_nsec,
                     Info.st_ctim.tv_sec * 1000000000LL + Info.st_ctim.tv_nsec,
                     static_cast<unsigned long long>(Info.st_ino),
                     {}};
        if (S_ISLNK(Info.st_mode))
            E.LinkTarget = fs::read_symlink(Path).string();
        State.emplace(Path.string(), E);
    };
    Record(Root);
    for (const auto& Entry : fs::recursive_directory_iterator(Root))
        Record(Entry.path());
    return State;
}

// A site with something for every check and every kind of listing line, and a working folder with
// the check list, side by side.
struct Fixture {
    Fixture() {
        Dir.Write("work/filetest.txt", "index.htm\r\nmissing.htm\nsub/Page.htm\nlink.htm\n\x1a");
        Dir.Write("site/index.htm",
                  "<html><head><title>t</title></head>\n<p><a href=x>y</a>\n<frame>\n");
        Dir.Write("site/sub/Page.htm", "</td></tr>");
        Dir.Write("site/sub/Img/A.gif", std::string(5000, 'g'));
        Dir.MakeFolder("site/empty");
        fs::create_symlink("index.htm", Dir.Path() / "site/link.htm");
        fs::create_symlink("sub", Dir.Path() / "site/to-sub");
        fs::create_symlink("nowhere", Dir.Path() / "site/broken");
        Site = Dir.Prefix() + "site/";
        Work = Dir.Path() / "work";
    }
    test::TempDir Dir;
    std::string Site;
    fs::path Work;
};

TEST(NothingWritten, ARunChangesNothingInTheSiteOrTheWorkingFolder) {
    Fixture F;
    const auto Before = Snapshot(F.Dir.Path());
    test::RecordingView Report;
    test::RecordingView Listing;
    {
        test::CurrentFolder Inside(F.Work);
        RunAnalysis(F.Site, Report, Listing, [] {});
    }
    // The run did read the pages and list the site.
    EXPECT_EQ(std::count(Report.Lines.begin(), Report.Lines.end(), "Используется тэг <frame>"), 2);
    EXPECT_EQ(std::count(Listing.Lines.begin(), Listing.Lines.end(),
                         F.Site + "sub/Img/A.gif - 5000 байт - Используеться большой символ"),
              1);
    EXPECT_TRUE(Snapshot(F.Dir.Path()) == Before);
}

// A seccomp filter: any open that asks for write access, creation or truncation, and every call
// that creates, removes, renames or alters a file, kills the process. openat2 gets ENOSYS, since
// its flags cannot be inspected; the C library then falls back to openat.
#if defined(__x86_64__)
constexpr std::uint32_t ThisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t ThisArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t ThisArch = 0;
#endif

sock_filter Stmt(std::uint16_t Code, std::uint32_t K) {
    return sock_filter{Code, 0, 0, K};
}
sock_filter Jump(std::uint16_t Code, std::uint32_t K, std::uint8_t Then, std::uint8_t Else) {
    return sock_filter{Code, Then, Else, K};
}

std::vector<sock_filter> ReadOnlyFilter() {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the flags are read as the low word");
    const sock_filter Kill = Stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    auto Load = [](std::size_t Offset) {
        return Stmt(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(Offset));
    };
    auto Is = [](long Nr, std::uint8_t Then, std::uint8_t Else) {
        return Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(Nr), Then, Else);
    };
    const std::size_t NrAt = offsetof(seccomp_data, nr);
    std::vector<sock_filter> P = {Load(offsetof(seccomp_data, arch)),
                                  Jump(BPF_JMP | BPF_JEQ | BPF_K, ThisArch, 1, 0), Kill,
                                  Load(NrAt)};
#if defined(__x86_64__)
    P.push_back(Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1)); // the x32 numbers
    P.push_back(Kill);
#endif
    const long Forbidden[] = {
#ifdef __NR_creat
        __NR_creat,
#endif
#ifdef __NR_mkdir
        __NR_mkdir,
#endif
#ifdef __NR_rmdir
        __NR_rmdir,
#endif
#ifdef __NR_unlink
        __NR_unlink,
#endif
#ifdef __NR_rename
        __NR_rename,
#endif
#ifdef __NR_link
        __NR_link,
#endif
#ifdef __NR_symlink
        __NR_symlink,
#endif
#ifdef __NR_chmod
        __NR_chmod,
#endif
#ifdef __NR_chown
        __NR_chown,
#endif
#ifdef __NR_lchown
        __NR_lchown,
#endif
#ifdef __NR_mknod
        __NR_mknod,
#endif
#ifdef __NR_utime
        __NR_utime,
#endif
#ifdef __NR_utimes
        __NR_utimes,
#endif
#ifdef __NR_futimesat
        __NR_futimesat,
#endif
#ifdef __NR_renameat
        __NR_renameat,
#endif
        __NR_mkdirat,      __NR_unlinkat,     __NR_renameat2,
        __NR_linkat,       __NR_symlinkat,    __NR_mknodat,
        __NR_truncate,     __NR_ftruncate,    __NR_fallocate,
        __NR_fchmod,       __NR_fchmodat,     __NR_fchown,
        __NR_fchownat,     __NR_utimensat,    __NR_setxattr,
        __NR_lsetxattr,    __NR_fsetxattr,    __NR_removexattr,
        __NR_lremovexattr, __NR_fremovexattr, __NR_open_by_handle_at,
    };
    for (const long Nr : Forbidden) {
        P.push_back(Is(Nr, 0, 1));
        P.push_back(Kill);
    }
    P.push_back(Is(__NR_openat2, 0, 1));
    P.push_back(Stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)));

    const std::uint32_t Writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    auto CheckFlags = [&](long Nr, std::size_t FlagsArg) {
        P.push_back(Is(Nr, 0, 4));
        P.push_back(Load(offsetof(seccomp_data, args) + 8 * FlagsArg));
        P.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, Writing, 0, 1));
        P.push_back(Kill);
        P.push_back(Load(NrAt));
    };
#ifdef __NR_open
    CheckFlags(__NR_open, 1);
#endif
    CheckFlags(__NR_openat, 2);
    P.push_back(Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return P;
}

constexpr int FilterUnavailable = 125;

// Forks; the child installs the filter and runs Body, exiting with what it returns. The status as
// waitpid gives it.
int RunFiltered(const std::function<int()>& Body) {
    std::vector<sock_filter> Program = ReadOnlyFilter();
    sock_fprog Prog{static_cast<unsigned short>(Program.size()), Program.data()};
    const pid_t Child = ::fork();
    if (Child < 0)
        throw std::runtime_error("fork failed");
    if (Child == 0) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Prog, 0, 0) != 0)
            ::_exit(FilterUnavailable);
        ::_exit(Body());
    }
    int Status = 0;
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    return Status;
}

#define SKIP_WITHOUT_FILTER(Status)                                                                \
    if (ThisArch == 0 || (WIFEXITED(Status) && WEXITSTATUS(Status) == FilterUnavailable))          \
    GTEST_SKIP() << "seccomp filters are not available here, so opens cannot be watched"

// The filter itself: reading passes, each kind of writing kills.
TEST(NothingWritten, TheFilterStopsEveryKindOfWriting) {
    test::TempDir Dir;
    const std::string File = Dir.Write("f", "x");
    const struct {
        const char* Name;
        std::function<int()> Body;
        bool Killed;
    } Cases[] = {
        {"read", [&] { return ::open(File.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1; }, false},
        {"stat and list",
         [&] { return fs::is_regular_file(File) && !fs::is_empty(Dir.Path()) ? 0 : 1; }, false},
        {"write", [&] { return ::open(File.c_str(), O_WRONLY | O_CLOEXEC); }, true},
        {"read and write", [&] { return ::open(File.c_str(), O_RDWR | O_CLOEXEC); }, true},
        {"create",
         [&] { return ::open((File + "2").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600); }, true},
        {"truncate", [&] { return ::truncate(File.c_str(), 0); }, true},
        {"remove", [&] { return ::unlink(File.c_str()); }, true},
        {"rename", [&] { return ::rename(File.c_str(), (File + "3").c_str()); }, true},
        {"make a folder", [&] { return ::mkdir((File + "4").c_str(), 0700); }, true},
        {"fopen for append", [&] { return std::fopen(File.c_str(), "a") != nullptr ? 0 : 1; },
         true},
    };
    for (const auto& C : Cases) {
        const int Status = RunFiltered(C.Body);
        SKIP_WITHOUT_FILTER(Status);
        if (C.Killed)
            EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGSYS)
                << C.Name << " status " << Status;
        else
            EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)
                << C.Name << " status " << Status;
    }
    EXPECT_EQ(fs::file_size(File), 1u);
}

// tamrisk-cli as a whole process (loader, start-up, run, listing, exit) opens nothing for writing.
TEST(NothingWritten, TamriskCliOpensNothingForWriting) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's runtime writes files of its own";
#endif
    Fixture F;
    const auto Before = Snapshot(F.Dir.Path());
    int Output[2];
    ASSERT_EQ(::pipe2(Output, O_CLOEXEC), 0);
    const std::string Cli = TAMRISK_CLI;
    const int Status = RunFiltered([&] {
        if (::chdir(F.Work.c_str()) != 0 || ::dup2(Output[1], 1) < 0)
            return 126;
        const char* Args[] = {Cli.c_str(), F.Site.c_str(), nullptr};
        ::execv(Cli.c_str(), const_cast<char* const*>(Args));
        return 127;
    });
    ::close(Output[1]);
    std::string Printed;
    char Buffer[4096];
    for (ssize_t Count; (Count = ::read(Output[0], Buffer, sizeof Buffer)) > 0;)
        Printed.append(Buffer, static_cast<std::size_t>(Count));
    ::close(Output[0]);
    SKIP_WITHOUT_FILTER(Status);
    ASSERT_FALSE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGSYS) << "tamrisk-cli tried to write";
    ASSERT_TRUE(WIFEXITED(Status)) << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 1); // completed, with findings
    EXPECT_NE(Printed.find("sub/Img/A.gif - 5000 байт"), std::string::npos) << Printed;
    EXPECT_TRUE(Snapshot(F.Dir.Path()) == Before);
}

} // namespace
} // namespace tamrisk
