/*
 * Starts a program in a forked child, waits for it and hands back its exit status and output as an
 * Outcome, so that tests can judge a real run. StartProgram does the fork, WaitForExit reduces the
 * end of the child to one number, and Capture lends the two files that the child writes and that
 * are read after it ends. RunIn fills the same Outcome without a child. The remaining functions
 * take the printed text apart into lines, JSON objects, listed paths and check findings.
 */
#include "CliRun.h"

#include "ReportTexts.h"
#include "TestUtil.h"
#include "cli/CommandLine.h"
#include "cli/StreamView.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tamrisk::test {

std::string Slurp(int Fd) {
    std::string Text;
    char Chunk[65536];
    // Both the end of the input (0) and a failed read (-1) end the loop, so a non-blocking
    // descriptor with nothing to read gives an empty text.
    ssize_t Count;
    while ((Count = ::read(Fd, Chunk, sizeof Chunk)) > 0)
        Text.append(Chunk, static_cast<std::size_t>(Count));
    return Text;
}

std::string ReadFile(const std::string& Path) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return "<missing>";
    std::string Text = Slurp(Fd);
    ::close(Fd);
    return Text;
}

pid_t StartProgram(const std::string& Program, const std::filesystem::path& Folder,
                   std::vector<std::string> Args, int OutFd, int ErrFd,
                   const std::function<void()>& InChild) {
    std::vector<char*> Argv;
    // The argument array takes pointers to writable characters, so the const Program is copied
    // first.
    std::string Name = Program;
    Argv.push_back(Name.data());
    for (auto& A : Args)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        // The folder changes before the program is started, so a relative Program is looked up
        // from Folder. The copies made by dup2 stay open across execve even when OutFd and ErrFd
        // are close-on-exec.
        if (::chdir(Folder.c_str()) != 0 || ::dup2(OutFd, 1) < 0 || ::dup2(ErrFd, 2) < 0)
            ::_exit(126);
        if (InChild)
            InChild();
        ::execve(Name.c_str(), Argv.data(), environ);
        ::_exit(127);
    }
    return Pid;
}

pid_t StartCli(const std::filesystem::path& Folder, std::vector<std::string> Args, int OutFd,
               int ErrFd, const std::function<void()>& InChild) {
    return StartProgram(TAMRISK_CLI, Folder, std::move(Args), OutFd, ErrFd, InChild);
}

int WaitForExit(pid_t Pid) {
    int Status = 0;
    // A signal caught while waiting is no end of the child, so the wait starts over.
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 128 + 9 = 137.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

namespace {

// Out and Err of a run, in files that are read when it ends.
class Capture {
public:
    Capture()
        : OutFd(
              ::open((Dir.Prefix() + "out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
          ErrFd(::open((Dir.Prefix() + "err").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                       0600)) {}
    ~Capture() {
        ::close(OutFd);
        ::close(ErrFd);
    }
    // The child wrote through copies of these descriptors, which share one file offset with ours.
    // It stands at the end after the run, hence the seeks back to 0.
    Outcome Read(int Status) const {
        Outcome Result;
        Result.Status = Status;
        ::lseek(OutFd, 0, SEEK_SET);
        ::lseek(ErrFd, 0, SEEK_SET);
        Result.Out = Slurp(OutFd);
        Result.Err = Slurp(ErrFd);
        return Result;
    }

    // Must stay above the descriptors: members are initialized in this order, and both files are
    // opened in Dir.
    test::TempDir Dir;
    const int OutFd;
    const int ErrFd;
};

} // namespace

Outcome RunCli(const std::filesystem::path& Folder, std::vector<std::string> Args,
               const std::function<void()>& InChild) {
    const Capture Files;
    return Files.Read(
        WaitForExit(StartCli(Folder, std::move(Args), Files.OutFd, Files.ErrFd, InChild)));
}

bool ToolMissing(const std::string& Program) {
    if (::access(Program.c_str(), X_OK) == 0)
        return false;
    const char* Ci = std::getenv("CI");
    if (Ci != nullptr && std::string_view(Ci) == "true")
        ADD_FAILURE() << Program << " is missing: scripts/setup installs it";
    return true;
}

Outcome RunProgram(const std::string& Program, std::vector<std::string> Args) {
    const Capture Files;
    // With the same descriptor for both streams they share one offset, so neither overwrites the
    // other, and Err stays empty.
    return Files.Read(WaitForExit(StartProgram(Program, std::filesystem::current_path(),
                                               std::move(Args), Files.OutFd, Files.OutFd)));
}

Outcome RunIn(const std::filesystem::path& Folder, const std::vector<std::string_view>& Args) {
    const Capture Files;
    const test::CurrentFolder Here(Folder);
    return Files.Read(RunCommandLine(Args, Files.OutFd, Files.ErrFd));
}

std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    // An empty line is kept and a last line without LF counts too: "a\n\nb" gives "a", "" and "b".
    for (std::string Line; std::getline(In, Line);)
        Lines.push_back(Line);
    return Lines;
}

std::vector<nlohmann::json> JsonLines(const std::string& Text) {
    std::vector<nlohmann::json> Objects;
    for (const std::string& Line : SplitLines(Text))
        Objects.push_back(nlohmann::json::parse(Line));
    return Objects;
}

std::vector<std::string> HiddenFiles(const std::filesystem::path& Folder) {
    std::vector<std::string> Found;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder))
        if (Entry.path().filename().string().starts_with("."))
            Found.push_back(Entry.path().string());
    return Found;
}

std::vector<std::string> CheckLines(const std::string& Out) {
    const std::vector<std::string> Lines = SplitLines(Out);
    const auto At = std::find(Lines.begin(), Lines.end(), ChecksHeading);
    // This failure does not leave the function, so the return below still has to handle a missing
    // heading.
    EXPECT_NE(At, Lines.end()) << Out;
    return At == Lines.end() ? std::vector<std::string>{}
                             : std::vector<std::string>(At + 1, Lines.end());
}

std::vector<std::string> ListedPaths(const std::string& Out) {
    std::vector<std::string> Paths;
    for (const std::string& Line : SplitLines(Out)) {
        if (Line == ChecksHeading)
            break;
        Paths.emplace_back(test::ListedPathOf(Line));
    }
    return Paths;
}

std::vector<std::string>
InListingOrder(const std::string& Out,
               const std::map<std::string, std::vector<std::string>>& ByPage) {
    std::vector<std::string> Lines;
    // The listing leads: a page it does not name is dropped from the result, whatever ByPage holds
    // for it.
    for (const std::string& Path : ListedPaths(Out))
        if (const auto Found = ByPage.find(Path); Found != ByPage.end())
            Lines.insert(Lines.end(), Found->second.begin(), Found->second.end());
    return Lines;
}

} // namespace tamrisk::test
