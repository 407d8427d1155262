#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tamrisk {

// A text file read as lines of bytes. A line ends at LF or CR LF, and the end is not part of it; a
// CR not followed by LF is dropped from the line; the last line needs no end; a byte 26 where a
// line would begin ends the file; every other byte, NUL included, belongs to the line. A line of
// any length is read whole by ReadLine, or in pieces of at most one block by ReadPiece, so a huge
// line needs no more memory than a short one. The file is read in large blocks.
//
// Every failure raises IoError. The file is closed by Close(), which reports a failure, or by the
// destructor on the way out of an error, which does not.
class TextFile {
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
    // Reads the lines of the file open at Fd that begin at offset From, taken as a line's start, or
    // behind it and before offset To, by positional reads in blocks of BlockSize bytes (not 0); a
    // line begun before To is read to its end. Several can read one descriptor at once; it stays
    // the caller's to close.
    TextFile(int Fd, std::int64_t From, std::int64_t To, std::size_t BlockSize);
    ~TextFile();

    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Memory for the blocks of readers that come one after another, so that a thread reading many
    // ranges allocates once: fresh memory costs a page fault every 4 KiB, and giving it back
    // stops every thread of the process.
    class Blocks {
    public:
        Blocks() = default;
        ~Blocks();
        Blocks(const Blocks&) = delete;
        Blocks& operator=(const Blocks&) = delete;

    private:
        friend class TextFile;
        char* Storage = nullptr;
        std::size_t BlockSize = 0;
    };
    // As the range reader above, in Memory, which grows to blocks of BlockSize when smaller and
    // is left to the next reader; one reader at a time.
    TextFile(int Fd, std::int64_t From, std::int64_t To, std::size_t BlockSize, Blocks& Memory);

    // True when no further line can be read. May read from the file.
    bool Eof();

    // Whether it is a regular file: its lines are all there, not sent while it is read.
    bool IsRegular() const noexcept { return RegularSize >= 0; }

    // The next line; Eof() must be false. The view is valid until the next call on this object.
    std::string_view ReadLine();

    // Appends the next line to Out; Eof() must be false. The line is read piece by piece, so it is
    // held once, in Out, however long it is.
    void AppendLine(std::string& Out);

    // Bytes that can be read behind every piece ReadPiece gives.
    static constexpr std::size_t PieceSlack = 128;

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

    // Positional reading: passes over the bytes up to and including the first LF, so that reading
    // goes on at the next line's start; when no LF stands before offset To - 1, nothing is left to
    // read. Reads no farther than that.
    void SkipLine();

    // Positional reading: the offset of the first byte not read as part of a line; at the end, one
    // past the last line's end.
    std::int64_t Offset() const noexcept { return BufferAt + static_cast<std::int64_t>(Begin); }

    // Reading stopped at the file's end or at a byte 26 that begins a line, not at the range's end.
    bool FileEnded() const noexcept { return Finished || (AtFileEnd && !AtStop && Begin == End); }

    // Positional reading: no byte from Offset on is read, as if the file ended there, so a line
    // that goes on past it ends its last piece there. For reading a stretch of a long line.
    void StopAt(std::int64_t Offset) noexcept { StopOffset = Offset; }
    // Reading ended at the offset StopAt gave, not at a line's or the file's end.
    bool ReachedStop() const noexcept { return AtStop && Begin == End; }

    void Close();

private:
    // Reads more bytes behind End, making room first; false at the end of the file.
    bool Fill();
    // Drops every CR from the line [First, Last) of the buffer; returns the line's new end.
    std::size_t DropCarriageReturns(std::size_t First, std::size_t Last);

    // Allocates the buffer for blocks of Want bytes.
    void Allocate(std::size_t Want);

    int Fd = -1;
    bool OwnsFd = true;
    Blocks* Lent = nullptr;  // Storage is its: not freed here
    char* Storage = nullptr; // as allocated
    char* Buffer = nullptr;  // where the data starts in it
    std::size_t Capacity = 0;
    std::size_t Begin = 0;       // first unread byte
    std::size_t End = 0;         // one past the last byte read
    std::size_t CrFreeEnd = 0;   // no CR from Begin up to here; here a CR or End
    std::size_t MarkFreeEnd = 0; // no byte 26 after Begin up to here; here one or End
    static constexpr std::size_t NotKnown = ~std::size_t{0};
    std::size_t LfFreeFrom = NotKnown; // no LF from here to End
    std::int64_t RegularSize = -1;     // the size of a regular file, else -1
    std::int64_t Consumed = 0;         // bytes read from the file so far
    std::int64_t ReadAt = -1;          // positional reading: the offset of the next read, else -1
    std::int64_t BufferAt = 0;         // the offset of Buffer[0]
    std::int64_t Limit = std::numeric_limits<std::int64_t>::max(); // no line begun here is read
    std::int64_t StopOffset = std::numeric_limits<std::int64_t>::max(); // no byte from here is read
    bool AtFileEnd = false;
    bool AtStop = false;   // AtFileEnd came from StopOffset
    bool Finished = false; // a byte 26 was met where a line begins
};

// Opens an existing file for reading as TextFile does, with the same failures, and gives the
// descriptor, which the caller closes. RegularSize gets the size of a regular file, else -1.
int OpenForReading(const std::string& Path, TextFile::Accept What, std::int64_t& RegularSize);

} // namespace tamrisk
