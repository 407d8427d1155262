/*
 * Pins the text and the exception that an errno value turns into. In these cases ENOENT alone has
 * two texts: the path decides whether the file or its folder is missing. A raised error carries
 * both the code and the text, and a separate display step looks at the last byte to decide on a
 * full stop.
 */
#include "rtl/IoError.h"
#include "TestUtil.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace tamrisk {
namespace {

TEST(IoErrorMessage, MapsErrnoToTheMessagesTheUserSees) {
    test::TempDir Dir;
    // A plain file, so that present.htm/x uses a file as a folder, which is what ENOTDIR is about.
    Dir.Write("present.htm", "x");
    const struct {
        int Errno;
        std::string Path;
        const char* Message;
    } Cases[] = {
        {ENOENT, Dir.Prefix() + "missing.htm", "File not found"},
        {ENOENT, "missing.htm", "File not found"}, // relative: the current folder holds it
        {ENOENT, Dir.Prefix() + "nofolder/page.htm", "Invalid filename"},
        {ENOENT, Dir.Prefix() + "nofolder/sub/", "Invalid filename"},
        {ENOTDIR, Dir.Prefix() + "present.htm/x", "Invalid filename"},
        {EMFILE, "", "Too many open files"},
        {ENFILE, "", "Too many open files"},
        {EACCES, "", "File access denied"},
        {EPERM, "", "File access denied"},
        {EISDIR, "", "File access denied"},
        {EIO, "", "I/O error 5"},
        {ELOOP, "", "I/O error 40"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(IoErrorMessage(C.Errno, C.Path), C.Message) << C.Errno << " " << C.Path;
}

TEST(IoError, CarriesErrnoAndMessage) {
    try {
        RaiseIoError(EACCES);
        FAIL() << "nothing raised";
    } catch (const IoError& Error) {
        EXPECT_EQ(Error.ErrorCode(), EACCES);
        EXPECT_STREQ(Error.what(), "File access denied");
    }
}

// 46 is the full stop itself. Space (32), "!" (33), ")" (41) and "," (44) lie below it, so they
// too stay as they are.
TEST(ErrorDisplayText, AppendsAFullStopOnlyBehindBytesAbove46) {
    const struct {
        const char* Message;
        const char* Shown;
    } Cases[] = {
        {"File not found", "File not found."},
        {"I/O error 5", "I/O error 5."},
        {"", ""},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(x)", "(x)"},
        {"a,", "a,"},
        {"trailing ", "trailing "},
        {"slash/", "slash/."}, // "/" is 47
        {"Ошибка", "Ошибка."}, // UTF-8 bytes are above 127
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ErrorDisplayText(C.Message), C.Shown) << C.Message;
}

} // namespace
} // namespace tamrisk
