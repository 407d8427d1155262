#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace tamrisk {

// One processor's polite wait between two looks at something another thread is about to change.
inline void SpinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A lock that one thread, the caller (the one that makes it), takes ahead of all others: while the
// caller is taking it, the others keep off it. It is meant for a lock held for well under a
// microsecond at a time, which every other thread's work waits on the caller to let go of: spinning
// on it a little costs far less than sleeping on it and being woken, and the caller, on whom all
// the others wait, must not queue behind them. (Measured at 15 jobs, the listing's caller had slept
// behind the workers on its lock for a quarter of the run.) Mutex is std::mutex but in tests.
template <typename Mutex = std::mutex> class CallerFirstLock {
public:
    // How often each side tries the lock before it sleeps on it.
    static constexpr int CallerTries = 2000;
    static constexpr int OtherTries = 200;

    CallerFirstLock() = default;
    CallerFirstLock(const CallerFirstLock&) = delete;
    CallerFirstLock& operator=(const CallerFirstLock&) = delete;

    bool OnCaller() const { return std::this_thread::get_id() == Caller; }

    // The lock, not yet taken: for Lock, and for waiting on a condition variable.
    std::unique_lock<Mutex> Unlocked() { return std::unique_lock<Mutex>(Held, std::defer_lock); }

    // Takes Ours (one of Unlocked, not owning the lock) and tells whether the caller took it. Another
    // thread tries it only while the caller is not taking it; either side that could not get it by
    // trying sleeps on it, so nobody waits for ever.
    bool Lock(std::unique_lock<Mutex>& Ours) {
        const bool First = OnCaller();
        if (First)
            CallerWants.store(true, std::memory_order_relaxed);
        for (int Try = 0; Try < (First ? CallerTries : OtherTries); ++Try) {
            if ((First || !CallerWants.load(std::memory_order_relaxed)) && Ours.try_lock())
                break;
            SpinPause();
        }
        if (!Ours.owns_lock())
            Ours.lock();
        if (First)
            CallerWants.store(false, std::memory_order_relaxed);
        return First;
    }

    // Whether the caller is taking the lock: the others keep off it meanwhile.
    bool CallerIsTaking() const { return CallerWants.load(std::memory_order_relaxed); }

private:
    Mutex Held;
    const std::thread::id Caller = std::this_thread::get_id();
    std::atomic<bool> CallerWants{false};
};

} // namespace tamrisk
