#include "listing/CallerFirstLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tamrisk {
namespace {

// A mutex whose holder the test decides, and that counts every thread's tries and sleeps on it.
class CountingMutex {
public:
    bool try_lock() {
        const std::lock_guard Guard(State);
        ++Tries[std::this_thread::get_id()];
        return !Taken && (Taken = true);
    }
    void lock() {
        std::unique_lock Guard(State);
        ++Sleeps[std::this_thread::get_id()];
        Changed.notify_all();
        Changed.wait(Guard, [this] { return !Taken; });
        Taken = true;
    }
    void unlock() {
        const std::lock_guard Guard(State);
        Taken = false;
        Changed.notify_all();
    }

    // Taken by no thread of the lock's, as by a worker busy with it.
    void Hold() {
        const std::lock_guard Guard(State);
        Taken = true;
    }

    int TriesBy(std::thread::id Thread) {
        const std::lock_guard Guard(State);
        return Tries[Thread];
    }
    int SleepsBy(std::thread::id Thread) {
        const std::lock_guard Guard(State);
        return Sleeps[Thread];
    }
    // Until Thread sleeps on it.
    void AwaitSleeper(std::thread::id Thread) {
        std::unique_lock Guard(State);
        Changed.wait(Guard, [&] { return Sleeps[Thread] > 0; });
    }

private:
    std::mutex State;
    std::condition_variable Changed;
    bool Taken = false;
    std::map<std::thread::id, int> Tries, Sleeps;
};

using CountedLock = CallerFirstLock<CountingMutex>;

CountingMutex& MutexOf(CountedLock& Lock) {
    return *Lock.Unlocked().mutex();
}

// Until Thread holds the id of the thread that sets it.
std::thread::id Await(const std::atomic<std::thread::id>& Thread) {
    while (Thread.load() == std::thread::id())
        std::this_thread::yield();
    return Thread.load();
}

TEST(CallerFirstLock, AFreeLockIsTakenOnTheFirstTryAndTellsWhetherTheCallerTookIt) {
    CountedLock Lock; // made here: this thread is the caller
    const auto Caller = std::this_thread::get_id();
    {
        auto Held = Lock.Unlocked();
        EXPECT_TRUE(Lock.Lock(Held));
        EXPECT_TRUE(Held.owns_lock());
        EXPECT_FALSE(Lock.CallerIsTaking());
    }
    std::thread::id Worker;
    bool WorkerWasCaller = true;
    std::thread Other([&] {
        Worker = std::this_thread::get_id();
        auto Held = Lock.Unlocked();
        WorkerWasCaller = Lock.Lock(Held);
    });
    Other.join();
    EXPECT_FALSE(WorkerWasCaller);
    EXPECT_TRUE(Lock.OnCaller());
    EXPECT_EQ(MutexOf(Lock).TriesBy(Caller), 1);
    EXPECT_EQ(MutexOf(Lock).SleepsBy(Caller), 0);
    EXPECT_EQ(MutexOf(Lock).TriesBy(Worker), 1);
    EXPECT_EQ(MutexOf(Lock).SleepsBy(Worker), 0);
}

TEST(CallerFirstLock, OthersKeepOffWhileTheCallerIsTakingIt) {
    CountedLock Lock;
    CountingMutex& Mutex = MutexOf(Lock);
    const auto Caller = std::this_thread::get_id();
    Mutex.Hold();
    std::atomic<std::thread::id> Worker;
    std::thread Watcher([&] {
        // The caller has tried its tries and sleeps on the lock; it still wants it.
        Mutex.AwaitSleeper(Caller);
        EXPECT_TRUE(Lock.CallerIsTaking());
        std::thread Other([&] {
            Worker = std::this_thread::get_id();
            auto Held = Lock.Unlocked();
            EXPECT_FALSE(Lock.Lock(Held));
        });
        Mutex.AwaitSleeper(Await(Worker));
        // It slept on the lock without a single try while the caller wanted it.
        EXPECT_EQ(Mutex.TriesBy(Worker), 0);
        Mutex.unlock(); // the holder lets go: both get it in turn
        Other.join();
    });
    {
        auto Ours = Lock.Unlocked();
        EXPECT_TRUE(Lock.Lock(Ours));
        EXPECT_FALSE(Lock.CallerIsTaking());
    }
    Watcher.join();
    EXPECT_EQ(Mutex.TriesBy(Caller), CountedLock::CallerTries);
    EXPECT_EQ(Mutex.SleepsBy(Caller), 1);
    EXPECT_EQ(Mutex.SleepsBy(Worker), 1);
}

TEST(CallerFirstLock, OthersTryTheirTriesWhileTheCallerDoesNotWantIt) {
    CountedLock Lock;
    CountingMutex& Mutex = MutexOf(Lock);
    Mutex.Hold();
    std::atomic<std::thread::id> Worker;
    std::thread Other([&] {
        Worker = std::this_thread::get_id();
        auto Held = Lock.Unlocked();
        Lock.Lock(Held);
    });
    Mutex.AwaitSleeper(Await(Worker));
    EXPECT_EQ(Mutex.TriesBy(Worker), CountedLock::OtherTries);
    Mutex.unlock();
    Other.join();
}

TEST(CallerFirstLock, KeepsOneThreadInsideAtATime) {
    CallerFirstLock<> Lock;
    long Count = 0;
    constexpr int Rounds = 20000;
    const auto Add = [&] {
        for (int I = 0; I < Rounds; ++I) {
            auto Held = Lock.Unlocked();
            Lock.Lock(Held);
            ++Count;
        }
    };
    std::vector<std::thread> Others;
    for (int I = 0; I < 3; ++I)
        Others.emplace_back(Add);
    Add(); // the caller among them
    for (auto& Other : Others)
        Other.join();
    EXPECT_EQ(Count, 4L * Rounds);
}

} // namespace
} // namespace tamrisk
