#include "rtl/TextFile.h"
#include "LiteralChecks.h"
#include "TestUtil.h"
#include "rtl/AlignedBuffer.h"
#include "rtl/IoError.h"
#include "rtl/TextRange.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tamrisk {
namespace {

using Lines = std::vector<std::string>;

Lines ReadAll(const std::string& Path) {
    TextFile File(Path);
    Lines Result;
    while (!File.Eof())
        Result.emplace_back(File.ReadLine());
    File.Close();
    return Result;
}

// The lines put together from their pieces. Every piece fits in a block, and the byte behind a
// piece that ends its line is one no text holds.
// With WholeLines, the whole lines of each block come first, in one view, each ended by a LF.
Lines ReadAllByPieces(const std::string& Path, std::size_t BlockSize = 0, bool WholeLines = false) {
    TextFile File(Path, BlockSize);
    Lines Result;
    const std::size_t Limit = BlockSize == 0 ? std::size_t{1} << 20 : BlockSize;
    while (!File.Eof()) {
        if (WholeLines) {
            std::string_view Run = File.ReadWholeLines();
            if (!Run.empty()) {
                EXPECT_LE(Run.size(), Limit);
                EXPECT_EQ(Run.back(), '\n');
                EXPECT_EQ(Run.find('\r'), std::string_view::npos);
                for (std::size_t Lf; (Lf = Run.find('\n')) != std::string_view::npos;
                     Run.remove_prefix(Lf + 1))
                    Result.emplace_back(Run.substr(0, Lf));
                continue;
            }
        }
        std::string Line;
        TextFile::Piece Piece;
        do {
            Piece = File.ReadPiece();
            EXPECT_LE(Piece.Bytes.size(), Limit);
            if (Piece.EndsLine && !Piece.Bytes.empty()) {
                const char Behind = Piece.Bytes.data()[Piece.Bytes.size()];
                EXPECT_TRUE(Behind == '\n' || Behind == '\0') << int{Behind};
            }
            Line.append(Piece.Bytes);
        } while (!Piece.EndsLine);
        Result.push_back(std::move(Line));
    }
    File.Close();
    return Result;
}

TEST(TextFile, SplitsByTheLineRules) {
    using namespace std::string_literals;
    const struct {
        const char* Name;
        std::string Bytes;
        Lines Expected;
    } Cases[] = {
        {"empty file", "", {}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"CRLF", "a\r\nb\r\n", {"a", "b"}},
        {"no end on last line", "a\nb", {"a", "b"}},
        {"two ends give an empty line", "a\n\n", {"a", ""}},
        {"only a line end", "\n", {""}},
        {"lone CR joins", "ab\rcd\n", {"abcd"}},
        {"CR only file is one line", "a\rb\rc\r", {"abc"}},
        {"CR CR LF", "a\r\r\nb", {"a", "b"}},
        {"CR at the very end", "a\r", {"a"}},
        {"LF CR", "a\n\rb", {"a", "b"}},
        {"Ctrl-Z at a line start ends the file",
         "a\n\x1a"
         "b\nc\n",
         {"a"}},
        {"Ctrl-Z at the start",
         "\x1a"
         "abc",
         {}},
        {"Ctrl-Z inside a line is a character",
         "a\x1a"
         "b\nc",
         {"a\x1a"
          "b",
          "c"}},
        {"Ctrl-Z behind CR LF ends the file",
         "a\r\n\x1a"
         "b\n",
         {"a"}},
        {"Ctrl-Z behind a lone CR is a character", "a\r\x1a\nb", {"a\x1a", "b"}},
        {"a CR begins a line that Ctrl-Z then cannot end", "a\n\r\x1a\nb", {"a", "\x1a", "b"}},
        {"a CR alone after the last line end is an empty line", "a\n\r", {"a", ""}},
        {"Ctrl-Z at the start of a later line", "a\nb\x1a\n\x1a\nc\n", {"a", "b\x1a"}},
        {"NUL is a character", "a\0b\n\0"s, {"a\0b"s, "\0"s}},
        {"high bytes", "\xcf\xf0\xe8\n", {"\xcf\xf0\xe8"}},
    };
    test::TempDir Dir;
    for (const auto& C : Cases) {
        const auto Path = Dir.Write("f.txt", C.Bytes);
        EXPECT_EQ(ReadAll(Path), C.Expected) << C.Name;
        EXPECT_EQ(test::SplitLinesLiterally(C.Bytes), C.Expected) << C.Name << " (reference)";
        for (const std::size_t Block : {0u, 1u, 2u, 3u, 5u}) {
            EXPECT_EQ(ReadAllByPieces(Path, Block), C.Expected)
                << C.Name << ", pieces of block " << Block;
            EXPECT_EQ(ReadAllByPieces(Path, Block, true), C.Expected)
                << C.Name << ", whole lines, block " << Block;
        }
    }
}

// Lines that cross the reader's blocks, CRs right at the block edges, a line far longer than a
// block: generated, and checked against the byte-by-byte reference.
TEST(TextFile, AgreesWithTheReferenceAcrossBlockBoundaries) {
    test::TempDir Dir;
    std::mt19937 Random(7);
    const char Alphabet[] = {'a', '\r', '\n', '\x1a', '\0', '<'};
    for (const std::size_t Size :
         {4095u, 4096u, 4097u, 65536u, (1u << 20) - 1, (1u << 20) + 1, 3u << 20}) {
        std::string Bytes(Size, 'x');
        for (auto& B : Bytes) {
            const auto Roll = Random() % 1000;
            B = Roll < 6 ? Alphabet[Roll] : static_cast<char>('a' + Roll % 26);
        }
        Bytes[0] = 'y'; // keep a Ctrl-Z from ending it at once
        for (std::size_t Edge = 4095; Edge < Size; Edge = Edge * 2 + 1)
            Bytes[Edge] = '\r'; // CR as the last byte of a block, LF maybe the first of the next
        const auto Path = Dir.Write("gen.txt", Bytes);
        const Lines Expected = test::SplitLinesLiterally(Bytes);
        EXPECT_EQ(ReadAll(Path), Expected) << Size;
        EXPECT_EQ(ReadAllByPieces(Path), Expected) << Size << ", by pieces";
        EXPECT_EQ(ReadAllByPieces(Path, 0, true), Expected) << Size << ", whole lines";
        if (Size < 70000) {
            EXPECT_EQ(ReadAllByPieces(Path, 7), Expected) << Size << ", pieces of block 7";
            EXPECT_EQ(ReadAllByPieces(Path, 7, true), Expected) << Size << ", whole lines, block 7";
        }
    }
}

TEST(TextFile, ReadsALongLineWhole) {
    test::TempDir Dir;
    std::string Long(5u << 20, 'q');
    Long[1u << 20] = '\r'; // dropped
    const auto Path = Dir.Write("long.txt", Long + "\r\nend");
    const Lines Read = ReadAll(Path);
    ASSERT_EQ(Read.size(), 2u);
    EXPECT_EQ(Read[0].size(), Long.size() - 1);
    EXPECT_EQ(Read[0].find('\r'), std::string::npos);
    EXPECT_EQ(Read[1], "end");

    // By pieces: the same bytes, never more than a block at a time.
    const Lines ByPieces = ReadAllByPieces(Path);
    ASSERT_EQ(ByPieces.size(), 2u);
    EXPECT_EQ(ByPieces[0], Read[0]);
    EXPECT_EQ(ByPieces[1], "end");
}

// Reading a line in pieces, then whole lines, then pieces again: each call goes on where the last
// one stopped.
TEST(TextFile, PiecesAndWholeLinesMix) {
    test::TempDir Dir;
    const auto Path = Dir.Write("mix.txt", "abcdef\r\nghi\nj\rk\n");
    TextFile File(Path, 4);
    ASSERT_FALSE(File.Eof());
    const TextFile::Piece First = File.ReadPiece();
    EXPECT_EQ(First.Bytes, "abcd");
    EXPECT_FALSE(First.EndsLine);
    const TextFile::Piece Second = File.ReadPiece();
    EXPECT_EQ(Second.Bytes, "ef");
    EXPECT_TRUE(Second.EndsLine);
    ASSERT_FALSE(File.Eof());
    EXPECT_EQ(File.ReadLine(), "ghi");
    ASSERT_FALSE(File.Eof());
    std::string Last;
    for (TextFile::Piece P; !P.EndsLine;)
        Last.append((P = File.ReadPiece()).Bytes);
    EXPECT_EQ(Last, "jk");
    EXPECT_TRUE(File.Eof());
    File.Close();
}

// The lines left in File, read as a page is: the whole lines of each block at once, a longer line
// in pieces; or each by ReadLine.
void ReadRest(LineReader& File, bool ByLine, Lines& Out) {
    while (!File.Eof()) {
        if (ByLine) {
            Out.emplace_back(File.ReadLine());
            continue;
        }
        if (std::string_view Run = File.ReadWholeLines(); !Run.empty()) {
            for (std::size_t Lf; (Lf = Run.find('\n')) != std::string_view::npos;
                 Run.remove_prefix(Lf + 1))
                Out.emplace_back(Run.substr(0, Lf));
            continue;
        }
        std::string Line;
        LineReader::Piece Piece;
        do {
            Piece = File.ReadPiece();
            Line.append(Piece.Bytes);
        } while (!Piece.EndsLine);
        Out.push_back(Line);
    }
}

// Ranges of one descriptor, as the parts of a page read it: cut at any byte, the range before
// the cut and the one behind it (which passes over the line the cut falls in) give every line
// once, to the range it begins in, and the first ends where the second begins. Read in blocks of
// every size, so that a block ends at every byte, with the same memory for reader after reader.
TEST(TextRange, GivesEachLineToTheRangeItBeginsIn) {
    const struct {
        const char* Name;
        std::string Bytes;
    } Cases[] = {
        {"short lines", "ab\ncd\n\nefg\n"},
        {"no LF at the end", "ab\ncd"},
        {"no LF at all", "abcdefgh"},
        {"CR LF and lone CRs", "a\r\nb\rc\r\n\r\nd\r"},
        {"a byte 26 begins a line", "ab\n\x1a"
                                    "cd\nef\n"},
        {"a line longer than the blocks", "x\n" + std::string(40, 'y') + "\nz\n"},
    };
    test::TempDir Dir;
    AlignedBuffer Memory;
    for (const auto& C : Cases) {
        const auto Path = Dir.Write("f.txt", C.Bytes);
        const Lines Whole = test::SplitLinesLiterally(C.Bytes);
        const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(Fd, 0);
        const auto Size = static_cast<std::int64_t>(C.Bytes.size());
        for (std::int64_t Cut = 0; Cut <= Size; ++Cut) {
            for (std::size_t Block = 1; Block <= C.Bytes.size() + 1; ++Block) {
                const auto Where = std::string(C.Name) + ", cut at " + std::to_string(Cut) +
                                   ", blocks of " + std::to_string(Block);
                for (const bool ByLine : {false, true}) {
                    Lines Both;
                    TextRange Before(Fd, 0, Cut, Block, Memory);
                    ReadRest(Before, ByLine, Both);
                    TextRange After(Fd, Cut == 0 ? 0 : Cut - 1, Size + 1, Block);
                    if (Cut > 0)
                        After.SkipLine();
                    if (!Before.FileEnded()) {
                        EXPECT_EQ(After.Offset(), Before.Offset()) << Where;
                        ReadRest(After, ByLine, Both);
                    }
                    EXPECT_EQ(Both, Whole) << Where << (ByLine ? ", by lines" : "");
                }
            }
        }
        ::close(Fd);
    }
}

TEST(TextFile, OpeningFailuresRaiseTheirMessages) {
    test::TempDir Dir;
    Dir.Write("page.htm", "x");
    const auto Locked = Dir.Write("locked.htm", "x");
    ::chmod(Locked.c_str(), 0);
    const struct {
        std::string Path;
        const char* Message;
    } Cases[] = {
        {Dir.Prefix() + "missing.htm", "File not found"},
        {Dir.Prefix() + "nofolder/page.htm", "Invalid filename"},
        {Dir.Prefix() + "page.htm/x", "Invalid filename"},
        {std::string("page\0.htm", 9), "File not found"},
    };
    for (const auto& C : Cases) {
        try {
            TextFile File(C.Path);
            ADD_FAILURE() << "opened " << C.Path;
        } catch (const IoError& Error) {
            EXPECT_STREQ(Error.what(), C.Message) << C.Path;
        }
    }
    test::RunUnprivileged(Dir, [&] {
        try {
            TextFile File(Locked);
            ADD_FAILURE() << "opened a file its reader may not read";
        } catch (const IoError& Error) {
            EXPECT_EQ(Error.ErrorCode(), EACCES);
            EXPECT_STREQ(Error.what(), "File access denied");
        }
    });
}

TEST(TextFile, AFolderOpensButReadingItIsDenied) {
    test::TempDir Dir;
    TextFile Folder(Dir.Path().string());
    try {
        (void)Folder.Eof();
        FAIL() << "a folder read as text";
    } catch (const IoError& Error) {
        EXPECT_EQ(Error.ErrorCode(), EISDIR);
        EXPECT_STREQ(Error.what(), "File access denied");
    }
}

TEST(TextFile, ClosesItsDescriptorOnEveryPath) {
    test::TempDir Dir;
    const auto Path = Dir.Write("p.htm", "a\nb\n");
    const int Before = test::OpenDescriptorCount();
    {
        TextFile File(Path);
        (void)File.Eof(); // left without Close, as an error would leave it
    }
    EXPECT_EQ(test::OpenDescriptorCount(), Before);
    try {
        TextFile Folder(Dir.Path().string());
        (void)Folder.Eof();
    } catch (const IoError&) {
    }
    EXPECT_EQ(test::OpenDescriptorCount(), Before);
    // Refused after the open: the descriptor opened goes with the failure.
    EXPECT_THROW(TextFile(Dir.Path().string(), TextFile::Accept::RegularFileOnly), IoError);
    std::int64_t Size = 0;
    EXPECT_THROW(OpenForReading(Dir.Path().string(), TextFile::Accept::RegularFileOnly, Size),
                 IoError);
    EXPECT_EQ(test::OpenDescriptorCount(), Before);
}

// The data on a cache line and Slack readable zero bytes behind it, however the buffer came to
// its size; what Grow keeps and what Reserve gives.
TEST(AlignedBuffer, KeepsItsSlackAndAlignmentThroughEveryChange) {
    const auto ExpectShape = [](const AlignedBuffer& Memory, std::size_t Size, const char* Step) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Memory.Data()) % AlignedBuffer::Alignment, 0u)
            << Step;
        EXPECT_EQ(Memory.Size(), Size) << Step;
        const std::string_view Slack(Memory.Data() + Size, AlignedBuffer::Slack);
        EXPECT_EQ(Slack, std::string(AlignedBuffer::Slack, '\0')) << Step;
    };
    AlignedBuffer Memory(100);
    ExpectShape(Memory, 100, "made");
    EXPECT_EQ(std::string_view(Memory.Data(), 100), std::string(100, '\0'));
    for (std::size_t I = 0; I < 100; ++I)
        Memory.Data()[I] = static_cast<char>('a' + I % 26);
    const std::string Written(Memory.Data(), 100);
    Memory.Data()[100] = 'x'; // the slack may be written, as the reader ends its data there
    for (const std::size_t Size : {std::size_t{4096}, std::size_t{3} << 20}) {
        Memory.Grow(Size, 100);
        ExpectShape(Memory, Size, "grown");
        EXPECT_EQ(std::string_view(Memory.Data(), 100), Written);
    }
    const char* const Held = Memory.Data();
    Memory.Reserve(64);
    EXPECT_EQ(Memory.Data(), Held); // large enough: the same memory
    EXPECT_EQ(Memory.Size(), std::size_t{3} << 20);
    AlignedBuffer Taken(std::move(Memory));
    EXPECT_EQ(Taken.Data(), Held);
    AlignedBuffer Small;
    EXPECT_EQ(Small.Size(), 0u);
    Small.Reserve(200);
    ExpectShape(Small, 200, "reserved");
    Taken = std::move(Small);
    ExpectShape(Taken, 200, "moved");
}

} // namespace
} // namespace tamrisk
