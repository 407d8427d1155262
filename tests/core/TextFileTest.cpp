#include "LiteralChecks.h"
#include "TestUtil.h"
#include "rtl/IoError.h"
#include "rtl/TextFile.h"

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
        {"Ctrl-Z at a line start ends the file", "a\n\x1a" "b\nc\n", {"a"}},
        {"Ctrl-Z at the start", "\x1a" "abc", {}},
        {"Ctrl-Z inside a line is a character", "a\x1a" "b\nc", {"a\x1a" "b", "c"}},
        {"NUL is a character", "a\0b\n\0"s, {"a\0b"s, "\0"s}},
        {"high bytes", "\xcf\xf0\xe8\n", {"\xcf\xf0\xe8"}},
    };
    test::TempDir Dir;
    for (const auto& C : Cases) {
        const auto Path = Dir.Write("f.txt", C.Bytes);
        EXPECT_EQ(ReadAll(Path), C.Expected) << C.Name;
        EXPECT_EQ(test::SplitLinesLiterally(C.Bytes), C.Expected) << C.Name << " (reference)";
    }
}

// Lines that cross the reader's blocks, CRs right at the block edges, a line far longer than a
// block: generated, and checked against the byte-by-byte reference.
TEST(TextFile, AgreesWithTheReferenceAcrossBlockBoundaries) {
    test::TempDir Dir;
    std::mt19937 Random(7);
    const char Alphabet[] = {'a', '\r', '\n', '\x1a', '\0', '<'};
    for (const std::size_t Size : {4095u, 4096u, 4097u, 65536u, (1u << 20) - 1, (1u << 20) + 1, 3u << 20}) {
        std::string Bytes(Size, 'x');
        for (auto& B : Bytes) {
            const auto Roll = Random() % 1000;
            B = Roll < 6 ? Alphabet[Roll] : static_cast<char>('a' + Roll % 26);
        }
        Bytes[0] = 'y';  // keep a Ctrl-Z from ending it at once
        for (std::size_t Edge = 4095; Edge < Size; Edge = Edge * 2 + 1)
            Bytes[Edge] = '\r'; // CR as the last byte of a block, LF maybe the first of the next
        const auto Path = Dir.Write("gen.txt", Bytes);
        EXPECT_EQ(ReadAll(Path), test::SplitLinesLiterally(Bytes)) << Size;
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
    if (::geteuid() != 0) { // root reads anything
        EXPECT_THROW(TextFile File(Locked), IoError);
    }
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
}

} // namespace
} // namespace tamrisk
