#include "rtl/LineReader.h"

#include "rtl/IoError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tamrisk {

LineReader::LineReader(int Descriptor, std::int64_t From, std::int64_t Before,
                       std::size_t BlockSize, AlignedBuffer* Lent)
    : Fd(Descriptor), Capacity(BlockSize), BufferAt(From < 0 ? 0 : From), Limit(Before),
      Memory(Lent != nullptr ? Lent : &Own), ReadAt(From) {
    if (Lent != nullptr)
        Lent->Reserve(BlockSize);
    else
        Own = AlignedBuffer(BlockSize);
    Buffer = Memory->Data();
}

bool LineReader::Fill() {
    if (AtFileEnd)
        return false;
    if (Begin > 0) {
        // Keep the unread tail at the front so a long line grows in place.
        std::memmove(Buffer, Buffer + Begin, End - Begin);
        BufferAt += static_cast<std::int64_t>(Begin);
        End -= Begin;
        CrFreeEnd = CrFreeEnd > Begin ? CrFreeEnd - Begin : 0;
        MarkFreeEnd = MarkFreeEnd > Begin ? MarkFreeEnd - Begin : 0;
        Begin = 0;
    }
    if (End == Capacity) {
        const std::size_t Grown = Capacity < LargestBlock ? LargestBlock : Capacity + Capacity / 2;
        if (Memory->Size() < Grown)
            Memory->Grow(Grown, End);
        Buffer = Memory->Data();
        Capacity = Grown;
    }
    std::size_t Room = Capacity - End;
    if (ReadAt >= 0 && StopOffset - ReadAt < static_cast<std::int64_t>(Room)) {
        if (ReadAt >= StopOffset) {
            AtFileEnd = true;
            AtStop = true;
            return false;
        }
        Room = static_cast<std::size_t>(StopOffset - ReadAt);
    }
    for (;;) {
        const ssize_t Count =
            ReadAt < 0 ? ::read(Fd, Buffer + End, Room) : ::pread(Fd, Buffer + End, Room, ReadAt);
        if (Count > 0) {
            End += static_cast<std::size_t>(Count);
            Consumed += Count;
            if (ReadAt >= 0)
                ReadAt += Count;
            LfFreeFrom = NotKnown;
            Buffer[End] = '\0'; // the end of the data ends a piece with a byte no text holds
            return true;
        }
        if (Count == 0) {
            AtFileEnd = true;
            return false;
        }
        if (errno != EINTR)
            RaiseIoError(errno);
    }
}

bool LineReader::Eof() {
    if (Fd < 0)
        RaiseIoError(EBADF);
    if (Finished || Offset() >= Limit)
        return true;
    if (Begin == End && !Fill())
        return true;
    if (Buffer[Begin] == '\x1a') {
        Finished = true;
        return true;
    }
    return false;
}

std::size_t LineReader::DropCarriageReturns(std::size_t First, std::size_t Last) {
    // Most pages hold no CR at all: one search over the buffer serves all its lines.
    if (CrFreeEnd < First)
        CrFreeEnd = First;
    if (CrFreeEnd >= Last)
        return Last;
    const void* Cr = std::memchr(Buffer + CrFreeEnd, '\r', End - CrFreeEnd);
    CrFreeEnd =
        Cr == nullptr ? End : static_cast<std::size_t>(static_cast<const char*>(Cr) - Buffer);
    if (CrFreeEnd >= Last)
        return Last;
    // Inside a line each CR is a lone one, and the one just before the LF is the line end. The
    // bytes between CRs move as whole runs: a CR LF page has a CR every line.
    char* Kept = Buffer + CrFreeEnd;
    const char* From = Kept + 1;
    const char* const Stop = Buffer + Last;
    while (From < Stop) {
        const void* Next = std::memchr(From, '\r', static_cast<std::size_t>(Stop - From));
        const char* const RunEnd = Next == nullptr ? Stop : static_cast<const char*>(Next);
        const auto Run = static_cast<std::size_t>(RunEnd - From);
        std::memmove(Kept, From, Run);
        Kept += Run;
        From = RunEnd + 1;
    }
    CrFreeEnd = Last;
    *Kept = '\0'; // left-over bytes behind the shortened line must not extend a text in it
    return static_cast<std::size_t>(Kept - Buffer);
}

std::string_view LineReader::ReadLine() {
    if (Eof())
        return {}; // reading past the end gives an empty line, as a text file does
    std::size_t Searched = Begin;
    for (;;) {
        const void* Lf = std::memchr(Buffer + Searched, '\n', End - Searched);
        if (Lf != nullptr) {
            const std::size_t First = Begin;
            const auto LineEnd = static_cast<std::size_t>(static_cast<const char*>(Lf) - Buffer);
            Begin = LineEnd + 1;
            return {Buffer + First, DropCarriageReturns(First, LineEnd) - First};
        }
        const std::size_t Pending = End - Begin;
        if (!Fill()) {
            const std::size_t First = Begin;
            Begin = End;
            return {Buffer + First, DropCarriageReturns(First, End) - First};
        }
        Searched = Begin + Pending;
    }
}

LineReader::Piece LineReader::ReadPiece() {
    if (Fd < 0)
        RaiseIoError(EBADF);
    // Only ever read into an empty buffer: the buffer stays one block, whatever the line's length.
    if (Begin == End && !Fill())
        return {{}, true};
    const std::size_t First = Begin;
    const void* Lf = LfFreeFrom <= Begin ? nullptr : std::memchr(Buffer + Begin, '\n', End - Begin);
    if (Lf != nullptr) {
        const auto LineEnd = static_cast<std::size_t>(static_cast<const char*>(Lf) - Buffer);
        Begin = LineEnd + 1;
        return {{Buffer + First, DropCarriageReturns(First, LineEnd) - First}, true};
    }
    // A CR at the block's end is dropped whether a LF follows it or not: both ways it is no byte
    // of the line.
    Begin = End;
    return {{Buffer + First, DropCarriageReturns(First, End) - First}, AtFileEnd};
}

std::string_view LineReader::ReadWholeLines() {
    if (Eof())
        return {};
    const void* LastLf = ::memrchr(Buffer + Begin, '\n', End - Begin);
    if (LastLf == nullptr) {
        LfFreeFrom = Begin; // spares ReadPiece the same search
        return {};
    }
    std::size_t Last = static_cast<std::size_t>(static_cast<const char*>(LastLf) - Buffer) + 1;
    if (BufferAt + static_cast<std::int64_t>(Last) > Limit) {
        // The lines from Limit on are another reader's: stop behind the one that holds Limit - 1.
        const std::size_t From = std::max(Begin, static_cast<std::size_t>(Limit - 1 - BufferAt));
        Last =
            static_cast<std::size_t>(
                static_cast<const char*>(std::memchr(Buffer + From, '\n', Last - From)) - Buffer) +
            1;
    }
    // A byte 26 that begins a line ends the file there. Eof() has looked at the first byte; the
    // search runs to the end of the buffer, so each byte is searched once.
    MarkFreeEnd = std::max(MarkFreeEnd, Begin + 1);
    while (MarkFreeEnd < Last) {
        const void* Mark = std::memchr(Buffer + MarkFreeEnd, '\x1a', End - MarkFreeEnd);
        if (Mark == nullptr) {
            MarkFreeEnd = End;
            break;
        }
        MarkFreeEnd = static_cast<std::size_t>(static_cast<const char*>(Mark) - Buffer);
        if (MarkFreeEnd < Last && Buffer[MarkFreeEnd - 1] == '\n') {
            Last = MarkFreeEnd; // Eof() stops there
            break;
        }
        if (MarkFreeEnd < Last)
            ++MarkFreeEnd;
    }
    const std::size_t First = Begin;
    Begin = Last;
    // Every CR among whole lines is a lone one or the one of a CR LF: all of them go.
    return {Buffer + First, DropCarriageReturns(First, Last) - First};
}

} // namespace tamrisk
