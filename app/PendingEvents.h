#pragma once

#include "app/BatchedView.h"

#include <QElapsedTimer>

#include <vector>

namespace tamrisk {

// The window's side of the listing's "process pending events": flushes the views when a batch is
// due, then lets Qt handle what is waiting.
class PendingEvents {
public:
    // How long after the end of one batch the next is handed over, about one frame.
    static constexpr qint64 BatchIntervalMs = 16;

    explicit PendingEvents(std::vector<BatchedView*> Batched);

    // Flushes the views when BatchIntervalMs have passed since the last batch ended, then runs
    // QCoreApplication::processEvents().
    void Process();

    // Flushes the views now: a command has ended.
    void FlushAll();

private:
    std::vector<BatchedView*> Views;
    QElapsedTimer SinceLastBatch;
};

} // namespace tamrisk
