#include "cli/CommandLine.h"
#include "rtl/ProcessLimits.h"

#include <string_view>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    tamrisk::RaiseOpenFileLimit();
    std::vector<std::string_view> Args(argv + 1, argv + argc);
    return tamrisk::RunCommandLine(Args, STDOUT_FILENO, STDERR_FILENO);
}
