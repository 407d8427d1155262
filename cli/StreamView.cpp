#include "cli/StreamView.h"

#include "rtl/IoError.h"

#include <cerrno>
#include <unistd.h>

namespace tamrisk {

namespace {
constexpr std::size_t BufferSize = 64 * 1024;
}

LineOutput::LineOutput(int Target) : Fd(Target), Interactive(::isatty(Target) == 1) {
    Pending.reserve(BufferSize + 4096);
}

LineOutput::~LineOutput() {
    try {
        Flush();
    } catch (...) {
        // Nowhere left to report it.
    }
}

void LineOutput::WriteLine(std::string_view Line) {
    Pending.append(Line).push_back('\n');
    // A person watching a terminal sees each line as it comes; a pipe or file gets whole blocks.
    if (Interactive || Pending.size() >= BufferSize)
        Flush();
}

void LineOutput::Flush() {
    std::size_t Done = 0;
    while (Done < Pending.size()) {
        const ssize_t Count = ::write(Fd, Pending.data() + Done, Pending.size() - Done);
        if (Count < 0) {
            if (errno == EINTR)
                continue;
            const int Error = errno;
            Pending.clear();
            RaiseIoError(Error);
        }
        Done += static_cast<std::size_t>(Count);
    }
    Pending.clear();
}

StreamView::StreamView(LineOutput* Target, std::string Title)
    : Output(Target), Heading(std::move(Title)) {}

void StreamView::Append(std::string_view Line, LineKind Kind) {
    if (Kind == LineKind::Finding)
        ++FindingCount;
    if (Output == nullptr)
        return;
    PrintHeading();
    Output->WriteLine(Line);
}

void StreamView::PrintHeading() {
    if (Output == nullptr || HeadingPrinted)
        return;
    HeadingPrinted = true;
    if (!Heading.empty())
        Output->WriteLine(Heading);
}

} // namespace tamrisk
