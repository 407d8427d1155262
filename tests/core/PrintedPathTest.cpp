#include "rtl/PrintedPath.h"
#include "LiteralChecks.h"
#include "TestUtil.h"
#include "rtl/RecordLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tamrisk {
namespace {

std::string Printed(const std::string& Path) {
    std::string Out = "kept:";
    AppendPrintedPath(Out, Path);
    return Out.substr(5);
}

TEST(PrintedPath, EscapesControlBytesAndBackslashesOnly) {
    using namespace std::string_literals;
    const struct {
        std::string Path;
        std::string Expected;
    } Cases[] = {
        {"", ""},
        {"/site/index.htm", "/site/index.htm"},
        {"a\nb", "a\\x0ab"},
        {"a\rb", "a\\x0db"},
        {"\x1b[31m", "\\x1b[31m"},
        {"\x7f", "\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"\\\\", "\\\\\\\\"},
        {"nul\0"s, "nul\\x00"},
        {"\t\x1f ", "\\x09\\x1f "},
        {"\x80\xff\xd0\x96 ~", "\x80\xff\xd0\x96 ~"}, // 128 and up, space and "~" stay
        {"/dir\n/", "/dir\\x0a/"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Path));
        EXPECT_EQ(Printed(C.Path), C.Expected);
        EXPECT_EQ(PrintedPathSize(C.Path), C.Expected.size());
        EXPECT_EQ(PrintsAsIs(C.Path), C.Expected == C.Path);
    }
}

// Every byte value at every place within and around a word of eight, among plain bytes and next
// to other escapes: the word-at-a-time test must agree with the byte-by-byte one.
TEST(PrintedPath, AgreesWithTheByteByByteEscapeEverywhere) {
    for (int Byte = 0; Byte < 256; ++Byte) {
        for (std::size_t Length = 1; Length <= 25; ++Length) {
            for (std::size_t At = 0; At < Length; ++At) {
                for (int Around = 0; Around < 3; ++Around) {
                    // Plain bytes, bytes of 128 and up, or plain bytes with a backslash further on.
                    std::string Path(Length, Around == 1 ? '\x80' : 'a');
                    if (Around == 2 && (At + 3) % Length != At)
                        Path[(At + 3) % Length] = '\\';
                    Path[At] = static_cast<char>(Byte);
                    const std::string Expected = test::PrintedPathLiterally(Path);
                    ASSERT_EQ(Printed(Path), Expected) << Byte << " at " << At << " of " << Length;
                    ASSERT_EQ(PrintedPathSize(Path), Expected.size())
                        << Byte << " at " << At << " of " << Length;
                    ASSERT_EQ(PrintsAsIs(Path), Expected == Path)
                        << Byte << " at " << At << " of " << Length;
                }
            }
        }
    }
}

// Both forms of a record's line, whole and in pieces, over short and long lines, paths that need
// escapes or not, and a path with its text right behind it in memory (as the listing builds them)
// or apart.
TEST(RecordLine, IsThePrintedPathAndTheText) {
    const std::string Long(5000, 'p'); // past any buffer for short lines
    const struct {
        std::string Path;
        std::string Rest;
        bool PathLeads;
        std::string Expected;
    } Cases[] = {
        {"/s/a.htm", " - 1 байт", true, "/s/a.htm - 1 байт"},
        {"/s/dir/", "", true, "/s/dir/"},
        {"", "", true, ""},
        {"", "x", true, "x"},
        {"/s/a\nb\\", " - 2 байт\n", true,
         "/s/a\\x0ab\\\\ - 2 байт\n"}, // the rest is never escaped
        {"\\\x01\\", "", true, "\\\\\\x01\\\\"},
        {Long, " - 3 байт", true, Long + " - 3 байт"},
        {Long + "\x01", "", true, Long + "\\x01"},
        {"/s/a\n", "the line - 1", false, "the line - 1"}, // a text alone is never escaped either
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Path.substr(0, 40));
        const std::string Joined = C.Path + C.Rest;
        for (const bool Together : {false, true}) {
            Record Line;
            Line.PathLeads = C.PathLeads;
            Line.Path = Together ? std::string_view(Joined).substr(0, C.Path.size()) : C.Path;
            Line.Text = Together ? std::string_view(Joined).substr(C.Path.size()) : C.Rest;
            std::vector<std::string> Shown;
            ShowRecordLine(Line, [&Shown](std::string_view Whole) { Shown.emplace_back(Whole); });
            EXPECT_EQ(Shown, std::vector<std::string>{C.Expected}) << Together;
            std::string Pieces;
            PutRecordLine(Line, [&Pieces](std::string_view Piece) { Pieces.append(Piece); });
            EXPECT_EQ(Pieces, C.Expected) << Together;
        }
    }
}

} // namespace
} // namespace tamrisk
