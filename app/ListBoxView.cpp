#include "app/ListBoxView.h"

#include "app/ListingModel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <utility>
#include <vector>

namespace tamrisk {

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

} // namespace tamrisk
