#pragma once

#include "rtl/Record.h"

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

    void WriteLine(std::string_view Line);
    // The line of a record (RecordLine.h), its pieces written as they come.
    void WriteLine(const Record& Line);
    // Bytes as they are, no line end added: for the formats that are not lines of text.
    void Write(std::string_view Bytes);
    void Flush();
    // The errno of the first write that failed, 0 while none has.
    int FailedWith();

private:
    void Append(std::string_view Bytes);   // Lock held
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

} // namespace tamrisk
