#include "app/WindowViews.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSize>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tamrisk {

namespace {

QString FromBytes(std::string_view Bytes) {
    return QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

} // namespace

MemoView::MemoView(QPlainTextEdit& Memo) : Edit(Memo) {}

void MemoView::Clear() {
    Pending.clear();
    HasPending = false;
    Edit.clear();
}

void MemoView::Append(std::string_view Line, LineKind) {
    if (HasPending)
        Pending.push_back('\n');
    Pending.append(Line);
    HasPending = true;
}

void MemoView::MakeReadOnly() {
    Edit.setReadOnly(true);
}

void MemoView::Flush() {
    if (!HasPending)
        return;
    // One insertion for the whole batch: each "\n" starts a paragraph of its own.
    Edit.appendPlainText(FromBytes(Pending));
    Pending.clear();
    HasPending = false;
}

ListingModel::ListingModel(QObject* Parent) : QAbstractListModel(Parent) {}

int ListingModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : Shown;
}

QVariant ListingModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() < 0 || Index.row() >= Shown)
        return {};
    switch (Role) {
    case Qt::DisplayRole:
        return FromBytes(Line(static_cast<std::size_t>(Index.row())));
    case Qt::SizeHintRole:
        // No width of its own: the list shows no horizontal scroll bar, as a plain list box does not.
        return QSize(0, RowHeight);
    default:
        return {};
    }
}

void ListingModel::Clear() {
    beginResetModel();
    Lines.clear();
    Chunks.clear();
    ChunkUsed = ChunkCapacity = 0;
    Shown = 0;
    endResetModel();
}

char* ListingModel::Reserve(std::size_t Size) {
    constexpr std::size_t ChunkSize = std::size_t{1} << 20;
    if (Chunks.empty() || ChunkCapacity - ChunkUsed < Size) {
        ChunkCapacity = std::max(ChunkSize, Size); // a longer line gets a chunk of its own
        Chunks.push_back(std::make_unique_for_overwrite<char[]>(ChunkCapacity));
        ChunkUsed = 0;
    }
    return Chunks.back().get() + ChunkUsed;
}

void ListingModel::Append(std::string_view Line, LineKind) {
    if (Lines.size() >= static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("Unable to insert a line");
    char* const At = Reserve(Line.size());
    if (!Line.empty())
        std::memcpy(At, Line.data(), Line.size());
    ChunkUsed += Line.size();
    Lines.emplace_back(At, Line.size());
}

void ListingModel::Flush() {
    const auto Count = static_cast<int>(Lines.size());
    if (Count == Shown)
        return;
    beginInsertRows(QModelIndex(), Shown, Count - 1);
    Shown = Count;
    endInsertRows();
}

std::string_view ListingModel::Line(std::size_t Row) const {
    return Lines[Row];
}

ListBoxView::ListBoxView(QWidget* Parent) : QTableView(Parent) {
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    QHeaderView& Rows = *verticalHeader();
    Rows.hide();
    // Fixed: no row is ever measured, whatever its text. The minimum first, or the style's would
    // hold the rows higher.
    Rows.setSectionResizeMode(QHeaderView::Fixed);
    Rows.setMinimumSectionSize(ListingModel::RowHeight);
    Rows.setDefaultSectionSize(ListingModel::RowHeight);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

QModelIndex ListBoxView::moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) {
    // A table's Home and End go along the row, and there is only one column.
    if (Action == MoveHome || Action == MoveEnd)
        Modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(Action, Modifiers);
}

void ListBoxView::rowsInserted(const QModelIndex& Parent, int First, int Last) {
    // The row at the bottom edge, when the rows reach it: what comes after it is out of sight.
    const int LastInSight = rowAt(viewport()->height() - 1);
    const bool OutOfSight = !Parent.isValid() && LastInSight >= 0 && LastInSight < First;
    AppendedOutOfSight = (!ChangedSinceLayout || AppendedOutOfSight) && OutOfSight;
    ChangedSinceLayout = true;
    QTableView::rowsInserted(Parent, First, Last);
}

void ListBoxView::reset() {
    // Laid out in full: besides drawing, a table's layout turns its row header's updates back on
    // after rows went.
    ChangedSinceLayout = true;
    AppendedOutOfSight = false;
    QTableView::reset();
}

void ListBoxView::doItemsLayout() {
    const bool SightUnchanged = ChangedSinceLayout && AppendedOutOfSight;
    ChangedSinceLayout = false;
    AppendedOutOfSight = false;
    if (SightUnchanged)
        updateGeometries();
    else
        QTableView::doItemsLayout();
}

PendingEvents::PendingEvents(std::vector<BatchedView*> Batched) : Views(std::move(Batched)) {
    SinceLastBatch.start();
}

void PendingEvents::Process() {
    if (SinceLastBatch.elapsed() >= BatchIntervalMs)
        FlushAll();
    QCoreApplication::processEvents();
}

void PendingEvents::FlushAll() {
    for (BatchedView* View : Views)
        View->Flush();
    SinceLastBatch.restart();
}

} // namespace tamrisk
