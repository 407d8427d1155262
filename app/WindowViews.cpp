#include "app/WindowViews.h"

#include "rtl/PrintedPath.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSize>
#include <QStyleHints>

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

void ListingModel::RefuseWhenFull() const {
    if (Lines.size() >= static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("Unable to insert a line");
}

void ListingModel::Commit(const char* At, std::size_t Size) {
    ChunkUsed += Size;
    Lines.emplace_back(At, Size);
}

void ListingModel::Append(std::string_view Line, LineKind) {
    RefuseWhenFull();
    char* const At = Reserve(Line.size());
    if (!Line.empty())
        std::memcpy(At, Line.data(), Line.size());
    Commit(At, Line.size());
}

void ListingModel::AppendPath(std::string_view Path, std::string_view Rest, LineKind Kind) {
    if (!PrintsAsIs(Path)) {
        // Rare: a name with a control byte or a backslash. Built whole, then appended.
        ReportView::AppendPath(Path, Rest, Kind);
        return;
    }
    RefuseWhenFull();
    const std::size_t Size = Path.size() + Rest.size();
    char* const At = Reserve(Size);
    if (!Path.empty())
        std::memcpy(At, Path.data(), Path.size());
    if (!Rest.empty())
        std::memcpy(At + Path.size(), Rest.data(), Rest.size());
    Commit(At, Size);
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
    // A hidden view lays out only once shown, so its scroll bars still hold the old range and
    // would keep their place over the new lines.
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

void ListBoxView::CopySelection() {
    if (model() == nullptr || selectionModel() == nullptr)
        return;
    // Whole rows in ranges: sorted and merged, each row is taken once, in list order, without
    // an index object per row of a huge selection.
    std::vector<std::pair<int, int>> Rows;
    for (const QItemSelectionRange& Range : selectionModel()->selection())
        if (Range.isValid() && !Range.parent().isValid())
            Rows.emplace_back(Range.top(), Range.bottom());
    if (Rows.empty())
        return;
    std::sort(Rows.begin(), Rows.end());
    QString Text;
    int Next = 0; // the first row not yet taken
    bool First = true;
    for (const auto& [Top, Bottom] : Rows) {
        for (int Row = std::max(Top, Next); Row <= Bottom; ++Row) {
            if (!First)
                Text += QLatin1Char('\n');
            First = false;
            Text += model()->data(model()->index(Row, 0)).toString();
        }
        Next = std::max(Next, Bottom + 1);
    }
    QGuiApplication::clipboard()->setText(Text);
}

void ListBoxView::keyPressEvent(QKeyEvent* Event) {
    // The view's own Copy takes the current line only.
    if (Event->matches(QKeySequence::Copy)) {
        CopySelection();
        Event->accept();
        return;
    }
    QTableView::keyPressEvent(Event);
}

namespace {

// A text box's context menu entry: Qt's own text for it, in the language loaded, and its keys.
QString MenuText(const char* Text, QKeySequence::StandardKey Keys) {
    QString Entry = QCoreApplication::translate("QWidgetTextControl", Text);
    const QString Shortcut = QKeySequence(Keys).toString(QKeySequence::NativeText);
    if (!Shortcut.isEmpty() && QGuiApplication::styleHints()->showShortcutsInContextMenus() &&
        !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus))
        Entry += QLatin1Char('\t') + Shortcut;
    return Entry;
}

} // namespace

void ListBoxView::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu Menu(this);
    QAction* Copy = Menu.addAction(MenuText("&Copy", QKeySequence::Copy));
    Copy->setObjectName(QStringLiteral("edit-copy"));
    Copy->setEnabled(selectionModel() != nullptr && selectionModel()->hasSelection());
    connect(Copy, &QAction::triggered, this, &ListBoxView::CopySelection);
    Menu.addSeparator();
    QAction* All = Menu.addAction(MenuText("Select All", QKeySequence::SelectAll));
    All->setObjectName(QStringLiteral("select-all"));
    All->setEnabled(model() != nullptr && model()->rowCount() > 0);
    connect(All, &QAction::triggered, this, &ListBoxView::selectAll);
    Menu.exec(Event->globalPos());
    Event->accept();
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
