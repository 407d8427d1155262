#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tamrisk {

// The results of work that finishes in any order, released in the order it was opened. One thread
// opens places (Open), at most Bound at a time not yet released, which bounds what they hold; any
// thread puts a place's result in. The results leave in order either to a thread that waits for the
// next one (Take), or to whichever thread puts in the one that is due (PutAndRelease): it releases
// every result that is in, one thread at a time, so a pool's tasks never wait for each other.
template <typename T> class OrderedWindow {
public:
    using Place = std::size_t;

    explicit OrderedWindow(std::size_t Places) : Bound(Places > 0 ? Places : 1) {}

    OrderedWindow(const OrderedWindow&) = delete;
    OrderedWindow& operator=(const OrderedWindow&) = delete;

    // Whether another place may be opened.
    bool HasRoom() const {
        const std::lock_guard Held(Lock);
        return Slots.size() < Bound;
    }
    // Places opened and not yet released.
    bool Empty() const {
        const std::lock_guard Held(Lock);
        return Slots.empty();
    }

    // The next place in order; only while HasRoom.
    Place Open() {
        const std::lock_guard Held(Lock);
        assert(Slots.size() < Bound);
        Slots.emplace_back();
        return Front + Slots.size() - 1;
    }

    // Gives the last place opened back, before anything was put in it (its work never began).
    void Unopen() {
        const std::lock_guard Held(Lock);
        assert(!Slots.empty() && !Slots.back());
        Slots.pop_back();
    }

    // The result of At, from any thread; a thread waiting in Take for it wakes.
    void Put(Place At, T Value) {
        bool Due = false;
        {
            const std::lock_guard Held(Lock);
            Slot(At).emplace(std::move(Value));
            Due = At == Front && Taking;
        }
        if (Due)
            Arrived.notify_one();
    }

    // The next result in order, once it is in; the window must not be empty.
    T Take() {
        std::unique_lock Held(Lock);
        assert(!Slots.empty());
        Taking = true;
        Arrived.wait(Held, [this] { return Slots.front().has_value(); });
        Taking = false;
        return PopFront();
    }

    // Puts the result of At in, then, unless another thread is releasing, hands Release every
    // result that is due, in order, outside the lock, until the next is not in yet. Release may
    // open places (it runs on the one thread releasing); an exception from it leaves through here,
    // the result it was given gone and the window free for the next releaser.
    template <typename ReleaseFn> void PutAndRelease(Place At, T Value, ReleaseFn&& Release) {
        std::unique_lock Held(Lock);
        Slot(At).emplace(std::move(Value));
        if (Releasing)
            return;
        Releasing = true;
        while (!Slots.empty() && Slots.front().has_value()) {
            T Due = PopFront();
            Held.unlock();
            try {
                Release(std::move(Due));
            } catch (...) {
                Held.lock();
                Releasing = false;
                throw;
            }
            Held.lock();
        }
        Releasing = false;
    }

private:
    std::optional<T>& Slot(Place At) {
        assert(At >= Front && At - Front < Slots.size() && !Slots[At - Front]);
        return Slots[At - Front];
    }
    T PopFront() {
        T Due = std::move(*Slots.front());
        Slots.pop_front();
        ++Front;
        return Due;
    }

    const std::size_t Bound;
    mutable std::mutex Lock;
    std::condition_variable Arrived;
    std::deque<std::optional<T>> Slots; // the places from Front on
    Place Front = 0;
    bool Taking = false;    // a thread waits in Take
    bool Releasing = false; // a thread releases in PutAndRelease
};

} // namespace tamrisk
