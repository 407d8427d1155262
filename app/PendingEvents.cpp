/*
 * Limits how often Process flushes the views, while Qt's events run on each call.
 */
#include "app/PendingEvents.h"

#include <QCoreApplication>

#include <utility>

namespace tamrisk {

PendingEvents::PendingEvents(std::vector<BatchedView*> Batched) : Views(std::move(Batched)) {
    SinceLastBatch.start();
}

void PendingEvents::Process() {
    if (SinceLastBatch.elapsed() >= BatchIntervalMs)
        FlushAll();
    // Handlers run here can call FlushAll or Process again before this returns.
    QCoreApplication::processEvents();
}

void PendingEvents::FlushAll() {
    for (BatchedView* View : Views)
        View->Flush();
    SinceLastBatch.restart();
}

} // namespace tamrisk
