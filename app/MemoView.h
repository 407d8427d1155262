#pragma once

#include "app/BatchedView.h"

#include <string>

class QPlainTextEdit;

namespace tamrisk {

// The analysis report in a QPlainTextEdit. The edit box is owned by its window.
class MemoView final : public BatchedView {
public:
    explicit MemoView(QPlainTextEdit& Memo);

    void Clear() override;
    void Add(const Record& Line) override;
    void MakeReadOnly() override;
    void Flush() override;

private:
    QPlainTextEdit& Edit;
    std::string Pending; // lines joined by "\n"
    bool HasPending = false;
};

} // namespace tamrisk
