#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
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

// Starts Program in Folder with Args, stdout and stderr on the given descriptors. InChild runs in
// the child before the program does (limits, say).
pid_t StartProgram(const std::string& Program, const std::filesystem::path& Folder,
                   std::vector<std::string> Args, int OutFd, int ErrFd,
                   const std::function<void()>& InChild = {});

// StartProgram of the real tamrisk-cli.
pid_t StartCli(const std::filesystem::path& Folder, std::vector<std::string> Args, int OutFd,
               int ErrFd, const std::function<void()>& InChild = {});

// The exit status, or 128 + the signal that ended it.
int WaitForExit(pid_t Pid);

// Runs the real tamrisk-cli in Folder with Args; stdout and stderr go to files, read afterwards.
Outcome RunCli(const std::filesystem::path& Folder, std::vector<std::string> Args,
               const std::function<void()>& InChild = {});

// Runs Program in this folder with Args, its stdout and stderr together in Out.
Outcome RunProgram(const std::string& Program, std::vector<std::string> Args);

// The whole front end in this process, in Folder.
Outcome RunIn(const std::filesystem::path& Folder, const std::vector<std::string_view>& Args);

// A tool the tests need: true where it is missing, which fails the test in CI (CI=true), where
// setup installs it.
bool ToolMissing(const std::string& Program);

// The lines of what a run printed, each without its LF.
std::vector<std::string> SplitLines(const std::string& Text);

// The objects of a jsonl text, parsed strictly: anything but valid UTF-8 JSON throws.
std::vector<nlohmann::json> JsonLines(const std::string& Text);

// The files below Folder whose names begin with ".": what a run left behind.
std::vector<std::string> HiddenFiles(const std::filesystem::path& Folder);

// The lines under the checks heading of a run's stdout, or a failure when it is missing.
std::vector<std::string> CheckLines(const std::string& Out);

// The listed paths of a --listing run, in the listing's order.
std::vector<std::string> ListedPaths(const std::string& Out);

// Findings keyed by their page, put in the order the listing met the pages, as the checks report
// them.
std::vector<std::string>
InListingOrder(const std::string& Out,
               const std::map<std::string, std::vector<std::string>>& ByPage);

} // namespace tamrisk::test
