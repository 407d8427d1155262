#include "CliRun.h"

#include "TestUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tamrisk::test {

std::string Slurp(int Fd) {
    std::string Text;
    char Chunk[65536];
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

pid_t StartCli(const std::filesystem::path& Folder, std::vector<std::string> Args, int OutFd,
               int ErrFd, const std::function<void()>& InChild) {
    std::vector<char*> Argv;
    std::string Program = TAMRISK_CLI;
    Argv.push_back(Program.data());
    for (auto& A : Args)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        if (::chdir(Folder.c_str()) != 0 || ::dup2(OutFd, 1) < 0 || ::dup2(ErrFd, 2) < 0)
            ::_exit(126);
        if (InChild)
            InChild();
        ::execve(Program.c_str(), Argv.data(), environ);
        ::_exit(127);
    }
    return Pid;
}

int WaitForExit(pid_t Pid) {
    int Status = 0;
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

Outcome RunCli(const std::filesystem::path& Folder, std::vector<std::string> Args,
               const std::function<void()>& InChild) {
    test::TempDir Capture;
    const std::string OutPath = Capture.Prefix() + "out", ErrPath = Capture.Prefix() + "err";
    const int OutFd = ::open(OutPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int ErrFd = ::open(ErrPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Outcome Result;
    Result.Status = WaitForExit(StartCli(Folder, std::move(Args), OutFd, ErrFd, InChild));
    ::lseek(OutFd, 0, SEEK_SET);
    ::lseek(ErrFd, 0, SEEK_SET);
    Result.Out = Slurp(OutFd);
    Result.Err = Slurp(ErrFd);
    ::close(OutFd);
    ::close(ErrFd);
    return Result;
}

std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream In(Text);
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

} // namespace tamrisk::test
