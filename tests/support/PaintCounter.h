#pragma once

#include <QEvent>
#include <QObject>

namespace tamrisk::test {

// Counts the paint events of the objects it filters: installed on a list's viewport, how often
// the list was drawn while it grew.
class PaintCounter : public QObject {
public:
    using QObject::QObject;
    int Count = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Paint)
            ++Count;
        return QObject::eventFilter(Watched, Event);
    }
};

} // namespace tamrisk::test
