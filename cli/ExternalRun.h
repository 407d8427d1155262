#pragma once

#include "net/HttpChecker.h"
#include "net/LinkCache.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tamrisk {

struct RunSettings;

// The cache file of a run with --check external and --cache: read before the run (a line that is
// no entry is skipped with a warning on ErrFd), written whole after a completed one.
class CacheFile {
public:
    // Raises IoError when the file exists and cannot be read.
    CacheFile(const RunSettings& Run, int ErrFd);
    net::LinkCache* Cache() { return Kept ? &*Kept : nullptr; }
    // Raises IoError about the file.
    void Write() const;

private:
    std::string Path;
    std::optional<net::LinkCache> Kept;
};

// The progress line on stderr while the external links are checked, redrawn at most ten times a
// second and erased at the end.
class ProgressLine {
public:
    ProgressLine(const net::HttpChecker* Checker, bool Shown, int ErrFd);
    ~ProgressLine(); // stops and erases it
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void Draw();

    const net::HttpChecker* Checker;
    int Fd;
    std::mutex Lock;
    std::condition_variable Stop;
    bool Stopping = false;
    bool Drawn = false;
    std::thread Thread;
};

// Whether the progress line is shown: --progress or --no-progress, else when ErrFd is a terminal.
bool ShowsProgress(const RunSettings& Run, int ErrFd);

// "HOST: N requests, N failures, N × 429, median N ms", a line per host.
std::string HostStatsText(const net::HttpChecker& Checker);

} // namespace tamrisk
