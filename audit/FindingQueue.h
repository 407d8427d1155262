#pragma once

#include "rtl/ReportView.h"
#include "rtl/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamrisk {

// Findings met during the listing wait here until it ends, in the order they were pushed. Memory
// stays bounded however many there are: past SpillBytes they go to an unnamed temporary file
// (in TMPDIR, else /tmp) that vanishes with the queue. A finding keeps every field of its
// Record. A failing temporary file raises IoError.
class FindingQueue {
public:
    static constexpr std::size_t DefaultSpillBytes = 4 << 20;

    explicit FindingQueue(std::size_t SpillBytes = DefaultSpillBytes) : Limit(SpillBytes) {}
    FindingQueue(const FindingQueue&) = delete;
    FindingQueue& operator=(const FindingQueue&) = delete;

    void Push(const Record& Finding);
    // Adds every finding to To in order and leaves the queue empty.
    void Drain(ReportView& To);

    std::size_t Size() const { return Count; }
    bool Spilled() const { return static_cast<bool>(File); }

private:
    void Spill();

    std::size_t Limit;
    std::string Held; // encoded findings not yet spilled
    std::size_t Count = 0;
    UniqueFd File; // the spilled findings
};

} // namespace tamrisk
