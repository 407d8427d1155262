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

// Drops every CR from [First, Last): inside a line each is a lone CR, and the one just before the
// LF is the line end. Returns the new end.
char* DropCarriageReturns(char* First, char* Last) {
    char* Cr = static_cast<char*>(std::memchr(First, '\r', static_cast<std::size_t>(Last - First)));
    if (Cr == nullptr)
        return Last;
    return std::remove(Cr, Last, '\r');
}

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

std::string_view TextFile::ReadLine() {
    if (Eof())
        return {}; // reading past the end gives an empty line, as a text file does
    std::size_t Searched = Begin;
    for (;;) {
        const void* Lf = std::memchr(Buffer + Searched, '\n', End - Searched);
        if (Lf != nullptr) {
            char* LineEnd = static_cast<char*>(const_cast<void*>(Lf));
            char* First = Buffer + Begin;
            Begin = static_cast<std::size_t>(LineEnd - Buffer) + 1;
            return {First, static_cast<std::size_t>(DropCarriageReturns(First, LineEnd) - First)};
        }
        const std::size_t Pending = End - Begin;
        if (!Fill()) {
            char* First = Buffer + Begin;
            char* Last = Buffer + End;
            Begin = End;
            return {First, static_cast<std::size_t>(DropCarriageReturns(First, Last) - First)};
        }
        Searched = Begin + Pending;
    }
}

} // namespace tamrisk
