#pragma once

#include "cli/StreamView.h"

#include <memory>
#include <string>

namespace tamrisk {

// A file written whole or not at all: the bytes go to a new file beside it, which Commit renames
// over it. A reader never sees half a report, and a run that dies leaves the old file as it was.
class OutputFile {
public:
    // Raises IoError when the file beside Path cannot be made.
    explicit OutputFile(std::string Path);
    ~OutputFile(); // removes the new file unless committed

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& Path() const { return Target; }
    LineOutput& Output() { return *Out; }

    // Writes out what is held and renames the new file to Path. Raises IoError.
    void Commit();

private:
    std::string Target;
    std::string Temporary;
    int Fd = -1;
    std::unique_ptr<LineOutput> Out;
};

} // namespace tamrisk
