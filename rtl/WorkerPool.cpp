#include "rtl/WorkerPool.h"

#include <sched.h>
#include <system_error>

namespace tamrisk {

WorkerPool::WorkerPool(unsigned Count) {
    Threads.reserve(Count);
    try {
        for (unsigned I = 0; I < Count; ++I)
            Threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: those that started do the work.
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard Held(Lock);
        Stopping = true;
        Waiting.clear();
    }
    Ready.notify_all();
    for (std::thread& Thread : Threads)
        Thread.join();
}

void WorkerPool::Submit(std::function<void()> Task) {
    {
        const std::lock_guard Held(Lock);
        Waiting.push_back(std::move(Task));
    }
    Ready.notify_one();
}

void WorkerPool::Work() {
    std::unique_lock Held(Lock);
    for (;;) {
        Ready.wait(Held, [this] { return Stopping || !Waiting.empty(); });
        if (Stopping)
            return;
        std::function<void()> Task = std::move(Waiting.front());
        Waiting.pop_front();
        Held.unlock();
        Task();
        Held.lock();
    }
}

unsigned WorkerPool::ProcessorCount() noexcept {
    // The processors this process may run on, which a container or taskset may hold below the
    // machine's.
    cpu_set_t Allowed;
    if (::sched_getaffinity(0, sizeof Allowed, &Allowed) == 0 && CPU_COUNT(&Allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&Allowed));
    const unsigned Count = std::thread::hardware_concurrency();
    return Count == 0 ? 1 : Count;
}

} // namespace tamrisk
