#pragma once

#include "rtl/ReportView.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QTableView>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPlainTextEdit;

namespace tamrisk {

// A report view that keeps appended lines back and hands them to its widget in one batch: a widget
// that relayouts and repaints per line makes a long listing crawl. Clear drops what is pending, so
// lines appended before a nested run cleared the view never appear.
class BatchedView : public ReportView {
public:
    // Hands every pending line to the widget.
    virtual void Flush() = 0;
};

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

// The site listing as a list model: the bytes of all lines in large chunks and a view of each, so
// a million lines cost their bytes and one view each instead of a string and an item object
// apiece. Nothing written moves again: growing never copies what is held, so the peak stays near
// what is held. Appended lines become rows at Flush. Lines are shown decoded as UTF-8.
class ListingModel final : public QAbstractListModel, public BatchedView {
    Q_OBJECT
public:
    explicit ListingModel(QObject* Parent = nullptr);

    // The height of every row, in pixels.
    static constexpr int RowHeight = 13;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

    void Clear() override;
    // Both throw "Unable to insert a line" when the list holds as many rows as a view can address.
    void Append(std::string_view Line, LineKind Kind) override;
    // The pieces go straight into the chunks: a listing appends a million of these.
    void AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) override;
    void Flush() override;

    // The bytes of one row, pending rows included.
    std::string_view Line(std::size_t Row) const;
    std::size_t LineCount() const { return Lines.size(); }

private:
    // Room for Size more bytes in the last chunk, starting a new one when they do not fit.
    char* Reserve(std::size_t Size);
    // Takes the Size bytes at At, the end of the last chunk, as the next line.
    void Commit(const char* At, std::size_t Size);
    void RefuseWhenFull() const;

    std::vector<std::unique_ptr<char[]>> Chunks;
    std::size_t ChunkUsed = 0;
    std::size_t ChunkCapacity = 0; // of the last chunk
    std::deque<std::string_view> Lines; // a deque grows without moving what it holds
    int Shown = 0; // rows the views know about; the rest are pending
};

// The site listing's list box: a table view that looks and works as a plain list of lines. One
// column as wide as the view, no headers, no grid, rows of ListingModel::RowHeight pixels, whole
// rows selected, Tab not moving within it, Home and End going to the first and last line. A table
// rather than a list view because a list view lays out every row again on each insertion, which
// makes a long listing quadratic; fixed-height table rows cost nothing to lay out. Emptied, it
// shows its first line again. Ctrl+C and the context menu's Copy copy every selected line.
class ListBoxView final : public QTableView {
    Q_OBJECT
public:
    explicit ListBoxView(QWidget* Parent = nullptr);

    void doItemsLayout() override;
    void reset() override;

    // Puts the selected lines on the clipboard, in list order, each ended by a line feed but the
    // last; nothing when none is selected.
    void CopySelection();

protected:
    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override;
    void rowsInserted(const QModelIndex& Parent, int First, int Last) override;
    void keyPressEvent(QKeyEvent* Event) override;
    // Copy and Select All, named and placed as in the context menu of a text box.
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    // Whether rows came or went since the last layout, and whether all that came since then lies
    // below the rows in sight: that layout then changes the scroll bar only, and the rows in sight
    // are not drawn again for it. Drawing them costs a sixth of a long listing's time.
    bool ChangedSinceLayout = false;
    bool AppendedOutOfSight = false;
};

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
