#pragma once

#include "app/BatchedView.h"

#include <string>
#include <string_view>

class QPlainTextEdit;

namespace tamrisk {

// The analysis report in a QPlainTextEdit. The edit box is owned by its window.
class MemoView final : public BatchedView {
public:
    explicit MemoView(QPlainTextEdit& Memo);

    void Clear() override;
    void Append(std::string_view Line, LineKind Kind) override;
    void AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) override;
    void MakeReadOnly() override;
    void Flush() override;

private:
    // Starts the next pending line.
    void StartLine();

    QPlainTextEdit& Edit;
    std::string Pending; // lines joined by "\n"
    bool HasPending = false;
};

} // namespace tamrisk
