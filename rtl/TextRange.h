#pragma once

#include "rtl/AlignedBuffer.h"
#include "rtl/LineReader.h"

#include <cstddef>
#include <cstdint>

namespace tamrisk {

// The lines of a file open at a descriptor that begin in a range of offsets, read by positional
// reads (the line rules are LineReader's), so that several readers can share one descriptor at
// once, each reading its own part of the file. The descriptor stays the caller's to close.
class TextRange : public LineReader {
public:
    // The lines that begin at offset From, taken as a line's start, or behind it and before offset
    // To, in blocks of BlockSize bytes (not 0); a line begun before To is read to its end.
    TextRange(int Fd, std::int64_t From, std::int64_t To, std::size_t BlockSize);
    // As above, in Memory, which grows to BlockSize when smaller and is left to the next reader, so
    // that a thread reading many ranges allocates once: fresh memory costs a page fault every
    // 4 KiB, and giving it back stops every thread of the process. One reader at a time.
    TextRange(int Fd, std::int64_t From, std::int64_t To, std::size_t BlockSize,
              AlignedBuffer& Memory);

    // Passes over the bytes up to and including the first LF, so that reading goes on at the next
    // line's start; when no LF stands before offset To - 1, nothing is left to read. Reads no
    // farther than that.
    void SkipLine();

    // The offset of the first byte not read as part of a line; at the end, one past the last
    // line's end.
    using LineReader::Offset;

    // Reading stopped at the file's end or at a byte 26 that begins a line, not at the range's end.
    bool FileEnded() const noexcept { return Finished || (AtFileEnd && !AtStop && Begin == End); }

    // No byte from Offset on is read, as if the file ended there, so a line that goes on past it
    // ends its last piece there. For reading a stretch of a long line.
    void StopAt(std::int64_t Offset) noexcept { StopOffset = Offset; }
    // Reading ended at the offset StopAt gave, not at a line's or the file's end.
    bool ReachedStop() const noexcept { return AtStop && Begin == End; }
};

} // namespace tamrisk
