#include "app/MemoView.h"

#include "rtl/PrintedPath.h"

#include <QPlainTextEdit>
#include <QString>

namespace tamrisk {

MemoView::MemoView(QPlainTextEdit& Memo) : Edit(Memo) {}

void MemoView::Clear() {
    Pending.clear();
    HasPending = false;
    Edit.clear();
}

void MemoView::StartLine() {
    if (HasPending)
        Pending.push_back('\n');
    HasPending = true;
}

void MemoView::Append(std::string_view Line, LineKind) {
    StartLine();
    Pending.append(Line);
}

void MemoView::AppendPath(std::string_view Path, std::string_view Rest, LineKind) {
    StartLine();
    AppendPrintedPath(Pending, Path);
    Pending.append(Rest);
}

void MemoView::MakeReadOnly() {
    Edit.setReadOnly(true);
}

void MemoView::Flush() {
    if (!HasPending)
        return;
    // One insertion for the whole batch: each "\n" starts a paragraph of its own.
    Edit.appendPlainText(QString::fromUtf8(Pending.data(), static_cast<qsizetype>(Pending.size())));
    Pending.clear();
    HasPending = false;
}

} // namespace tamrisk
