/*
 * Reads a text file in blocks of 64 KiB, cuts it into lines and hands each to a callback, checked
 * and without its ending. The lambda Deliver is the one way out for a line, so numbering, CR,
 * byte-order mark and forbidden bytes are treated alike whether the line lay within a block or was
 * pieced together in Partial.
 */
#include "cli/GateFile.h"

#include "rtl/IoError.h"
#include "rtl/TextFile.h"
#include "rtl/UniqueFd.h"

#include <cerrno>
#include <cstdint>
#include <unistd.h>
#include <utility>

namespace tamrisk {

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Bytes no line of these files holds: a reader that dropped them, or stopped at them, would read
// another file than the one its author sees.
constexpr std::pair<char, std::string_view> Forbidden[] = {
    {'\0', "a NUL byte in the line"},
    {'\r', "a CR not followed by LF"},
    {'\x1a', "a byte 26 in the line"},
};

} // namespace

std::string_view TrimmedBlanks(std::string_view Text) {
    const std::size_t First = Text.find_first_not_of(Blanks);
    if (First == std::string_view::npos)
        return {};
    // " a b\t" has its first other byte at 1 and its last at 3, so 3 + 1 - 1 = 3 bytes remain: "a
    // b".
    return Text.substr(First, Text.find_last_not_of(Blanks) + 1 - First);
}

std::string LinePlace(const std::string& File, std::size_t Line) {
    return File + ":" + std::to_string(Line) + ": ";
}

void EachLineOf(const std::string& File,
                const std::function<void(std::string_view Line, std::size_t Number)>& Add) {
    std::int64_t Size = -1;
    UniqueFd In(OpenForReading(File, TextFile::Accept::AnyFile, Size));
    std::size_t Number = 0;
    const auto Deliver = [&](std::string_view Line, bool Ended) {
        ++Number;
        // One CR goes, and only before an LF; any other is still there for the check below.
        if (Ended && Line.ends_with('\r'))
            Line.remove_suffix(1);
        if (Number == 1 && Line.starts_with(ByteOrderMark))
            Line.remove_prefix(ByteOrderMark.size());
        for (const auto& [Byte, What] : Forbidden)
            if (Line.find(Byte) != std::string_view::npos)
                throw GateFileError(LinePlace(File, Number) + std::string(What));
        // Line points into Block or Partial, which change after this call: Add must copy what it
        // keeps.
        Add(Line, Number);
    };
    std::string Block(std::size_t{1} << 16, '\0');
    std::string Partial; // a line the block did not end
    for (;;) {
        const ssize_t Count = ::read(In.Get(), Block.data(), Block.size());
        if (Count < 0) {
            if (errno == EINTR)
                continue;
            RaiseIoError(errno);
        }
        if (Count == 0)
            break;
        std::string_view Data(Block.data(), static_cast<std::size_t>(Count));
        // With blocks "a\nb" and "c\n", "a" is delivered at once, "b" waits in Partial, and "bc"
        // follows.
        for (std::size_t End; (End = Data.find('\n')) != std::string_view::npos;
             Data.remove_prefix(End + 1)) {
            if (Partial.empty()) {
                Deliver(Data.substr(0, End), true);
            } else {
                Partial.append(Data.substr(0, End));
                Deliver(Partial, true);
                Partial.clear();
            }
        }
        Partial.append(Data);
    }
    // A file that ends in LF leaves Partial empty, so no empty line is added after it.
    if (!Partial.empty())
        Deliver(Partial, false);
    if (!In.Close())
        RaiseIoError(errno);
}

} // namespace tamrisk
