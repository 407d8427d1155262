#include "app/WindowViews.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QThread>

#include <string>
#include <vector>

using tamrisk::LineKind;

// Counts the paint events an object gets.
class PaintCounter : public QObject {
public:
    int Count = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Paint)
            ++Count;
        return QObject::eventFilter(Watched, Event);
    }
};

class ViewsTest : public QObject {
    Q_OBJECT

private:
    static QStringList Rows(const QAbstractItemModel& Model) {
        QStringList Result;
        for (int Row = 0; Row < Model.rowCount(); ++Row)
            Result << Model.data(Model.index(Row, 0)).toString();
        return Result;
    }

private Q_SLOTS:
    void ListingRowsAppearOnlyAtFlush() {
        tamrisk::ListingModel Model;
        Model.Append("a/ - 1 байт", LineKind::Plain);
        Model.Append("b", LineKind::Finding);
        QCOMPARE(Model.rowCount(), 0);
        QCOMPARE(Model.LineCount(), std::size_t{2});
        Model.Flush();
        QCOMPARE(Rows(Model), QStringList({QStringLiteral("a/ - 1 байт"), QStringLiteral("b")}));
        Model.Append("c", LineKind::Plain);
        Model.Flush();
        QCOMPARE(Rows(Model).last(), QStringLiteral("c"));
        QCOMPARE(Model.rowCount(), 3);
    }

    void ListingClearDropsPendingLines() {
        tamrisk::ListingModel Model;
        Model.Append("shown", LineKind::Plain);
        Model.Flush();
        Model.Append("pending", LineKind::Plain);
        Model.Clear();
        QCOMPARE(Model.rowCount(), 0);
        Model.Append("after", LineKind::Plain);
        Model.Flush();
        QCOMPARE(Rows(Model), QStringList({QStringLiteral("after")}));
    }

    void ListingKeepsEveryByteOfALine() {
        // Empty lines, a NUL and a line end inside a name are bytes of the line like any other.
        const std::vector<std::string> Lines = {"", std::string("a\0b", 3), "x\ny", "", "last"};
        tamrisk::ListingModel Model;
        for (const auto& Line : Lines)
            Model.Append(Line, LineKind::Plain);
        Model.Flush();
        QCOMPARE(Model.rowCount(), static_cast<int>(Lines.size()));
        for (std::size_t Row = 0; Row < Lines.size(); ++Row)
            QCOMPARE(std::string(Model.Line(Row)), Lines[Row]);
    }

    void ListingShowsNamesDecodedAsUtf8_data() {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Shown");
        QTest::newRow("cyrillic") << QByteArray("сайт/Файл.htm") << QStringLiteral("сайт/Файл.htm");
        QTest::newRow("not utf-8") << QByteArray("a\xff" "b") << QStringLiteral("a\uFFFDb");
    }
    void ListingShowsNamesDecodedAsUtf8() {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Shown);
        tamrisk::ListingModel Model;
        Model.Append(std::string_view(Bytes.constData(), static_cast<std::size_t>(Bytes.size())),
                     LineKind::Plain);
        Model.Flush();
        QCOMPARE(Model.data(Model.index(0, 0)).toString(), Shown);
    }

    void ListingRowsAre13PixelsHigh() {
        tamrisk::ListingModel Model;
        for (int Line = 0; Line < 50; ++Line)
            Model.Append("entry " + std::to_string(Line), LineKind::Plain);
        Model.Flush();
        tamrisk::ListBoxView View;
        View.setModel(&Model);
        View.resize(300, 200);
        View.show();
        QVERIFY(QTest::qWaitForWindowExposed(&View));
        QCOMPARE(View.visualRect(Model.index(0, 0)).height(), 13);
        QCOMPARE(View.visualRect(Model.index(1, 0)).top(), View.visualRect(Model.index(0, 0)).top() + 13);
    }

    void ListBoxKeysMoveAsInAList_data() {
        QTest::addColumn<int>("Key");
        QTest::addColumn<int>("Modifiers");
        QTest::addColumn<int>("Current");
        QTest::addColumn<int>("Selected");
        // From the sixth of 50 lines, picked with a click.
        const int None = Qt::NoModifier;
        const int Shift = Qt::ShiftModifier;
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
        for (int Line = 0; Line < 50; ++Line)
            Model.Append("entry " + std::to_string(Line), LineKind::Plain);
        Model.Flush();
        tamrisk::ListBoxView View;
        View.setSelectionMode(QAbstractItemView::ExtendedSelection);
        View.setModel(&Model);
        View.resize(300, 200);
        View.show();
        QVERIFY(QTest::qWaitForWindowExposed(&View));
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
        for (int Line = 0; Line < Before; ++Line)
            Model.Append("entry " + std::to_string(Line), LineKind::Plain);
        Model.Flush();
        tamrisk::ListBoxView View;
        View.setModel(&Model);
        View.resize(300, 200);
        View.show();
        QVERIFY(QTest::qWaitForWindowExposed(&View));
        QTest::qWait(20);
        PaintCounter Paints;
        View.viewport()->installEventFilter(&Paints);
        const int Range = View.verticalScrollBar()->maximum();
        if (ClearFirst) {
            // Lines appended out of sight, then the list cleared before it is laid out again.
            Model.Append("out of sight", LineKind::Plain);
            Model.Flush();
            Model.Clear();
        }
        for (int Line = 0; Line < Appended; ++Line)
            Model.Append("new " + std::to_string(Line), LineKind::Plain);
        Model.Flush();
        if (Drawn) {
            QTRY_VERIFY(Paints.Count > 0);
        } else {
            // The scroll bar takes the new lines in; the lines in sight stay as drawn.
            QTRY_VERIFY(View.verticalScrollBar()->maximum() > Range);
            QTest::qWait(20);
            QCOMPARE(Paints.Count, 0);
            View.scrollToBottom();
            QCOMPARE(View.rowAt(View.viewport()->height() - 1), Before + Appended - 1);
        }
    }

    void MemoLinesAppearAsParagraphsAtFlush() {
        QPlainTextEdit Edit;
        tamrisk::MemoView Memo(Edit);
        Memo.Append("site/index.htm - 10байт", LineKind::Plain);
        Memo.Append("", LineKind::Plain);
        Memo.Append("Используется тэг <frame>", LineKind::Finding);
        QVERIFY(Edit.toPlainText().isEmpty());
        Memo.Flush();
        QCOMPARE(Edit.blockCount(), 3);
        QCOMPARE(Edit.toPlainText(),
                 QStringLiteral("site/index.htm - 10байт\n\nИспользуется тэг <frame>"));
        Memo.Append("next", LineKind::Plain);
        Memo.Flush();
        QCOMPARE(Edit.document()->lastBlock().text(), QStringLiteral("next"));
        QCOMPARE(Edit.blockCount(), 4);
    }

    void MemoClearDropsPendingLines() {
        QPlainTextEdit Edit;
        tamrisk::MemoView Memo(Edit);
        Memo.Append("shown", LineKind::Plain);
        Memo.Flush();
        Memo.Append("pending", LineKind::Plain);
        Memo.Clear();
        Memo.Flush();
        QVERIFY(Edit.toPlainText().isEmpty());
        Memo.Append("", LineKind::Plain); // one empty line is still a line
        Memo.Flush();
        QCOMPARE(Edit.blockCount(), 1);
        Memo.MakeReadOnly();
        QVERIFY(Edit.isReadOnly());
    }

    void PendingEventsFlushesEveryViewWhenABatchIsDue() {
        QPlainTextEdit Edit;
        tamrisk::MemoView Memo(Edit);
        tamrisk::ListingModel Model;
        tamrisk::PendingEvents Events({&Memo, &Model});
        Memo.Append("report", LineKind::Plain);
        Model.Append("listing", LineKind::Plain);
        QThread::msleep(tamrisk::PendingEvents::BatchIntervalMs + 5);
        Events.Process();
        QCOMPARE(Edit.toPlainText(), QStringLiteral("report"));
        QCOMPARE(Model.rowCount(), 1);
        Model.Append("end", LineKind::Plain);
        Events.FlushAll();
        QCOMPARE(Model.rowCount(), 2);
    }
};

QTEST_MAIN(ViewsTest)
#include "ViewsTest.moc"
