// The line readers against the byte-by-byte reference of the line rules. The input becomes a real
// file; part of it is appended only after the reader has opened (and sized) the file, and every
// read the reader makes is cut to a fuzzed length, so lines, CR LF pairs and a byte 26 fall on
// read and block edges of every kind. It is read three times: line by line, the way the page
// checks read it (a block's whole lines at once, a longer line in pieces) with a small block, and
// as two ranges cut at a fuzzed offset, the way the parts of a page read it.
#include "LiteralChecks.h"
#include "TestUtil.h"
#include "rtl/TextFile.h"
#include "rtl/TextRange.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

bool ShortReads = false;
std::vector<std::size_t> ReadLengths;
std::size_t ReadsMade = 0;

// Ours for the whole run; removed at exit.
tamrisk::test::TempDir* Scratch = nullptr;
std::string FilePath;

void RemoveFile() {
    delete Scratch;
}

void WriteAll(int Fd, const std::string& Bytes) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Count = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (Count <= 0)
            std::abort();
        Done += static_cast<std::size_t>(Count);
    }
}

void PrintLines(const char* Title, const std::vector<std::string>& Lines) {
    std::fprintf(stderr, "%s: %zu lines\n", Title, Lines.size());
    for (const auto& L : Lines)
        std::fprintf(stderr, "  [%zu] %.200s\n", L.size(), L.c_str());
}

} // namespace

// Every read of the program goes through here (linked with --wrap=read); only the reader's reads
// during one check are shortened.
extern "C" ssize_t __real_read(int Fd, void* Buffer, std::size_t Count);
extern "C" ssize_t __wrap_read(int Fd, void* Buffer, std::size_t Count) {
    if (ShortReads && !ReadLengths.empty() && Count > 0) {
        const std::size_t Limit = ReadLengths[ReadsMade++ % ReadLengths.size()];
        if (Count > Limit)
            Count = Limit;
    }
    return __real_read(Fd, Buffer, Count);
}

extern "C" ssize_t __real_pread(int Fd, void* Buffer, std::size_t Count, off_t Offset);
extern "C" ssize_t __wrap_pread(int Fd, void* Buffer, std::size_t Count, off_t Offset) {
    if (ShortReads && !ReadLengths.empty() && Count > 0) {
        const std::size_t Limit = ReadLengths[ReadsMade++ % ReadLengths.size()];
        if (Count > Limit)
            Count = Limit;
    }
    return __real_pread(Fd, Buffer, Count, Offset);
}

// The lines left in File as the page checks read them: a block's whole lines first, each ended by
// one LF, a longer line in pieces.
void ReadAsPagesAre(tamrisk::LineReader& File, std::vector<std::string>& Out) {
    while (!File.Eof()) {
        if (std::string_view Run = File.ReadWholeLines(); !Run.empty()) {
            if (Run.back() != '\n' || Run.find('\r') != std::string_view::npos)
                std::abort();
            for (std::size_t Lf; (Lf = Run.find('\n')) != std::string_view::npos;
                 Run.remove_prefix(Lf + 1))
                Out.emplace_back(Run.substr(0, Lf));
            continue;
        }
        std::string Line;
        tamrisk::LineReader::Piece Piece;
        do {
            Piece = File.ReadPiece();
            // Behind a line's last piece sits a byte that no text holds.
            if (Piece.EndsLine && !Piece.Bytes.empty() &&
                Piece.Bytes.data()[Piece.Bytes.size()] != '\n' &&
                Piece.Bytes.data()[Piece.Bytes.size()] != '\0')
                std::abort();
            Line.append(Piece.Bytes);
        } while (!Piece.EndsLine);
        Out.push_back(std::move(Line));
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Scratch = new tamrisk::test::TempDir;
    FilePath = Scratch->Path().string() + "/page.htm";
    std::atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FuzzedDataProvider Input(Data, Size);
    ReadLengths.clear();
    ReadsMade = 0;
    const auto Lengths = Input.ConsumeIntegralInRange<int>(0, 6);
    for (int I = 0; I < Lengths; ++I) {
        // Mostly a few bytes; sometimes more than a block.
        const auto Roll = Input.ConsumeIntegral<std::uint16_t>();
        ReadLengths.push_back(Roll < 0xF000 ? 1 + Roll % 17 : 1 + Roll % 9000);
    }
    const auto PieceBlock = Input.ConsumeIntegralInRange<std::size_t>(0, 40); // 0: the reader's own
    const auto CutRoll = Input.ConsumeIntegral<std::uint16_t>();
    const auto Head = Input.ConsumeIntegralInRange<std::size_t>(0, Input.remaining_bytes());
    const std::string Bytes = Input.ConsumeRemainingBytesAsString();
    const std::size_t Split = Head < Bytes.size() ? Head : Bytes.size();

    const int Fd = ::open(FilePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Fd < 0)
        std::abort();
    WriteAll(Fd, Bytes.substr(0, Split));

    std::vector<std::string> Read;
    {
        tamrisk::TextFile File(FilePath);
        WriteAll(Fd, Bytes.substr(Split)); // the file grows after the reader sized its block
        ::close(Fd);
        ShortReads = true;
        while (!File.Eof())
            Read.emplace_back(File.ReadLine());
        ShortReads = false;
        File.Close();
    }

    // The same file by pieces, with a block size of the input's choosing.
    std::vector<std::string> Joined;
    {
        tamrisk::TextFile File(FilePath, PieceBlock);
        ShortReads = true;
        ReadsMade = 0;
        ReadAsPagesAre(File, Joined);
        ShortReads = false;
        File.Close();
    }

    // Two ranges of one descriptor cut anywhere: each line once, to the range it begins in, and
    // the first ends where the second begins.
    std::vector<std::string> Ranges;
    {
        const int Shared = ::open(FilePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (Shared < 0)
            std::abort();
        const auto End = static_cast<std::int64_t>(Bytes.size());
        const std::int64_t Cut = CutRoll % (End + 1);
        const std::size_t RangeBlock = PieceBlock == 0 ? 4096 : PieceBlock;
        ShortReads = true;
        ReadsMade = 0;
        tamrisk::TextRange Before(Shared, 0, Cut, RangeBlock);
        ReadAsPagesAre(Before, Ranges);
        if (!Before.FileEnded()) {
            tamrisk::TextRange After(Shared, Cut == 0 ? 0 : Cut - 1, End + 1, RangeBlock);
            if (Cut > 0)
                After.SkipLine();
            if (After.Offset() != Before.Offset()) {
                std::fprintf(stderr,
                             "ranges cut at %lld: the first ends at %lld, the second "
                             "begins at %lld\n",
                             static_cast<long long>(Cut), static_cast<long long>(Before.Offset()),
                             static_cast<long long>(After.Offset()));
                std::abort();
            }
            ReadAsPagesAre(After, Ranges);
        }
        ShortReads = false;
        ::close(Shared);
    }

    const auto Expected = tamrisk::test::SplitLinesLiterally(Bytes);
    // Which reader, what it was given (the block, or the bytes before the open), what it read.
    const auto ExpectLines = [&](const char* Reader, const char* Given, std::size_t Value,
                                 const std::vector<std::string>& Lines) {
        if (Lines == Expected)
            return;
        std::fprintf(stderr, "%s reader mismatch; %zu bytes, %s %zu\n", Reader, Bytes.size(), Given,
                     Value);
        PrintLines("expected", Expected);
        PrintLines("read", Lines);
        std::abort();
    };
    ExpectLines("range", "block", PieceBlock, Ranges);
    ExpectLines("piece", "block", PieceBlock, Joined);
    ExpectLines("line", "before the open", Split, Read);
    return 0;
}
