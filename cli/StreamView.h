#pragma once

#include "rtl/ReportView.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tamrisk {

// Lines to a file descriptor, each followed by "\n", through one buffer: a listing of a million
// entries never sits in memory, and a huge line is written through without being copied whole.
// A terminal gets every line at once. Elsewhere no line waits in the buffer longer than MaxDelay:
// a run that hangs or is killed in CI still leaves what it printed. A descriptor that would block
// is waited for. Write failures raise IoError, from the next call when the timer met them.
class LineOutput {
public:
    static constexpr std::chrono::milliseconds DefaultDelay{100};

    // A zero MaxDelay leaves lines in the buffer until it is full or flushed.
    explicit LineOutput(int Target, std::chrono::milliseconds MaxDelay = DefaultDelay);
    ~LineOutput(); // flushes, quietly

    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    void WriteLine(std::string_view Line) { WriteLine({}, Line); }
    // The line made of Path as printed (PrintedPath.h) and Rest.
    void WriteLine(std::string_view Path, std::string_view Rest);
    // Bytes as they are, no line end added: for the formats that are not lines of text.
    void Write(std::string_view Bytes);
    void Flush();
    // The errno of the first write that failed, 0 while none has.
    int FailedWith();

private:
    void Append(std::string_view Bytes);
    void AppendPath(std::string_view Path);
    void AfterAppend(bool WasEmpty);       // Lock held: writes out or starts the timer
    void FlushHeld();                      // Lock held
    void WriteOut(std::string_view Bytes); // Lock held
    void RaiseDeferred();                  // Lock held
    void FlushOnTime();

    int Fd;
    bool Interactive;
    std::chrono::milliseconds Delay;
    std::mutex Lock;
    std::condition_variable Wake;
    std::string Pending;
    std::chrono::steady_clock::time_point PendingSince; // when Pending stopped being empty
    int DeferredError = 0;
    int Failure = 0;
    bool Stopping = false;
    std::thread Timer; // last: it starts once everything above is set up
};

// The lines that introduce the views when both are printed.
inline constexpr std::string_view ReportHeading = "== Вывод файлов ==";
inline constexpr std::string_view ListingHeading = "== Вывод всех файлов ==";
inline constexpr std::string_view ChecksHeading = "== Проверка имён и ссылок ==";

// One view of the run as the front end prints it: optionally silent, optionally introduced by a
// heading line, counting its findings whether it prints or not. What it holds is written out
// before a page is read, so a slow page shows its own found line.
class StreamView : public ReportView {
public:
    // A null Target makes the view silent. An empty Title prints no heading.
    StreamView(LineOutput* Target, std::string Title);

    // Nothing is printed before the run clears its views, so there is nothing to take back.
    void Clear() override {}
    void Append(std::string_view Line, LineKind Kind) override;
    void AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) override;

    // Prints the heading now unless it has been printed already.
    void PrintHeading();

    std::size_t Findings() const { return FindingCount; }

private:
    LineOutput* Output;
    std::string Heading;
    bool HeadingPrinted = false;
    std::size_t FindingCount = 0;
};

} // namespace tamrisk
