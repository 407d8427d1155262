#pragma once

#include "rtl/ReportView.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrisk {

// Lines to a file descriptor, each followed by "\n", through one buffer: a listing of a million
// entries never sits in memory. Write failures raise IoError.
class LineOutput {
public:
    explicit LineOutput(int Target);
    ~LineOutput(); // flushes, quietly

    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    void WriteLine(std::string_view Line);
    void Flush();

private:
    int Fd;
    bool Interactive;
    std::string Pending;
};

// One view of the run as the front end prints it: optionally silent, optionally introduced by a
// heading line, counting its findings whether it prints or not.
class StreamView : public ReportView {
public:
    // A null Target makes the view silent. An empty Title prints no heading.
    StreamView(LineOutput* Target, std::string Title);

    // Nothing is printed before the run clears its views, so there is nothing to take back.
    void Clear() override {}
    void Append(std::string_view Line, LineKind Kind) override;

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
