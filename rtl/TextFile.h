#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrisk {

// A text file read as lines of bytes. A line ends at LF or CR LF, and the end is not part of it; a
// CR not followed by LF is dropped from the line; the last line needs no end; a byte 26 where a
// line would begin ends the file; every other byte, NUL included, belongs to the line. A line of
// any length is read whole. The file is read in large blocks.
//
// Every failure raises IoError. The file is closed by Close(), which reports a failure, or by the
// destructor on the way out of an error, which does not.
class TextFile {
public:
    // Opens an existing file for reading. A path holding a NUL byte names no file.
    explicit TextFile(const std::string& Path);
    ~TextFile();

    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // True when no further line can be read. May read from the file.
    bool Eof();

    // The next line; Eof() must be false. The view is valid until the next call on this object.
    std::string_view ReadLine();

    void Close();

private:
    // Reads more bytes behind End, making room first; false at the end of the file.
    bool Fill();
    // Drops every CR from the line [First, Last) of the buffer; returns the line's new end.
    std::size_t DropCarriageReturns(std::size_t First, std::size_t Last);

    int Fd = -1;
    char* Buffer = nullptr;
    std::size_t Capacity = 0;
    std::size_t Begin = 0; // first unread byte
    std::size_t End = 0;   // one past the last byte read
    std::size_t CrFreeEnd = 0; // no CR from Begin up to here; here a CR or End
    bool AtFileEnd = false;
    bool Finished = false; // a byte 26 was met where a line begins
};

} // namespace tamrisk
