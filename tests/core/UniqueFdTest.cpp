/*
 * Follows one raw descriptor through moves, scope exit, Release and Close, asking the kernel at
 * each stage whether the number is still open.
 */
#include "rtl/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace tamrisk {
namespace {

bool IsOpen(int Fd) {
    return ::fcntl(Fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhateverPathItsDescriptorTakes) {
    int Raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Raw, 0);
    {
        UniqueFd First(Raw);
        UniqueFd Second(std::move(First));
        EXPECT_FALSE(First);
        EXPECT_EQ(Second.Get(), Raw);
        UniqueFd Third;
        Third = std::move(Second);
        EXPECT_TRUE(IsOpen(Raw));
    }
    EXPECT_FALSE(IsOpen(Raw));

    Raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    UniqueFd Kept(Raw);
    // Release gives the descriptor up without closing it, so Raw can pass to a new owner below;
    // two owners would close it twice.
    EXPECT_EQ(Kept.Release(), Raw);
    EXPECT_FALSE(Kept);
    EXPECT_TRUE(IsOpen(Raw));

    UniqueFd Closed(Raw);
    EXPECT_TRUE(Closed.Close());
    EXPECT_FALSE(IsOpen(Raw));
    EXPECT_TRUE(Closed.Close()); // nothing held: nothing to fail
}

} // namespace
} // namespace tamrisk
