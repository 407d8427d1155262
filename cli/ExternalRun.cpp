/*
 * Serves a run that checks external links: it loads and saves the cache file, draws a progress
 * line from a thread of its own, and puts the checker's counts per host into text. The cache is
 * filled in the constructor and reaches the disk only through Write. The progress thread reads the
 * checker until the destructor has joined it, so the checker must outlive the ProgressLine.
 */
#include "cli/ExternalRun.h"

#include "cli/Messages.h"
#include "cli/OutputFile.h"
#include "cli/Settings.h"

#include <chrono>
#include <ctime>
#include <unistd.h>

namespace tamrisk {

CacheFile::CacheFile(const RunSettings& Run, int ErrFd) : Path(Run.CacheFile) {
    // Kept stays empty here, which makes Cache() return null and Write() do nothing.
    if (!Run.Audit.External || Path.empty())
        return;
    Kept.emplace(static_cast<std::int64_t>(std::time(nullptr)), Run.CacheMaxAge);
    Kept->ReadFile(Path, [ErrFd](const std::string& Where) {
        WriteAll(ErrFd, "tamrisk-cli: " + Where + ": warning: not a cache entry, skipped\n");
    });
}

void CacheFile::Write() const {
    if (!Kept)
        return;
    // As the outputs are: a temporary file beside it, linked in whole.
    OutputFile File(Path, PlaceOfOutput(Path));
    File.Output().Write(Kept->Text());
    File.Commit();
}

bool ShowsProgress(const RunSettings& Run, int ErrFd) {
    return Run.Audit.External && Run.Progress.value_or(::isatty(ErrFd) == 1);
}

ProgressLine::ProgressLine(const net::HttpChecker* Watched, bool Shown, int ErrFd)
    : Checker(Watched), Fd(ErrFd) {
    if (Checker == nullptr || !Shown)
        return;
    Thread = std::thread([this] {
        std::unique_lock Held(Lock);
        // The wait releases Lock while it sleeps and yields Stopping: false after 100 ms, so a
        // line is drawn, true once the destructor has set it, even before the wait began. A check
        // that ends sooner draws nothing.
        while (!Stop.wait_for(Held, std::chrono::milliseconds(100), [this] { return Stopping; }))
            Draw();
    });
}

ProgressLine::~ProgressLine() {
    if (!Thread.joinable())
        return;
    {
        const std::lock_guard Held(Lock);
        Stopping = true;
    }
    Stop.notify_all();
    Thread.join();
    // Read without the lock, as the joined thread can no longer change it.
    if (Drawn)
        WriteAll(Fd, "\r\033[K");
}

void ProgressLine::Draw() {
    const net::CheckProgress Now = Checker->Progress();
    if (Now.Total == 0)
        return;
    WriteAll(Fd, "\r\033[KВнешние ссылки: " + std::to_string(Now.Done) + " из " +
                     std::to_string(Now.Total) + ", ошибок: " + std::to_string(Now.Failed));
    Drawn = true;
}

std::string HostStatsText(const net::HttpChecker& Checker) {
    std::string Text;
    for (const net::HostStats& Host : Checker.Stats())
        Text.append(Host.Host)
            .append(": ")
            .append(std::to_string(Host.Requests))
            .append(" requests, ")
            .append(std::to_string(Host.Failures))
            .append(" failures, ")
            .append(std::to_string(Host.TooManyRequests))
            .append(" × 429, median ")
            .append(std::to_string(Host.MedianMs))
            .append(" ms\n");
    return Text;
}

} // namespace tamrisk
