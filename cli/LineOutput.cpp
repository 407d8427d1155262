#include "cli/LineOutput.h"

#include "rtl/IoError.h"
#include "rtl/RecordLine.h"

#include <cerrno>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace tamrisk {

namespace {
constexpr std::size_t BufferSize = std::size_t{64} << 10;
} // namespace

LineOutput::LineOutput(int Target, std::chrono::milliseconds MaxDelay)
    : Fd(Target), Interactive(::isatty(Target) == 1), Delay(MaxDelay) {
    Pending.reserve(BufferSize + 1); // and a line end
    if (!Interactive && Delay.count() > 0) {
        try {
            Timer = std::thread([this] { FlushOnTime(); });
        } catch (const std::system_error&) {
            Interactive = true; // no thread to flush on time: every line goes out at once
        }
    }
}

LineOutput::~LineOutput() {
    if (Timer.joinable()) {
        {
            const std::lock_guard Held(Lock);
            Stopping = true;
        }
        Wake.notify_one();
        Timer.join();
    }
    try {
        Flush();
    } catch (...) {
        // Nowhere left to report it.
    }
}

void LineOutput::FlushOnTime() {
    // Looks every third of the delay, without being woken by the writer: a run that writes a line
    // per page would otherwise wake this thread for every page. What it finds waiting for a third of
    // the delay or more goes out, so no line waits much over two thirds of it, late wake-ups included.
    const auto Period = Delay / 3;
    std::unique_lock Held(Lock);
    while (!Wake.wait_for(Held, Period, [this] { return Stopping; })) {
        if (Pending.empty() || std::chrono::steady_clock::now() - PendingSince < Period)
            continue;
        try {
            FlushHeld();
        } catch (const IoError& Error) {
            DeferredError = Error.ErrorCode(); // the writer learns of it at its next line
            Pending.clear();
        }
    }
}

void LineOutput::WriteLine(std::string_view Line) {
    Record Text;
    Text.Text = Line;
    WriteLine(Text);
}

void LineOutput::WriteLine(const Record& Line) {
    const std::lock_guard Held(Lock);
    RaiseDeferred();
    const bool WasEmpty = Pending.empty();
    PutRecordLine(Line, [this](std::string_view Piece) { Append(Piece); });
    Pending.push_back('\n');
    AfterAppend(WasEmpty);
}

void LineOutput::Write(std::string_view Bytes) {
    const std::lock_guard Held(Lock);
    RaiseDeferred();
    const bool WasEmpty = Pending.empty();
    Append(Bytes);
    AfterAppend(WasEmpty);
}

void LineOutput::AfterAppend(bool WasEmpty) {
    if (Interactive || Pending.size() >= BufferSize) {
        FlushHeld();
    } else if (WasEmpty && Timer.joinable()) {
        PendingSince = std::chrono::steady_clock::now();
    }
}

void LineOutput::Append(std::string_view Bytes) {
    if (Pending.size() + Bytes.size() <= BufferSize) {
        Pending.append(Bytes);
        return;
    }
    FlushHeld();
    if (Bytes.size() >= BufferSize)
        WriteOut(Bytes); // not worth a copy
    else
        Pending.append(Bytes);
}

int LineOutput::FailedWith() {
    const std::lock_guard Held(Lock);
    return Failure;
}

void LineOutput::Flush() {
    const std::lock_guard Held(Lock);
    RaiseDeferred();
    FlushHeld();
}

void LineOutput::RaiseDeferred() {
    if (DeferredError != 0) {
        const int Error = DeferredError;
        DeferredError = 0;
        RaiseIoError(Error);
    }
}

void LineOutput::FlushHeld() {
    try {
        WriteOut(Pending);
    } catch (...) {
        Pending.clear();
        throw;
    }
    Pending.clear();
}

void LineOutput::WriteOut(std::string_view Bytes) {
    while (!Bytes.empty()) {
        const ssize_t Count = ::write(Fd, Bytes.data(), Bytes.size());
        if (Count >= 0) {
            Bytes.remove_prefix(static_cast<std::size_t>(Count));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Another program left the descriptor non-blocking: wait until it takes more.
            pollfd Ready{Fd, POLLOUT, 0};
            if (::poll(&Ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (Failure == 0)
            Failure = errno;
        RaiseIoError(errno);
    }
}

} // namespace tamrisk
