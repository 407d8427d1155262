#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tamrisk {

// A fixed set of threads that run submitted tasks in the order they were submitted. A task must
// not throw: it keeps its own outcome for whoever waits on it. The destructor drops the tasks that
// have not started and waits for the running ones, so nothing outlives the pool.
class WorkerPool {
public:
    // Starts Threads threads, or as many as the system lets it start (a limit on processes, a
    // container's pids limit), perhaps none: it never fails for want of a thread.
    explicit WorkerPool(unsigned Threads);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Submit(std::function<void()> Task);

    // The threads that started. With none, a task submitted is never run (it is dropped with the
    // pool): the caller does the work on its own thread instead, and a caller that waits for tasks
    // must not submit them there.
    std::size_t ThreadCount() const noexcept { return Threads.size(); }

    // The number of threads a machine's processors keep busy, at least 1.
    static unsigned ProcessorCount() noexcept;

private:
    void Work();

    std::mutex Lock;
    std::condition_variable Ready;
    std::deque<std::function<void()>> Waiting;
    bool Stopping = false;
    std::vector<std::thread> Threads; // last: they start once the rest is set up
};

} // namespace tamrisk
