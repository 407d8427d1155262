#include "rtl/OrderedWindow.h"
#include "rtl/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tamrisk {
namespace {

using Window = OrderedWindow<int>;

// The orders in which the results of six places come in.
const std::vector<std::vector<std::size_t>> Arrivals = {
    {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {1, 0, 3, 2, 5, 4},
    {2, 4, 0, 5, 1, 3}, {3, 0, 1, 2, 5, 4},
};

TEST(OrderedWindowTest, TakeGivesTheResultsInTheOrderTheirPlacesWereOpened) {
    for (const std::vector<std::size_t>& Order : Arrivals) {
        Window W(Order.size());
        for (std::size_t I = 0; I < Order.size(); ++I)
            ASSERT_EQ(W.Open(), I);
        for (const std::size_t At : Order)
            W.Put(At, static_cast<int>(At) * 10);
        std::vector<int> Taken;
        while (!W.Empty())
            Taken.push_back(W.Take());
        EXPECT_EQ(Taken, (std::vector<int>{0, 10, 20, 30, 40, 50}));
    }
}

TEST(OrderedWindowTest, PutAndReleaseReleasesWhatIsDueAndNothingBeforeIt) {
    for (const std::vector<std::size_t>& Order : Arrivals) {
        Window W(Order.size());
        for (std::size_t I = 0; I < Order.size(); ++I)
            W.Open();
        std::vector<int> Released;
        std::vector<bool> In(Order.size());
        for (const std::size_t At : Order) {
            const std::size_t Before = Released.size();
            W.PutAndRelease(At, static_cast<int>(At), [&](int Due) { Released.push_back(Due); });
            In[At] = true;
            // Released now: every place in from the first not yet released on, up to a gap.
            std::size_t Due = Before;
            while (Due < In.size() && In[Due])
                ++Due;
            ASSERT_EQ(Released.size(), Due);
        }
        EXPECT_EQ(Released, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        EXPECT_TRUE(W.Empty());
    }
}

TEST(OrderedWindowTest, HoldsNoMorePlacesThanItsBound) {
    for (const std::size_t Bound : {std::size_t{1}, std::size_t{3}}) {
        Window W(Bound);
        std::size_t Opened = 0;
        while (W.HasRoom()) {
            W.Open();
            ++Opened;
        }
        EXPECT_EQ(Opened, Bound);
        // Only a place released makes room, not one put in.
        W.Put(Bound - 1, 1);
        EXPECT_FALSE(W.HasRoom());
        if (Bound > 1)
            W.Put(0, 0);
        W.Take();
        EXPECT_TRUE(W.HasRoom());
        EXPECT_EQ(W.Open(), Bound);
    }
    // A bound of 0 is taken for 1.
    Window Zero(0);
    Zero.Open();
    EXPECT_FALSE(Zero.HasRoom());
}

TEST(OrderedWindowTest, APlaceGivenBackIsOpenedAgain) {
    Window W(2);
    EXPECT_EQ(W.Open(), 0U);
    EXPECT_EQ(W.Open(), 1U);
    W.Unopen();
    EXPECT_TRUE(W.HasRoom());
    EXPECT_EQ(W.Open(), 1U);
}

// A task's failure is its result, taken in its turn: the results before it come first, and
// those after it are still there.
TEST(OrderedWindowTest, AFailedTaskComesInItsTurn) {
    struct Result {
        int Value = 0;
        std::exception_ptr Error;
    };
    OrderedWindow<Result> W(4);
    WorkerPool Pool(4);
    for (int I = 0; I < 4; ++I) {
        const std::size_t At = W.Open();
        const auto Task = [&W, At, I] {
            Result Got;
            try {
                if (I == 2)
                    throw std::runtime_error("page 2");
                Got.Value = I;
            } catch (...) {
                Got.Error = std::current_exception();
            }
            W.Put(At, std::move(Got));
        };
        if (Pool.ThreadCount() == 0)
            Task();
        else
            Pool.Submit(Task);
    }
    std::vector<std::string> Seen;
    while (!W.Empty()) {
        const Result Got = W.Take();
        try {
            if (Got.Error)
                std::rethrow_exception(Got.Error);
            Seen.push_back(std::to_string(Got.Value));
        } catch (const std::runtime_error& Failed) {
            Seen.emplace_back(Failed.what());
        }
    }
    EXPECT_EQ(Seen, (std::vector<std::string>{"0", "1", "page 2", "3"}));
}

TEST(OrderedWindowTest, AnExceptionFromReleaseLeavesTheWindowToTheNextReleaser) {
    Window W(3);
    for (int I = 0; I < 3; ++I)
        W.Open();
    std::vector<int> Released;
    W.Put(1, 1);
    EXPECT_THROW(W.PutAndRelease(0, 0,
                                 [&](int Due) {
                                     if (Due == 0)
                                         throw std::runtime_error("release");
                                     Released.push_back(Due);
                                 }),
                 std::runtime_error);
    // Place 0 went with the exception; 1 is due and goes to whoever releases next.
    W.PutAndRelease(2, 2, [&](int Due) { Released.push_back(Due); });
    EXPECT_EQ(Released, (std::vector<int>{1, 2}));
    EXPECT_TRUE(W.Empty());
}

// Tasks on a pool that end in a random order: each result is released once, in order, one
// thread at a time, and never more places are open than the bound. Without a thread the caller
// does each task itself.
TEST(OrderedWindowTest, ReleasesInOrderFromAPoolWhateverOrderTheTasksEndIn) {
    constexpr int Tasks = 2000;
    for (const unsigned Threads : {0U, 1U, 4U}) {
        for (const bool ByRelease : {false, true}) {
            constexpr std::size_t Bound = 6;
            Window W(Bound);
            // Tasks begun and not yet through, which no more than Bound places can hold.
            std::atomic<int> Running{0};
            std::atomic<int> MostRunning{0};
            std::atomic<int> Releasers{0};
            std::atomic<bool> Overlapped{false};
            std::vector<int> Released; // by the releasing thread alone
            std::atomic<int> ReleasedCount{0};
            const auto Release = [&](int Due) {
                if (Releasers.fetch_add(1) != 0)
                    Overlapped = true;
                Released.push_back(Due);
                Releasers.fetch_sub(1);
                ++ReleasedCount;
            };
            std::mt19937 Random(Threads * 2 + (ByRelease ? 1 : 0));
            std::vector<int> Taken;
            int Next = 0;
            WorkerPool Pool(Threads); // last: its threads are through before the rest goes
            while (Next < Tasks || (ByRelease ? ReleasedCount < Tasks : !W.Empty())) {
                // Places are opened while there is room; the results come back in any order.
                while (Next < Tasks && W.HasRoom()) {
                    const std::size_t At = W.Open();
                    const int Now = ++Running;
                    int Most = MostRunning.load();
                    while (Now > Most && !MostRunning.compare_exchange_weak(Most, Now)) {
                    }
                    const unsigned Dawdle = Random() % 64;
                    const int Value = Next++;
                    const auto Task = [&, At, Dawdle, Value] {
                        for (unsigned I = 0; I < Dawdle; ++I)
                            std::this_thread::yield();
                        --Running;
                        if (ByRelease)
                            W.PutAndRelease(At, Value, Release);
                        else
                            W.Put(At, Value);
                    };
                    if (Pool.ThreadCount() == 0)
                        Task();
                    else
                        Pool.Submit(Task);
                }
                if (!ByRelease && !W.Empty()) {
                    Taken.push_back(W.Take());
                } else if (ByRelease) {
                    std::this_thread::yield();
                }
            }
            const std::vector<int>& Out = ByRelease ? Released : Taken;
            ASSERT_EQ(Out.size(), std::size_t{Tasks}) << Threads;
            for (int I = 0; I < Tasks; ++I)
                ASSERT_EQ(Out[static_cast<std::size_t>(I)], I) << Threads << " threads";
            EXPECT_LE(MostRunning.load(), static_cast<int>(Bound));
            EXPECT_FALSE(Overlapped.load());
        }
    }
}

} // namespace
} // namespace tamrisk
