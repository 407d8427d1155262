#include "cli/CommandLine.h"
#include "cli/OutputFile.h"
#include "cli/Run.h"
#include "rtl/IoError.h"
#include "rtl/ProcessLimits.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    // A descriptor 0-2 left closed would be taken by the first file opened, and the text meant for
    // stdout would go into an output file.
    bool StdoutClosed = false;
    for (int Fd = STDIN_FILENO; Fd <= STDERR_FILENO; ++Fd) {
        if (::fcntl(Fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (::open("/dev/null", O_RDWR) < 0)
            ::open("/", O_RDONLY | O_DIRECTORY); // anything to hold the place
        StdoutClosed = StdoutClosed || Fd == STDOUT_FILENO;
    }
    // A reader of stdout that goes away is noticed where the writing fails, never by dying.
    ::signal(SIGPIPE, SIG_IGN);
    tamrisk::RemoveTemporariesOnSignals();
    tamrisk::RaiseOpenFileLimit();
    try {
        std::vector<std::string_view> Args(argv + 1, argv + argc);
        return tamrisk::RunCommandLine(Args, StdoutClosed ? -1 : STDOUT_FILENO, STDERR_FILENO);
    } catch (...) {
        const std::string Line =
            "tamrisk-cli: " + tamrisk::ErrorDisplayText(tamrisk::CurrentErrorMessage()) + "\n";
        if (::write(STDERR_FILENO, Line.data(), Line.size()) < 0) {
            // Nowhere left to say it.
        }
        return tamrisk::ExitIoError;
    }
}
