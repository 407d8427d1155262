/*
 * Tests how a listing shares out file descriptors between folders opened ahead and spare
 * descriptors kept for reuse. The first test fixes the arithmetic from jobs and limit to the two
 * shares, and the later ones use small limits so that a share fills after two or three steps. Real
 * descriptors on /dev/null show what was closed, while scripted errno values stand in for running
 * out.
 */
#include "listing/DescriptorBudget.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>

namespace tamrisk {
namespace {

// F_GETFD changes nothing and fails on a number that is not open. A closed number taken again by a
// later open counts as open, so ask before anything else opens.
bool IsOpen(int Fd) {
    return ::fcntl(Fd, F_GETFD) != -1;
}

UniqueFd OpenNull() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// Folders ahead get the least of limit / 8, 16 × jobs and 128: 2 jobs at 1024 give min(128, 32) =
// 32. Spares get limit / 8, at most 64, whatever the jobs.
TEST(DescriptorBudget, TakesAnEighthOfTheLimitAndSixteenFoldersAJobAtMost) {
    const struct {
        unsigned Jobs;
        std::size_t Limit;
        std::size_t Ahead, Spares;
    } Cases[] = {
        {15, DescriptorBudget::NoLimit, 128, 64},
        {15, 1024, 128, 64},
        {2, 1024, 32, 64},
        {15, 256, 32, 32},
        {4, 64, 8, 8},
        {1, 4096, 16, 64},
        {8, 7, 0, 0}, // too few to share: nothing ahead, no spares
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::to_string(Case.Jobs) + " jobs, limit " + std::to_string(Case.Limit));
        const DescriptorBudget Budget(Case.Jobs, Case.Limit);
        EXPECT_EQ(Budget.FoldersAheadAllowed(), Case.Ahead);
        EXPECT_EQ(Budget.SparesAllowed(), Case.Spares);
    }
}

TEST(DescriptorBudget, CountsTheFoldersAheadUpToItsShareAndTellsWhenOneMakesRoom) {
    DescriptorBudget Budget(1, 24); // three ahead
    EXPECT_FALSE(Budget.AnyOpenAhead());
    for (int I = 0; I < 3; ++I) {
        EXPECT_TRUE(Budget.HasRoomAhead()) << I;
        Budget.CountOpenedAhead();
    }
    EXPECT_FALSE(Budget.HasRoomAhead());
    // Of the releases 3 to 2, 2 to 1 and 1 to 0, the first alone leaves the full state and returns
    // true.
    EXPECT_TRUE(Budget.CountReleasedAhead()); // from full: room for one more
    EXPECT_TRUE(Budget.HasRoomAhead());
    EXPECT_FALSE(Budget.CountReleasedAhead());
    EXPECT_TRUE(Budget.AnyOpenAhead());
    EXPECT_FALSE(Budget.CountReleasedAhead());
    EXPECT_FALSE(Budget.AnyOpenAhead());
}

TEST(DescriptorBudget, KeepsSparesUpToItsShareAndClosesTheRest) {
    DescriptorBudget Budget(4, 16); // two spares
    EXPECT_FALSE(Budget.TakeSpare());
    std::vector<int> Given;
    for (int I = 0; I < 3; ++I) {
        UniqueFd Fd = OpenNull();
        ASSERT_TRUE(Fd);
        // The number is noted before the move, since the budget owns the descriptor afterwards.
        Given.push_back(Fd.Get());
        Budget.GiveBackSpare(std::move(Fd));
    }
    EXPECT_TRUE(IsOpen(Given[0]));
    EXPECT_TRUE(IsOpen(Given[1]));
    EXPECT_FALSE(IsOpen(Given[2])); // no room: closed
    {
        // The block's end closes the taken descriptor, which the budget no longer holds;
        // CloseSpares then has Given[0] left to close.
        const UniqueFd Taken = Budget.TakeSpare(); // the last one kept first
        EXPECT_EQ(Taken.Get(), Given[1]);
    }
    EXPECT_FALSE(IsOpen(Given[1]));
    Budget.CloseSpares();
    EXPECT_FALSE(IsOpen(Given[0]));
    EXPECT_FALSE(Budget.TakeSpare());
}

// Where the serial walk opens: the spares go first when descriptors run out, then the folders
// ahead, the open tried again after each; any other failure is the open's own.
TEST(DescriptorBudget, GivesWayWhereTheSerialWalkOpensAndDescriptorsRunOut) {
    const struct {
        const char* Name;
        std::vector<int> Errors; // each open's errno, 0 for success, in turn
        bool WithSpare;
        int Opens;
        bool SpareClosed, GaveUp, Opened;
        int Error;
    } Cases[] = {
        {"opens at once", {0}, true, 1, false, false, true, 0},
        {"other error", {EACCES}, true, 1, false, false, false, EACCES},
        {"spare makes room", {EMFILE, 0}, true, 2, true, false, true, 0},
        {"then the folders ahead", {EMFILE, ENFILE, 0}, true, 3, true, true, true, 0},
        {"no spare: the folders ahead", {EMFILE, 0}, false, 2, false, true, true, 0},
        {"runs out all the same", {EMFILE, EMFILE, EMFILE}, true, 3, true, true, false, EMFILE},
        {"tried after giving up", {ENFILE, ENFILE}, false, 2, false, true, false, ENFILE},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A limit of 16 allows two spares, so the one given back is kept.
        DescriptorBudget Budget(4, 16);
        int Spare = -1;
        if (Case.WithSpare) {
            UniqueFd Fd = OpenNull();
            Spare = Fd.Get();
            Budget.GiveBackSpare(std::move(Fd));
        }
        int Opens = 0;
        bool SpareGoneAtRetry = false, SpareOpenAtGiveUp = false, GaveUp = false;
        const UniqueFd Got = Budget.OpenAsTheSerialWalk(
            [&]() -> int {
                // With EMFILE then 0, the second open may get the spare's old number, and a look
                // afterwards would find it open again.
                if (Opens == 1) // before this open can take the spare's number again
                    SpareGoneAtRetry = Spare >= 0 && !IsOpen(Spare);
                // Running past the script makes at() throw, so an extra retry cannot go unnoticed.
                const int Error = Case.Errors.at(static_cast<std::size_t>(Opens++));
                if (Error == 0)
                    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                errno = Error;
                return -1;
            },
            [&] {
                GaveUp = true;
                SpareOpenAtGiveUp = Spare >= 0 && IsOpen(Spare);
            });
        // Read at once, before another call can change errno; after a success errno means nothing.
        const int Error = Got ? 0 : errno;
        EXPECT_EQ(Opens, Case.Opens);
        EXPECT_EQ(GaveUp, Case.GaveUp);
        EXPECT_FALSE(SpareOpenAtGiveUp); // the spares went first
        EXPECT_EQ(SpareGoneAtRetry, Case.SpareClosed);
        EXPECT_EQ(static_cast<bool>(Got), Case.Opened);
        EXPECT_EQ(Error, Case.Error);
        Budget.CloseSpares();
    }
}

} // namespace
} // namespace tamrisk
