#include "rtl/TextFile.h"

#include "rtl/IoError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tamrisk {

namespace {

constexpr std::size_t MinBlock = 4096;
constexpr std::size_t MaxBlock = std::size_t{1} << 20;
// The kernel copies into a buffer that starts a few bytes past a page edge several times slower
// than into one on a cache line: the data starts on one.
constexpr std::size_t Alignment = 64;

char* Aligned(char* Storage) {
    const auto At = reinterpret_cast<std::uintptr_t>(Storage);
    return Storage + ((Alignment - At % Alignment) % Alignment);
}

} // namespace

TextFile::TextFile(const std::string& Path, Accept What) : TextFile(Path, 0, What) {}

int OpenForReading(const std::string& Path, TextFile::Accept What, std::int64_t& RegularSize) {
    if (Path.find('\0') != std::string::npos)
        RaiseIoError(ENOENT, Path);
    // A page never waits at the open: a FIFO without a writer would hold it there. Only a regular
    // file is read then, and its reads block as usual whatever the flag says.
    const int Flags = O_RDONLY | O_CLOEXEC | O_NOCTTY |
                      (What == TextFile::Accept::RegularFileOnly ? O_NONBLOCK : 0);
    int Fd = -1;
    do
        Fd = ::open(Path.c_str(), Flags);
    while (Fd < 0 && errno == EINTR); // a FIFO's open waits for its writer
    if (Fd < 0)
        RaiseIoError(errno, Path);
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0) {
        const int Error = errno;
        ::close(Fd);
        RaiseIoError(Error);
    }
    RegularSize = -1;
    if (S_ISREG(Info.st_mode) && Info.st_size >= 0)
        RegularSize = static_cast<std::int64_t>(Info.st_size);
    // O_NONBLOCK stays: a regular file's reads ignore it, and clearing it would cost two calls a page.
    if (What == TextFile::Accept::RegularFileOnly && RegularSize < 0) {
        ::close(Fd);
        RaiseIoError(EACCES);
    }
    return Fd;
}

TextFile::TextFile(const std::string& Path, std::size_t BlockSize, Accept What) {
    Fd = OpenForReading(Path, What, RegularSize);
    std::size_t Want = BlockSize;
    if (Want == 0) {
        // A block that holds a small file whole: one read for the data, one for the end.
        Want = MaxBlock;
        if (RegularSize >= 0)
            Want = std::clamp(static_cast<std::size_t>(RegularSize) + 1, MinBlock, MaxBlock);
    }
    try {
        Allocate(Want);
    } catch (...) {
        ::close(Fd);
        throw;
    }
}

TextFile::TextFile(int Shared, std::int64_t From, std::int64_t To, std::size_t BlockSize)
    : Fd(Shared), OwnsFd(false), ReadAt(From), BufferAt(From), Limit(To) {
    Allocate(BlockSize);
}

TextFile::TextFile(int Shared, std::int64_t From, std::int64_t To, std::size_t BlockSize,
                   Blocks& Memory)
    : Fd(Shared), OwnsFd(false), ReadAt(From), BufferAt(From), Limit(To) {
    if (Memory.BlockSize < BlockSize) {
        std::free(Memory.Storage);
        Memory.Storage = nullptr;
        Memory.BlockSize = 0;
        Memory.Storage = static_cast<char*>(std::calloc(Alignment + BlockSize + PieceSlack, 1));
        if (Memory.Storage == nullptr)
            throw std::bad_alloc();
        Memory.BlockSize = BlockSize;
    }
    Lent = &Memory;
    Storage = Memory.Storage;
    Buffer = Aligned(Storage);
    Capacity = BlockSize;
}

TextFile::Blocks::~Blocks() {
    std::free(Storage);
}

void TextFile::Allocate(std::size_t Want) {
    Storage = static_cast<char*>(std::calloc(Alignment + Want + PieceSlack, 1));
    if (Storage == nullptr)
        throw std::bad_alloc();
    Buffer = Aligned(Storage);
    Capacity = Want;
}

TextFile::~TextFile() {
    if (Fd >= 0 && OwnsFd)
        ::close(Fd);
    if (Lent == nullptr)
        std::free(Storage);
}

void TextFile::Close() {
    const int Descriptor = Fd;
    Fd = -1;
    if (Descriptor >= 0 && OwnsFd && ::close(Descriptor) != 0 && errno != EINTR)
        RaiseIoError(errno);
}

bool TextFile::Fill() {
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
        // realloc moves large blocks by remapping pages, so a huge line costs about its own size.
        const std::size_t Grown = Capacity < MaxBlock ? MaxBlock : Capacity + Capacity / 2;
        const auto Lead = static_cast<std::size_t>(Buffer - Storage);
        if (Lent != nullptr) {
            // Lent memory stays as it is: the line goes on in memory of our own.
            char* const Own = static_cast<char*>(std::malloc(Alignment + Capacity + PieceSlack));
            if (Own == nullptr)
                throw std::bad_alloc();
            std::memcpy(Own, Storage, Alignment + Capacity + PieceSlack);
            Storage = Own;
            Lent = nullptr;
        }
        char* const Bigger =
            static_cast<char*>(std::realloc(Storage, Alignment + Grown + PieceSlack));
        if (Bigger == nullptr)
            throw std::bad_alloc();
        Storage = Bigger;
        Buffer = Aligned(Storage);
        if (Buffer != Storage + Lead)
            std::memmove(Buffer, Storage + Lead, End);
        std::memset(Buffer + Grown, 0, PieceSlack);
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

bool TextFile::Eof() {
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

std::size_t TextFile::DropCarriageReturns(std::size_t First, std::size_t Last) {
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

std::string_view TextFile::ReadLine() {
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

void TextFile::AppendLine(std::string& Out) {
    Piece Part = ReadPiece();
    if (!Part.EndsLine && RegularSize >= 0) {
        // A line longer than the buffer: room for the rest of the file at once, so Out never grows
        // by copying itself. Untouched room costs no memory.
        const std::int64_t Rest = std::max<std::int64_t>(RegularSize - Consumed, 0);
        Out.reserve(Out.size() + Part.Bytes.size() + static_cast<std::size_t>(Rest));
    }
    Out.append(Part.Bytes);
    while (!Part.EndsLine) {
        Part = ReadPiece();
        Out.append(Part.Bytes);
    }
}

TextFile::Piece TextFile::ReadPiece() {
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

std::string_view TextFile::ReadWholeLines() {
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

void TextFile::SkipLine() {
    // A line begins at Limit - 1 at the latest; the search stops there.
    for (;;) {
        if (Begin == End && !Fill())
            return;
        const std::int64_t Stop = std::min(Offset() + static_cast<std::int64_t>(End - Begin),
                                           std::max(Limit - 1, Offset()));
        const auto Size = static_cast<std::size_t>(Stop - Offset());
        if (const void* Lf = std::memchr(Buffer + Begin, '\n', Size); Lf != nullptr) {
            Begin = static_cast<std::size_t>(static_cast<const char*>(Lf) - Buffer) + 1;
            return;
        }
        Begin += Size;
        if (Offset() >= Limit - 1) {
            Limit = Offset(); // nothing begins in the range
            return;
        }
    }
}

} // namespace tamrisk
