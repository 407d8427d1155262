#pragma once

#include "cli/LineOutput.h"
#include "cli/OutputFile.h"
#include "rtl/IoError.h"
#include "rtl/UniqueFd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tamrisk {

// A file of no name for what a writer holds until the end of the run, which may be too much to
// hold in memory. Failures raise IoError.
class Spool {
public:
    explicit Spool(const std::string& Folder) {
        UniqueFd Fd = MakeSpoolFile(Folder);
        File = ::fdopen(Fd.Get(), "w+");
        if (File == nullptr)
            RaiseIoError(errno, Folder);
        Fd.Release(); // the stream owns it now
    }
    ~Spool() { std::fclose(File); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Where the next bytes go.
    std::uint64_t Size() const { return Written; }

    void Write(std::string_view Bytes) {
        if (std::fwrite(Bytes.data(), 1, Bytes.size(), File) != Bytes.size())
            RaiseIoError(errno != 0 ? errno : EIO);
        Written += Bytes.size();
    }
    void CopyTo(LineOutput& Out) {
        Rewind(0);
        char Chunk[64 * 1024];
        std::size_t Count;
        while ((Count = std::fread(Chunk, 1, sizeof Chunk, File)) > 0)
            Out.Write(std::string_view(Chunk, Count));
        if (std::ferror(File))
            RaiseIoError(EIO);
    }
    // Count bytes written from At on.
    std::string ReadAt(std::uint64_t At, std::size_t Count) {
        Rewind(At);
        std::string Bytes(Count, '\0');
        if (std::fread(Bytes.data(), 1, Count, File) != Count)
            RaiseIoError(std::ferror(File) ? EIO : ENODATA);
        std::fseek(File, 0, SEEK_END); // writes go on at the end
        return Bytes;
    }

private:
    void Rewind(std::uint64_t At) {
        if (std::fflush(File) != 0 || std::fseek(File, static_cast<long>(At), SEEK_SET) != 0)
            RaiseIoError(errno);
    }
    std::FILE* File = nullptr;
    std::uint64_t Written = 0;
};

} // namespace tamrisk
