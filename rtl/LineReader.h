#pragma once

#include "rtl/AlignedBuffer.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tamrisk {

// Lines of bytes read from a descriptor in large blocks: what the sequential reader (TextFile) and
// the positional one (TextRange) share. A line ends at LF or CR LF, and the end is not part of it;
// a CR not followed by LF is dropped from the line; the last line needs no end; a byte 26 where a
// line would begin ends the file; every other byte, NUL included, belongs to the line. A line of
// any length is read whole by ReadLine, or in pieces of at most one block by ReadPiece, so a huge
// line needs no more memory than a short one. Every failure raises IoError.
class LineReader {
public:
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // True when no further line can be read. May read from the file.
    bool Eof();

    // The next line; Eof() must be false. The view is valid until the next call on this object.
    std::string_view ReadLine();

    // Bytes that can be read behind every piece ReadPiece gives: the buffer's slack.
    static constexpr std::size_t PieceSlack = AlignedBuffer::Slack;

    struct Piece {
        std::string_view Bytes;
        bool EndsLine = false; // the line ends behind Bytes; the next call begins the next line
    };

    // The next piece of the current line, its CRs dropped: the line's bytes up to its end or up to
    // the end of the block read. Eof() must be false when a line begins; after the file's end the
    // piece is empty and ends the line. The view is valid until the next call on this object.
    // PieceSlack bytes behind it can be read; when it ends the line, the first of them is a LF or a
    // NUL, so no text compared there can run on into other bytes.
    Piece ReadPiece();

    // The whole lines that the buffer holds from here on, each ended by one LF, their CRs dropped;
    // empty at the end of the file or when not even the current line ends in the buffer (then
    // read it by ReadPiece). Begins at a line's start, as ReadLine does; stops before a byte 26
    // that begins a line. Valid until the next call; PieceSlack bytes behind it can be read.
    std::string_view ReadWholeLines();

protected:
    static constexpr std::int64_t Unbounded = std::numeric_limits<std::int64_t>::max();
    // A line longer than a block grows the buffer to this, then by half each time.
    static constexpr std::size_t LargestBlock = std::size_t{1} << 20;

    // Reads Fd (not owned) in blocks of BlockSize bytes: from where it stands when ReadAt is -1,
    // else by positional reads from offset ReadAt on, where a line starts; no line that begins
    // at offset Limit or behind it is read. The blocks go into Lent (grown to BlockSize when
    // smaller, and left to its owner) or, when it is null, into memory of the reader's own.
    LineReader(int Fd, std::int64_t ReadAt, std::int64_t Limit, std::size_t BlockSize,
               AlignedBuffer* Lent);
    ~LineReader() = default;

    // The offset of the first byte not read as part of a line; at the end, one past the last
    // line's end.
    std::int64_t Offset() const noexcept { return BufferAt + static_cast<std::int64_t>(Begin); }

    // Reads more bytes behind End, making room first; false at the end of the file.
    bool Fill();

    int Fd = -1;                         // -1 once closed
    char* Buffer = nullptr;              // Memory's data
    std::size_t Capacity = 0;            // the bytes of Buffer read into
    std::size_t Begin = 0;               // first unread byte
    std::size_t End = 0;                 // one past the last byte read
    std::int64_t Consumed = 0;           // bytes read from the file so far
    std::int64_t BufferAt = 0;           // the offset of Buffer[0]
    std::int64_t Limit = Unbounded;      // no line begun here is read
    std::int64_t StopOffset = Unbounded; // positional reading: no byte from here is read
    bool AtFileEnd = false;
    bool AtStop = false;   // AtFileEnd came from StopOffset
    bool Finished = false; // a byte 26 was met where a line begins

private:
    // Drops every CR from the line [First, Last) of the buffer; returns the line's new end.
    std::size_t DropCarriageReturns(std::size_t First, std::size_t Last);

    AlignedBuffer Own;
    AlignedBuffer* Memory = nullptr; // &Own or the lent memory
    std::size_t CrFreeEnd = 0;       // no CR from Begin up to here; here a CR or End
    std::size_t MarkFreeEnd = 0;     // no byte 26 after Begin up to here; here one or End
    static constexpr std::size_t NotKnown = ~std::size_t{0};
    std::size_t LfFreeFrom = NotKnown; // no LF from here to End
    std::int64_t ReadAt = -1;          // positional reading: the offset of the next read, else -1
};

} // namespace tamrisk
