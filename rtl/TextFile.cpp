#include "rtl/TextFile.h"

#include "rtl/IoError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace tamrisk {

namespace {

constexpr std::size_t SmallestBlock = 4096;

} // namespace

TextFile::Opened TextFile::Open(const std::string& Path, Accept What) {
    if (Path.find('\0') != std::string::npos)
        RaiseIoError(ENOENT, Path);
    // A page never waits at the open: a FIFO without a writer would hold it there. Only a regular
    // file is read then, and its reads block as usual whatever the flag says.
    const int Flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | (What == Accept::RegularFileOnly ? O_NONBLOCK : 0);
    int Fd = -1;
    do
        Fd = ::open(Path.c_str(), Flags);
    while (Fd < 0 && errno == EINTR); // a FIFO's open waits for its writer
    if (Fd < 0)
        RaiseIoError(errno, Path);
    Opened Result{UniqueFd(Fd)};
    struct stat Info {};
    if (::fstat(Fd, &Info) != 0)
        RaiseIoError(errno);
    if (S_ISREG(Info.st_mode) && Info.st_size >= 0)
        Result.RegularSize = static_cast<std::int64_t>(Info.st_size);
    // O_NONBLOCK stays: a regular file's reads ignore it, and clearing it would cost two calls a page.
    if (What == Accept::RegularFileOnly && Result.RegularSize < 0)
        RaiseIoError(EACCES);
    return Result;
}

int OpenForReading(const std::string& Path, TextFile::Accept What, std::int64_t& RegularSize) {
    TextFile::Opened Opening = TextFile::Open(Path, What);
    RegularSize = Opening.RegularSize;
    return Opening.File.Release();
}

TextFile::TextFile(const std::string& Path, Accept What) : TextFile(Path, 0, What) {}

TextFile::TextFile(const std::string& Path, std::size_t BlockSize, Accept What)
    : TextFile(Open(Path, What), BlockSize) {}

// A block that holds a small file whole: one read for the data, one for the end.
TextFile::TextFile(Opened&& Opening, std::size_t BlockSize)
    : LineReader(Opening.File.Get(), -1, Unbounded,
                 BlockSize != 0 ? BlockSize
                 : Opening.RegularSize < 0
                     ? LargestBlock
                     : std::clamp(static_cast<std::size_t>(Opening.RegularSize) + 1, SmallestBlock,
                                  LargestBlock),
                 nullptr),
      File(std::move(Opening.File)), RegularSize(Opening.RegularSize) {}

void TextFile::Close() {
    Fd = -1;
    if (!File.Close())
        RaiseIoError(errno);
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

} // namespace tamrisk
