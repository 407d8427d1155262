#pragma once

#include "rtl/LineReader.h"
#include "rtl/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamrisk {

// A text file opened by its path and read from start to end as lines of bytes (the rules are
// LineReader's). The file is read in large blocks.
//
// Every failure raises IoError. The file is closed by Close(), which reports a failure, or by the
// destructor on the way out of an error, which does not.
class TextFile : public LineReader {
public:
    // What may be read. AnyFile waits for a FIFO's writer and for its data, as any reader of a
    // file does (a check list may come through a pipe). RegularFileOnly raises "File access denied"
    // for anything else, without waiting at the open: a page that is a device, a FIFO or a socket
    // could hold the run forever.
    enum class Accept { AnyFile, RegularFileOnly };

    // Opens an existing file for reading. A path holding a NUL byte names no file.
    explicit TextFile(const std::string& Path, Accept What = Accept::AnyFile);
    // Reads blocks of BlockSize bytes instead (0: as above), so tests can put block edges anywhere.
    TextFile(const std::string& Path, std::size_t BlockSize, Accept What = Accept::AnyFile);

    // Whether it is a regular file: its lines are all there, not sent while it is read.
    bool IsRegular() const noexcept { return RegularSize >= 0; }

    // Appends the next line to Out; Eof() must be false. The line is read piece by piece, so it is
    // held once, in Out, however long it is.
    void AppendLine(std::string& Out);

    void Close();

private:
    struct Opened {
        UniqueFd File;
        std::int64_t RegularSize = -1;
    };
    static Opened Open(const std::string& Path, Accept What);
    TextFile(Opened&& Opening, std::size_t BlockSize);

    friend int OpenForReading(const std::string& Path, Accept What, std::int64_t& RegularSize);

    UniqueFd File;
    std::int64_t RegularSize; // the size of a regular file, else -1
};

// Opens an existing file for reading as TextFile does, with the same failures, and gives the
// descriptor, which the caller closes. RegularSize gets the size of a regular file, else -1.
int OpenForReading(const std::string& Path, TextFile::Accept What, std::int64_t& RegularSize);

} // namespace tamrisk
