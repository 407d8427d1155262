/*
 * Gives tests scratch folders, a switched working folder, descriptor and thread counts read from
 * /proc, a tight descriptor limit and a way to run code without root's rights. The classes change
 * state when constructed and undo it when destroyed, so each lasts as long as its scope. The
 * working folder and the descriptor limit belong to the whole process, so other threads feel them
 * too. RunUnprivileged may fork, and then only the child's exit status tells the parent how Body
 * went.
 */
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tamrisk::test {

TempDir::TempDir() {
    std::string Template =
        (std::filesystem::temp_directory_path() / "tamrisk-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so Template must be writable and holds the real name only
    // after the call.
    if (::mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    Root = Template;
}

TempDir::~TempDir() {
    std::error_code Ignored;
    // Tests may take permissions away; give them back so everything can go.
    for (auto It = std::filesystem::recursive_directory_iterator(
             Root, std::filesystem::directory_options::skip_permission_denied, Ignored);
         It != std::filesystem::recursive_directory_iterator(); It.increment(Ignored)) {
        // Rights are added before the increment, which is what opens the folder to descend. Links
        // are passed over because permissions follows them and would change a target outside Root.
        if (It->is_directory(Ignored) && !It->is_symlink(Ignored))
            std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, Ignored);
    }
    std::filesystem::remove_all(Root, Ignored);
}

std::string TempDir::Write(const std::string& Relative, std::string_view Bytes) const {
    // Relative must not start with "/": joining an absolute path would drop Root.
    const auto Full = Root / Relative;
    std::filesystem::create_directories(Full.parent_path());
    std::ofstream Out(Full, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!Out)
        throw std::runtime_error("cannot write " + Full.string());
    return Full.string();
}

std::string TempDir::MakeFolder(const std::string& Relative) const {
    const auto Full = Root / Relative;
    std::filesystem::create_directories(Full);
    return Full.string();
}

CurrentFolder::CurrentFolder(const std::filesystem::path& Folder)
    : Saved(std::filesystem::current_path()) {
    std::filesystem::current_path(Folder);
}

CurrentFolder::~CurrentFolder() {
    std::error_code Ignored;
    // The overload with an error code keeps a vanished folder from throwing out of the destructor.
    std::filesystem::current_path(Saved, Ignored);
}

int OpenDescriptorCount() {
    int Count = 0;
    // The iterator's own descriptor is listed too, so compare two results of this function rather
    // than one with a fixed number.
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++Count;
    return Count;
}

DescriptorLimit::DescriptorLimit(int FreeSlots) {
    ::getrlimit(RLIMIT_NOFILE, &Saved);
    int Highest = 2;
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd"))
        Highest = std::max(Highest, std::stoi(Entry.path().filename().string()));
    // With Highest 10 and FreeSlots 3 the limit is 22, so numbers up to 21 may be used. The
    // fillers take every free one, and closing three leaves exactly three.
    rlimit Lowered = Saved;
    // Past the highest descriptor, room for FreeSlots and a few more, which the fillers then take.
    Lowered.rlim_cur = static_cast<rlim_t>(Highest) + 1 + static_cast<rlim_t>(FreeSlots) + 8;
    if (::setrlimit(RLIMIT_NOFILE, &Lowered) != 0)
        throw std::runtime_error("setrlimit failed");
    for (;;) {
        const int Fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (Fd < 0)
            break;
        Fillers.push_back(Fd);
    }
    for (int I = 0; I < FreeSlots && !Fillers.empty(); ++I) {
        ::close(Fillers.back());
        Fillers.pop_back();
    }
}

DescriptorLimit::~DescriptorLimit() {
    for (const int Fd : Fillers)
        ::close(Fd);
    ::setrlimit(RLIMIT_NOFILE, &Saved);
}

int ThreadCount() {
    int Count = 0;
    for ([[maybe_unused]] const auto& Entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++Count;
    return Count;
}

bool ThreadCountComesTo(int Count) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for equality, so a count that stays below Count also runs into the deadline and gives
    // false.
    while (ThreadCount() != Count) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

namespace {

// Needs a running test, since current_test_info is null outside one.
int FailedParts() {
    const ::testing::TestResult* Result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int Failed = 0;
    for (int I = 0; I < Result->total_part_count(); ++I)
        Failed += Result->GetTestPartResult(I).failed() ? 1 : 0;
    return Failed;
}

// What the child reports through its exit status.
enum ChildStatus { Passed = 0, Failed = 1, Threw = 2, CannotDrop = 3 };

} // namespace

void RunUnprivileged(const TempDir& Fixtures, const std::function<void()>& Body) {
    if (::geteuid() != 0) {
        Body();
        return;
    }
    const passwd* Nobody = ::getpwnam("nobody");
    // The skip returns from this function only; the caller's next statements still run.
    if (Nobody == nullptr)
        GTEST_SKIP() << "no unprivileged user \"nobody\" to run as";
    const uid_t User = Nobody->pw_uid;
    const gid_t Group = Nobody->pw_gid;
    namespace fs = std::filesystem;
    fs::permissions(Fixtures.Path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);

    // Taken before the fork so that the child inherits it: with 2 failures before, a child that
    // ends with 3 reports Failed, and one still at 2 reports Passed.
    const int FailedBefore = FailedParts();
    std::fflush(nullptr); // or the child writes out the parent's pending output again
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0) << "fork failed";
    if (Child == 0) {
        int Status = Passed;
        // Groups go first, because a process that has given up user id 0 may no longer change
        // them. The last call must fail: if it succeeds, root could be regained and the drop
        // doesn't count.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(Group, Group, Group) != 0 ||
            ::setresuid(User, User, User) != 0 || ::setuid(0) == 0) {
            std::fprintf(stderr, "cannot drop to nobody: %s\n", std::strerror(errno));
            Status = CannotDrop;
        } else {
            try {
                Body();
                Status = FailedParts() > FailedBefore ? Failed : Passed;
            } catch (const std::exception& Error) {
                std::fprintf(stderr, "the unprivileged part threw: %s\n", Error.what());
                Status = Threw;
            } catch (...) {
                Status = Threw;
            }
        }
        // _exit doesn't flush stdio, so the failure messages would be lost without this.
        std::fflush(nullptr);
        ::_exit(Status); // no destructors: the fixtures belong to the parent
    }
    int Status = 0;
    // A signal can interrupt the wait; only another error ends it.
    while (::waitpid(Child, &Status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid failed";
            return;
        }
    }
    if (WIFEXITED(Status))
        EXPECT_EQ(WEXITSTATUS(Status), Passed)
            << "the part run as nobody failed (1: its failures are shown above, 2: it threw, 3: "
               "could not drop)";
    else
        ADD_FAILURE() << "the part run as nobody was killed by signal " << WTERMSIG(Status);
}

} // namespace tamrisk::test
