#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tamrisk::test {

struct Outcome {
    int Status = -1;
    std::string Out;
    std::string Err;
};

std::string Slurp(int Fd);

// The whole file at Path, or "<missing>" when it cannot be opened.
std::string ReadFile(const std::string& Path);

// Starts the real tamrisk-cli in Folder with Args, stdout and stderr on the given descriptors.
// InChild runs in the child before the program does (limits, say).
pid_t StartCli(const std::filesystem::path& Folder, std::vector<std::string> Args, int OutFd,
               int ErrFd, const std::function<void()>& InChild = {});

int WaitForExit(pid_t Pid);

// Runs the real tamrisk-cli in Folder with Args; stdout and stderr go to files, read afterwards.
Outcome RunCli(const std::filesystem::path& Folder, std::vector<std::string> Args,
               const std::function<void()>& InChild = {});

} // namespace tamrisk::test
