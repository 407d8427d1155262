#include "cli/OutputFile.h"

#include "rtl/IoError.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tamrisk {

namespace {
std::atomic<unsigned> Made{0};
} // namespace

OutputFile::OutputFile(std::string Path) : Target(std::move(Path)) {
    const std::size_t Slash = Target.rfind('/');
    const std::size_t NameAt = Slash == std::string::npos ? 0 : Slash + 1;
    // Hidden, and named after the run, so two runs never share one.
    Temporary = Target.substr(0, NameAt) + "." + Target.substr(NameAt) + ".tmp-" +
                std::to_string(::getpid()) + "-" + std::to_string(Made++);
    Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0)
        RaiseIoError(errno, Temporary); // a missing folder reads as such
    Out = std::make_unique<LineOutput>(Fd, std::chrono::milliseconds(0));
}

OutputFile::~OutputFile() {
    if (Fd < 0)
        return;
    Out.reset(); // its last flush is quiet, and the file goes anyway
    ::close(Fd);
    ::unlink(Temporary.c_str());
}

void OutputFile::Commit() {
    Out->Flush();
    const int Closing = Fd;
    Out.reset();
    Fd = -1;
    if (::close(Closing) != 0 || ::rename(Temporary.c_str(), Target.c_str()) != 0) {
        const int Error = errno;
        ::unlink(Temporary.c_str());
        RaiseIoError(Error);
    }
}

} // namespace tamrisk
