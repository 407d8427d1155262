#pragma once

#include "rtl/ReportView.h"

namespace tamrisk {

// A report view that keeps appended lines back and hands them to its widget in one batch: a widget
// that relayouts and repaints per line makes a long listing crawl. Clear drops what is pending, so
// lines appended before a nested run cleared the view never appear.
class BatchedView : public ReportView {
public:
    // Hands every pending line to the widget.
    virtual void Flush() = 0;
};

} // namespace tamrisk
