#include "app/MemoView.h"

#include "rtl/RecordLine.h"

#include <QPlainTextEdit>
#include <QString>

namespace tamrisk {

MemoView::MemoView(QPlainTextEdit& Memo) : Edit(Memo) {}

void MemoView::Clear() {
    Pending.clear();
    HasPending = false;
    Edit.clear();
}

void MemoView::Add(const Record& Line) {
    if (HasPending)
        Pending.push_back('\n');
    HasPending = true;
    PutRecordLine(Line, [this](std::string_view Piece) { Pending.append(Piece); });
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
