#pragma once

#include <QTableView>

namespace tamrisk {

// The site listing's list box: a table view that looks and works as a plain list of lines. One
// column as wide as the view, no headers, no grid, rows of ListingModel::RowHeight pixels, whole
// rows selected, Tab not moving within it, Home and End going to the first and last line. A table
// rather than a list view because a list view lays out every row again on each insertion, which
// makes a long listing quadratic; fixed-height table rows cost nothing to lay out. Emptied, it
// shows its first line again. Ctrl+C and the context menu's Copy copy every selected line.
//
// The overrides lean on how Qt's views behave inside, checked against Qt 6.4.2 (Debian 12). A case
// of the views' or the window's tests holds each, for a newer Qt:
// - Rows that come or go reach the view as a change of its row header's count, which asks for one
//   delayed doItemsLayout. QAbstractItemView's lays out (updateGeometries) and redraws the whole
//   viewport; QTableView's also turns on again the row header's updates that it turned off when
//   rows went. rowsInserted runs for each insertion before that delayed layout.
// - A hidden view's delayed layout waits until it is shown, and reset() leaves the scroll bars'
//   values as they were.
// - QTableView::moveCursor keeps MoveHome and MoveEnd in the current row unless Ctrl is held.
// - QAbstractItemView::keyPressEvent answers Copy with the current index's text alone.
// - The text box's context menu takes its entries' texts from the "QWidgetTextControl" context of
//   Qt's catalogue.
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

} // namespace tamrisk
