#include "rtl/PrintedPath.h"
#include "LiteralChecks.h"
#include "TestUtil.h"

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

TEST(PrintedPath, AViewJoinsThePrintedPathAndTheRest) {
    const std::string Long(5000, 'p'); // past any buffer for short lines
    const struct {
        std::string Path;
        std::string Rest;
        std::string Expected;
    } Cases[] = {
        {"/s/a.htm", " - 1 байт", "/s/a.htm - 1 байт"},
        {"/s/dir/", "", "/s/dir/"},
        {"", "", ""},
        {"/s/a\nb\\", " - 2 байт\n", "/s/a\\x0ab\\\\ - 2 байт\n"}, // the rest is never escaped
        {Long, " - 3 байт", Long + " - 3 байт"},
        {Long + "\x01", "", Long + "\\x01"},
    };
    for (const auto& C : Cases) {
        test::RecordingView View;
        View.AppendPath(C.Path, C.Rest, LineKind::Finding);
        EXPECT_EQ(View.Lines, std::vector<std::string>{C.Expected}) << C.Path.substr(0, 40);
        EXPECT_EQ(View.Kinds, std::vector<LineKind>{LineKind::Finding});
    }
}

} // namespace
} // namespace tamrisk
