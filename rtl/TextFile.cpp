#include "rtl/TextFile.h"

#include "rtl/IoError.h"

#include <algorithm>
#include <cerrno>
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

} // namespace

TextFile::TextFile(const std::string& Path) {
    if (Path.find('\0') != std::string::npos)
        RaiseIoError(ENOENT, Path);
    // O_NONBLOCK: a FIFO without a writer must not hold the run at the open.
    Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0)
        RaiseIoError(errno, Path);
    // A block that holds a small file whole: one read for the data, one for the end.
    struct stat Info{};
    std::size_t Want = MaxBlock;
    if (::fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size >= 0)
        Want = std::clamp(static_cast<std::size_t>(Info.st_size) + 1, MinBlock, MaxBlock);
    Buffer = static_cast<char*>(std::malloc(Want));
    if (Buffer == nullptr) {
        ::close(Fd);
        throw std::bad_alloc();
    }
    Capacity = Want;
}

TextFile::~TextFile() {
    if (Fd >= 0)
        ::close(Fd);
    std::free(Buffer);
}

void TextFile::Close() {
    const int Descriptor = Fd;
    Fd = -1;
    if (Descriptor >= 0 && ::close(Descriptor) != 0 && errno != EINTR)
        RaiseIoError(errno);
}

bool TextFile::Fill() {
    if (AtFileEnd)
        return false;
    if (Begin > 0) {
        // Keep the unread tail at the front so a long line grows in place.
        std::memmove(Buffer, Buffer + Begin, End - Begin);
        End -= Begin;
        CrFreeEnd = CrFreeEnd > Begin ? CrFreeEnd - Begin : 0;
        Begin = 0;
    }
    if (End == Capacity) {
        // realloc moves large blocks by remapping pages, so a huge line costs about its own size.
        const std::size_t Grown = Capacity < MaxBlock ? MaxBlock : Capacity + Capacity / 2;
        char* Bigger = static_cast<char*>(std::realloc(Buffer, Grown));
        if (Bigger == nullptr)
            throw std::bad_alloc();
        Buffer = Bigger;
        Capacity = Grown;
    }
    for (;;) {
        const ssize_t Count = ::read(Fd, Buffer + End, Capacity - End);
        if (Count > 0) {
            End += static_cast<std::size_t>(Count);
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
    if (Finished)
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
    CrFreeEnd = Cr == nullptr ? End : static_cast<std::size_t>(static_cast<const char*>(Cr) - Buffer);
    if (CrFreeEnd >= Last)
        return Last;
    // Inside a line each CR is a lone one, and the one just before the LF is the line end.
    char* const Kept = std::remove(Buffer + CrFreeEnd, Buffer + Last, '\r');
    CrFreeEnd = Last;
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

} // namespace tamrisk
