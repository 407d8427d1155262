/*
 * Tests the classes that show output lines: ListingModel under ListBoxView for the listing,
 * MemoView over a QPlainTextEdit for the report, and PendingEvents, which flushes both in batches.
 * Lines go in as records and stay pending until Flush turns them into rows or paragraphs; Clear
 * drops pending lines too. Tests of geometry, keys, repaints and scrolling first show the view and
 * wait for its layout, which arrives through the event loop. The two PendingEvents tests work
 * against the real clock.
 */
#include "app/ListBoxView.h"
#include "app/ListingModel.h"
#include "app/MemoView.h"
#include "app/PendingEvents.h"
#include "tests/support/LineRecords.h"
#include "tests/support/PaintCounter.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QThread>

#include <string>
#include <vector>

using tamrisk::RecordType;
using tamrisk::test::PathLine;
using tamrisk::test::TextLine;

// Keeps no state between tests: the models and views are locals of the slots. Qt Test pairs a slot
// with its rows by name, so renaming one means renaming its _data slot too.
class ViewsTest : public QObject {
    Q_OBJECT

private:
    // Reads through data(), so it gets the decoded text a view would show; Line gives the raw
    // bytes instead.
    static QStringList Rows(const QAbstractItemModel& Model) {
        QStringList Result;
        for (int Row = 0; Row < Model.rowCount(); ++Row)
            Result << Model.data(Model.index(Row, 0)).toString();
        return Result;
    }

    // Appends Count lines, Prefix and the line's number, and flushes them.
    static void AppendLines(tamrisk::ListingModel& Model, int Count, const std::string& Prefix) {
        // Numbering starts at 0 on each call: a count of 3 with "e" gives e0, e1 and e2. A count
        // of 0 leaves just the flush.
        for (int Line = 0; Line < Count; ++Line)
            Model.Add(TextLine(Prefix + std::to_string(Line)));
        Model.Flush();
    }

    // Shows View over Model at 300 by 200 pixels, about 15 of its lines in sight; false when the
    // view was never exposed.
    static bool Show(tamrisk::ListBoxView& View, tamrisk::ListingModel& Model) {
        View.setModel(&Model);
        // The size decides which rows are in sight: 200 / 13 is a little over 15, less what the
        // frame takes. The repaint rows below need 5 lines to leave room and 50 to overflow.
        View.resize(300, 200);
        View.show();
        return QTest::qWaitForWindowExposed(&View);
    }

private Q_SLOTS:
    void ListingRowsAppearOnlyAtFlush() {
        tamrisk::ListingModel Model;
        Model.Add(TextLine("a/ - 1 байт"));
        Model.Add(TextLine("b", RecordType::Finding));
        // LineCount takes in pending lines at once, rowCount waits for the flush; hence 2 against
        // 0.
        QCOMPARE(Model.rowCount(), 0);
        QCOMPARE(Model.LineCount(), std::size_t{2});
        Model.Flush();
        QCOMPARE(Rows(Model), QStringList({QStringLiteral("a/ - 1 байт"), QStringLiteral("b")}));
        // A second flush has to add behind the rows already there, not replace them.
        Model.Add(TextLine("c"));
        Model.Flush();
        QCOMPARE(Rows(Model).last(), QStringLiteral("c"));
        QCOMPARE(Model.rowCount(), 3);
    }

    void ListingClearDropsPendingLines() {
        tamrisk::ListingModel Model;
        Model.Add(TextLine("shown"));
        Model.Flush();
        Model.Add(TextLine("pending"));
        // Both kinds of line are there at this point, one shown and one pending. If the pending
        // one survived, it would come up before "after" at the next flush.
        Model.Clear();
        QCOMPARE(Model.rowCount(), 0);
        Model.Add(TextLine("after"));
        Model.Flush();
        QCOMPARE(Rows(Model), QStringList({QStringLiteral("after")}));
    }

    // The string with the NUL is built with its length, 3, because a plain literal would end at
    // the NUL and hold just "a".
    void ListingKeepsEveryByteOfALine() {
        // Empty lines, a NUL and a line end inside a name are bytes of the line like any other.
        const std::vector<std::string> Lines = {"", std::string("a\0b", 3), "x\ny", "", "last"};
        tamrisk::ListingModel Model;
        for (const auto& Line : Lines)
            Model.Add(TextLine(Line));
        Model.Flush();
        QCOMPARE(Model.rowCount(), static_cast<int>(Lines.size()));
        for (std::size_t Row = 0; Row < Lines.size(); ++Row)
            QCOMPARE(std::string(Model.Line(Row)), Lines[Row]);
    }

    void ListingShowsNamesDecodedAsUtf8_data() {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Shown");
        QTest::newRow("cyrillic") << QByteArray("сайт/Файл.htm") << QStringLiteral("сайт/Файл.htm");
        // The literal is split because a hex escape swallows the hex digits behind it, and b is
        // one. The lone byte 0xff becomes U+FFFD while its neighbours stay.
        QTest::newRow("not utf-8") << QByteArray("a\xff"
                                                 "b")
                                   << QStringLiteral("a\uFFFDb");
    }
    void ListingShowsNamesDecodedAsUtf8() {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Shown);
        tamrisk::ListingModel Model;
        Model.Add(
            TextLine(std::string_view(Bytes.constData(), static_cast<std::size_t>(Bytes.size()))));
        Model.Flush();
        QCOMPARE(Model.data(Model.index(0, 0)).toString(), Shown);
    }

    void ListingRowsAre13PixelsHigh() {
        tamrisk::ListingModel Model;
        AppendLines(Model, 50, "entry ");
        tamrisk::ListBoxView View;
        QVERIFY(Show(View, Model));
        QCOMPARE(View.visualRect(Model.index(0, 0)).height(), 13);
        // The height alone would not show a gap or grid line between rows; the distance between
        // their tops does.
        QCOMPARE(View.visualRect(Model.index(1, 0)).top(),
                 View.visualRect(Model.index(0, 0)).top() + 13);
    }

    void ListBoxKeysMoveAsInAList_data() {
        QTest::addColumn<int>("Key");
        QTest::addColumn<int>("Modifiers");
        QTest::addColumn<int>("Current");
        QTest::addColumn<int>("Selected");
        // From the sixth of 50 lines, picked with a click.
        const int None = Qt::NoModifier;
        const int Shift = Qt::ShiftModifier;
        // Rows count from 0, so the sixth line is row 5. Shift+End then covers 5 to 49, which is
        // 45 rows, and Shift+Home covers 5 down to 0, which is 6.
        QTest::newRow("End") << int(Qt::Key_End) << None << 49 << 1;
        QTest::newRow("Home") << int(Qt::Key_Home) << None << 0 << 1;
        QTest::newRow("Shift+End") << int(Qt::Key_End) << Shift << 49 << 45;
        QTest::newRow("Shift+Home") << int(Qt::Key_Home) << Shift << 0 << 6;
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << Shift << 6 << 2;
        QTest::newRow("Up") << int(Qt::Key_Up) << None << 4 << 1;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << None << 5 << 1;
    }
    void ListBoxKeysMoveAsInAList() {
        QFETCH(int, Key);
        QFETCH(int, Modifiers);
        QFETCH(int, Current);
        QFETCH(int, Selected);
        tamrisk::ListingModel Model;
        AppendLines(Model, 50, "entry ");
        tamrisk::ListBoxView View;
        View.setSelectionMode(QAbstractItemView::ExtendedSelection);
        QVERIFY(Show(View, Model));
        // The click sets the current row and also the anchor from which the Shift keys extend the
        // selection.
        QTest::mouseClick(View.viewport(), Qt::LeftButton, Qt::NoModifier,
                          View.visualRect(Model.index(5, 0)).center());
        QCOMPARE(View.currentIndex().row(), 5);
        QTest::keyClick(&View, static_cast<Qt::Key>(Key), Qt::KeyboardModifiers(Modifiers));
        QCOMPARE(View.currentIndex().row(), Current);
        QCOMPARE(View.selectionModel()->selectedRows().size(), Selected);
    }

    void ListBoxDrawsAgainWhatComesIntoSight_data() {
        QTest::addColumn<int>("Before");
        QTest::addColumn<bool>("ClearFirst");
        QTest::addColumn<int>("Appended");
        QTest::addColumn<bool>("Drawn");
        // The list shows about 15 of its 13-pixel lines.
        QTest::newRow("appended below a full list") << 50 << false << 10 << false;
        // Five rows take 65 pixels, so the ten new ones fall into the visible part and have to be
        // painted.
        QTest::newRow("appended into a list with room") << 5 << false << 10 << true;
        QTest::newRow("appended to an empty list") << 0 << false << 10 << true;
        QTest::newRow("cleared and appended") << 50 << true << 10 << true;
        QTest::newRow("cleared") << 50 << true << 0 << true;
    }
    void ListBoxDrawsAgainWhatComesIntoSight() {
        QFETCH(int, Before);
        QFETCH(bool, ClearFirst);
        QFETCH(int, Appended);
        QFETCH(bool, Drawn);
        tamrisk::ListingModel Model;
        AppendLines(Model, Before, "entry ");
        tamrisk::ListBoxView View;
        QVERIFY(Show(View, Model));
        // Lets the paints of the first showing pass before the counter is installed; they would be
        // counted otherwise.
        QTest::qWait(20);
        tamrisk::test::PaintCounter Paints;
        View.viewport()->installEventFilter(&Paints);
        const int Range = View.verticalScrollBar()->maximum();
        if (ClearFirst) {
            // Lines appended out of sight, then the list cleared before it is laid out again.
            Model.Add(TextLine("out of sight"));
            Model.Flush();
            Model.Clear();
        }
        AppendLines(Model, Appended, "new ");
        if (Drawn) {
            QTRY_VERIFY(Paints.Count > 0);
        } else {
            // The scroll bar takes the new lines in; the lines in sight stay as drawn.
            QTRY_VERIFY(View.verticalScrollBar()->maximum() > Range);
            // The grown scroll range tells that the view has taken the rows in. The extra wait
            // gives a late paint time to arrive, since a count of 0 read too early would prove
            // nothing.
            QTest::qWait(20);
            QCOMPARE(Paints.Count, 0);
            View.scrollToBottom();
            // Unpainted does not mean lost: after scrolling down, the bottom row is 50 + 10 - 1 =
            // 59.
            QCOMPARE(View.rowAt(View.viewport()->height() - 1), Before + Appended - 1);
        }
    }

    // A path is printed with its control bytes and backslashes escaped, the rest of the line as it
    // stands; whatever the path holds, it stays one line in either view.
    void PathLinesStayOneLine_data() {
        QTest::addColumn<QByteArray>("Path");
        QTest::addColumn<QByteArray>("Rest");
        QTest::addColumn<QByteArray>("Shown");
        QTest::newRow("plain") << QByteArray("site/Файл.htm") << QByteArray(" - 5 байт")
                               << QByteArray("site/Файл.htm - 5 байт");
        QTest::newRow("line feed")
            << QByteArray("site/a\n::warning ::x.htm") << QByteArray(" - 1 байт")
            << QByteArray("site/a\\x0a::warning ::x.htm - 1 байт");
        QTest::newRow("CR, tab, DEL")
            << QByteArray("a\rb\tc\x7f") << QByteArray("/") << QByteArray("a\\x0db\\x09c\\x7f/");
        // Seven bytes: a, NUL, escape, [, 3, 1, m. The length is passed because the literal
        // contains a NUL.
        QTest::newRow("NUL and escape")
            << QByteArray("a\0\x1b[31m", 7) << QByteArray() << QByteArray("a\\x00\\x1b[31m");
        // Backslashes are doubled, so a name that really contains the characters \x0a cannot be
        // mistaken for one with an escaped line feed.
        QTest::newRow("backslash")
            << QByteArray("a\\x0a\\") << QByteArray() << QByteArray("a\\\\x0a\\\\");
        QTest::newRow("rest as it stands")
            << QByteArray("p\n") << QByteArray(" \\ \x01") << QByteArray("p\\x0a \\ \x01");
        QTest::newRow("empty path") << QByteArray() << QByteArray("x") << QByteArray("x");
        // Bytes above 127 do not count as control bytes, so they pass unchanged whether or not
        // they form valid UTF-8.
        QTest::newRow("bytes above 127")
            << QByteArray("\x80\xff") << QByteArray() << QByteArray("\x80\xff");
    }
    void PathLinesStayOneLine() {
        QFETCH(QByteArray, Path);
        QFETCH(QByteArray, Rest);
        QFETCH(QByteArray, Shown);
        // Takes pointer and size, so a NUL inside a path does not cut it short.
        const auto View = [](const QByteArray& Bytes) {
            return std::string_view(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
        };
        tamrisk::ListingModel Model;
        Model.Add(TextLine("before"));
        Model.Add(PathLine(View(Path), View(Rest), RecordType::Finding));
        Model.Add(TextLine("after"));
        Model.Flush();
        QCOMPARE(Model.rowCount(), 3);
        QCOMPARE(QByteArray::fromStdString(std::string(Model.Line(1))), Shown);
        QCOMPARE(Model.Line(2), std::string_view("after"));
        QPlainTextEdit Edit;
        tamrisk::MemoView Memo(Edit);
        Memo.Add(TextLine("before"));
        Memo.Add(PathLine(View(Path), View(Rest), RecordType::Finding));
        Memo.Flush();
        // An unescaped line feed in the path would give the text edit a third block.
        QCOMPARE(Edit.blockCount(), 2);
        QCOMPARE(Edit.document()->lastBlock().text(), QString::fromUtf8(Shown));
    }

    void ListingPathLinesShareTheChunks() {
        // Lines past a chunk's end, plain and escaped, each kept whole and in order.
        tamrisk::ListingModel Model;
        const std::string Folder(1000, 'd');
        std::vector<std::string> Expected;
        for (int Line = 0; Line < 3000; ++Line) {
            const std::string Name =
                Line % 7 == 0 ? "n\n" + std::to_string(Line) : "n" + std::to_string(Line);
            Model.Add(PathLine(Folder + "/" + Name, " - 1 байт"));
            // The line feed stands at Folder.size() + 2: the folder takes 0 to 999, the slash 1000
            // and the n 1001, which leaves 1002.
            std::string Printed = Folder + "/" + Name;
            if (Line % 7 == 0)
                Printed.replace(Folder.size() + 2, 1, "\\x0a");
            Expected.push_back(Printed + " - 1 байт");
        }
        Model.Flush();
        QCOMPARE(Model.LineCount(), Expected.size());
        for (std::size_t Row = 0; Row < Expected.size(); ++Row)
            QCOMPARE(std::string(Model.Line(Row)), Expected[Row]);
    }

    // The lines selected, in list order, one a line, however the selection was made.
    void ListBoxCopiesTheSelectedLines_data() {
        QTest::addColumn<QList<int>>("Picks"); // pairs of first and last row, in the order picked
        QTest::addColumn<QString>("Copied");
        QTest::newRow("one") << QList<int>({3, 3}) << "e3";
        QTest::newRow("a run") << QList<int>({2, 4}) << "e2\ne3\ne4";
        QTest::newRow("picked backwards") << QList<int>({7, 7, 1, 1, 4, 5}) << "e1\ne4\ne5\ne7";
        // Rows 3 and 4 are in both runs and still have to be copied once.
        QTest::newRow("overlapping runs") << QList<int>({3, 6, 1, 4}) << "e1\ne2\ne3\ne4\ne5\ne6";
        QTest::newRow("first and last") << QList<int>({9, 9, 0, 0}) << "e0\ne9";
        // Rows 10 and 11 are the empty lines added below, so the copy is two line ends followed by
        // e12.
        QTest::newRow("empty lines kept") << QList<int>({10, 12}) << "\n\ne12";
    }
    void ListBoxCopiesTheSelectedLines() {
        QFETCH(QList<int>, Picks);
        QFETCH(QString, Copied);
        tamrisk::ListingModel Model;
        AppendLines(Model, 10, "e");
        Model.Add(TextLine(""));
        Model.Add(TextLine(""));
        Model.Add(TextLine("e12"));
        Model.Flush();
        tamrisk::ListBoxView View;
        View.setSelectionMode(QAbstractItemView::ExtendedSelection);
        View.setModel(&Model);
        // Select adds to what is selected already, so the pairs build up one selection; a clearing
        // flag would leave just the last pair.
        for (qsizetype Pick = 0; Pick + 1 < Picks.size(); Pick += 2)
            View.selectionModel()->select(
                QItemSelection(Model.index(Picks[Pick]), Model.index(Picks[Pick + 1])),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // A known text goes in first, so a copy that did nothing cannot pass on what an earlier
        // row left in the clipboard.
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        View.CopySelection();
        QCOMPARE(QApplication::clipboard()->text(), Copied);
        // With nothing selected the clipboard keeps what it held.
        View.clearSelection();
        View.CopySelection();
        QCOMPARE(QApplication::clipboard()->text(), Copied);
    }

    // Emptied while hidden after being scrolled to its end, the list shows its first line again.
    void ListBoxShowsItsFirstLineAfterAClear() {
        tamrisk::ListingModel Model;
        AppendLines(Model, 100, "old ");
        tamrisk::ListBoxView View;
        QVERIFY(Show(View, Model));
        View.scrollToBottom();
        QVERIFY(View.verticalScrollBar()->value() > 0);
        View.hide();
        Model.Clear();
        AppendLines(Model, 100, "new ");
        View.show();
        QVERIFY(QTest::qWaitForWindowExposed(&View));
        // Until the rows are laid out the range may be 0, and a position of 0 would then say
        // nothing about the old one being dropped.
        QTRY_VERIFY(View.verticalScrollBar()->maximum() > 0);
        QCOMPARE(View.verticalScrollBar()->value(), 0);
        QCOMPARE(View.rowAt(0), 0);
    }

    void MemoLinesAppearAsParagraphsAtFlush() {
        QPlainTextEdit Edit;
        tamrisk::MemoView Memo(Edit);
        Memo.Add(TextLine("site/index.htm - 10байт"));
        Memo.Add(TextLine(""));
        Memo.Add(TextLine("Используется тэг <frame>", RecordType::Finding));
        QVERIFY(Edit.toPlainText().isEmpty());
        Memo.Flush();
        QCOMPARE(Edit.blockCount(), 3);
        QCOMPARE(Edit.toPlainText(),
                 QStringLiteral("site/index.htm - 10байт\n\nИспользуется тэг <frame>"));
        // The next batch has to open a paragraph of its own and not run on in the last one.
        Memo.Add(TextLine("next"));
        Memo.Flush();
        QCOMPARE(Edit.document()->lastBlock().text(), QStringLiteral("next"));
        QCOMPARE(Edit.blockCount(), 4);
    }

    void MemoClearDropsPendingLines() {
        QPlainTextEdit Edit;
        tamrisk::MemoView Memo(Edit);
        Memo.Add(TextLine("shown"));
        Memo.Flush();
        Memo.Add(TextLine("pending"));
        Memo.Clear();
        Memo.Flush();
        QVERIFY(Edit.toPlainText().isEmpty());
        Memo.Add(TextLine("")); // one empty line is still a line
        Memo.Flush();
        // An empty text edit has one block already. The first line goes into it, so the count
        // stays 1.
        QCOMPARE(Edit.blockCount(), 1);
        Memo.MakeReadOnly();
        QVERIFY(Edit.isReadOnly());
    }

    void PendingEventsFlushesEveryViewWhenABatchIsDue() {
        QPlainTextEdit Edit;
        tamrisk::MemoView Memo(Edit);
        tamrisk::ListingModel Model;
        tamrisk::PendingEvents Events({&Memo, &Model});
        Memo.Add(TextLine("report"));
        Model.Add(TextLine("listing"));
        // Sleeps just past the interval, so the batch is due when Process is called and both views
        // get their lines.
        QThread::msleep(tamrisk::PendingEvents::BatchIntervalMs + 5);
        Events.Process();
        QCOMPARE(Edit.toPlainText(), QStringLiteral("report"));
        QCOMPARE(Model.rowCount(), 1);
        Model.Add(TextLine("end"));
        // FlushAll does not wait for the interval: the line added just before is a row at once.
        Events.FlushAll();
        QCOMPARE(Model.rowCount(), 2);
    }

    void PendingEventsKeepsLinesBackUntilABatchIsDue() {
        QPlainTextEdit Edit;
        tamrisk::MemoView Memo(Edit);
        tamrisk::ListingModel Model;
        tamrisk::PendingEvents Events({&Memo, &Model});
        // Only a call that surely came before the batch was due tells: the clock starts before the
        // batch does, so under the interval on it is under the interval on the batch's.
        bool Told = false;
        // A busy machine can take longer than the interval between the flush and the check. Such a
        // try tells nothing and is repeated, up to 20 times.
        for (int Try = 0; Try < 20 && !Told; ++Try) {
            Memo.Clear();
            Model.Clear();
            QElapsedTimer Clock;
            Clock.start();
            Events.FlushAll();
            Memo.Add(TextLine("report"));
            Model.Add(TextLine("listing"));
            bool Handled = false;
            // The queued call stands for an event waiting in the loop. Process has to run it even
            // when it flushes no lines.
            QMetaObject::invokeMethod(
                &Edit, [&Handled] { Handled = true; }, Qt::QueuedConnection);
            Events.Process();
            if (Clock.elapsed() >= tamrisk::PendingEvents::BatchIntervalMs)
                continue;
            Told = true;
            QVERIFY(Handled); // what waits is handled all the same
            QVERIFY(Edit.toPlainText().isEmpty());
            QCOMPARE(Model.rowCount(), 0);
            // The line is held back, not lost: it is counted but is no row yet.
            QCOMPARE(Model.LineCount(), std::size_t{1});
        }
        // Fails the test when no try was quick enough; without it such a run would pass with
        // nothing checked.
        QVERIFY(Told);
    }
};

QTEST_MAIN(ViewsTest)
#include "ViewsTest.moc"
