#include "cli/CommandLine.h"

#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    // The listing holds one folder open per level of the tree; the usual soft limit of 1024 would
    // stop it in a deep tree that the hard limit allows.
    rlimit Files{};
    if (::getrlimit(RLIMIT_NOFILE, &Files) == 0 && Files.rlim_cur < Files.rlim_max) {
        Files.rlim_cur = Files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &Files);
    }
    std::vector<std::string_view> Args(argv + 1, argv + argc);
    return tamrisk::RunCommandLine(Args, STDOUT_FILENO, STDERR_FILENO);
}
