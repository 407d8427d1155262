/*
 * Drives the main and About windows inside the test process, through the global pointers Form1 and
 * Form2 that tamrisk::Program publishes. For each test, init makes a fresh current folder, starts
 * a Program and installs a scripted folder chooser and a counter in place of ending the program.
 * Tests write filetest.txt, set the directory, press the controls and compare report and listing
 * with expected lines. Dialogs and the listing handle events before they return to their caller,
 * so timers armed beforehand act from inside them.
 */
#include "app/ErrorDisplay.h"
#include "app/FolderPicker.h"
#include "app/Program.h"
#include "listing/ListAllFiles.h"
#include "rtl/RecordLine.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Answers the folder chooser from a script and notes what the window looked like meanwhile.
class ScriptedPicker final : public tamrisk::FolderPicker {
public:
    // Notes the call and its owner, runs WhileOpen as if a dialog were on screen, and takes the
    // answer last. With no answers left it cancels, so an unplanned call shows up in Calls instead
    // of blocking the test.
    std::optional<QString> Pick(QWidget& Owner) override {
        ++Calls;
        OwnerSeen = &Owner;
        if (WhileOpen)
            WhileOpen();
        if (Answers.isEmpty())
            return std::nullopt;
        // Each answer is used up once taken. Null means Cancel here, while an empty but non-null
        // string would still count as an answer.
        const QString Answer = Answers.takeFirst();
        if (Answer.isNull())
            return std::nullopt;
        return Answer;
    }

    // The answers in turn; a null string cancels.
    QStringList Answers;
    std::function<void()> WhileOpen;
    int Calls = 0;
    // Kept for comparison with Form1; the picker does not own it.
    QWidget* OwnerSeen = nullptr;
};

// Keeps printed lines in memory, so ListAllFiles can run without a window and give the listing
// that the window's own is compared with.
class LineRecorder final : public tamrisk::ReportView {
public:
    void Clear() override { Lines.clear(); }
    void Add(const tamrisk::Record& Line) override {
        tamrisk::ShowRecordLine(Line, [this](std::string_view Shown) {
            Lines << QString::fromUtf8(Shown.data(), static_cast<qsizetype>(Shown.size()));
        });
    }
    QStringList Lines;
};

// What a box that was answered showed.
struct SeenBox {
    QString Title;
    QString Text;
    QString OkText;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    Qt::TextFormat Format = Qt::AutoText;
    Qt::WindowModality Modality = Qt::NonModal;
    bool MainWindowEnabledMeanwhile = true;
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private:
    // Removes the folder and its contents when reset. It is also the process's current folder
    // during a test, so cleanup moves out of it first.
    std::unique_ptr<QTemporaryDir> Work;
    QString SavedFolder;
    std::unique_ptr<tamrisk::Program> Session;
    // Points to the picker that Form1 owns after init. It must not be used once another picker has
    // been set or Session has been reset.
    ScriptedPicker* Picker = nullptr;
    // Raised by the callback init installs, so a test can press Exit, count the requests and go
    // on.
    int EndCalls = 0;

    // Finds a child by type and object name. A missing one ends the process, so callers need no
    // null check. Both windows have a Button1 and a Label1, so the right window has to be passed.
    template <class T> static T* Control(QObject* Window, const char* Name) {
        T* Found = Window->findChild<T*>(QString::fromLatin1(Name));
        if (Found == nullptr)
            qFatal("no control %s", Name);
        return Found;
    }
    static QLineEdit* Edit1() { return Control<QLineEdit>(Form1, "Edit1"); }
    static QPushButton* Button(const char* Name) { return Control<QPushButton>(Form1, Name); }
    static QPlainTextEdit* Memo() { return Control<QPlainTextEdit>(Form1, "memo1"); }
    static QTableView* ListBox() { return Control<QTableView>(Form1, "ListBox1"); }
    static QAction* Item(const char* Name) { return Control<QAction>(Form1, Name); }

    // Reads the model behind the view, so rows scrolled out of sight or on the hidden page are
    // included. Lines that are still pending are not.
    static QStringList ListingRows() {
        QStringList Rows;
        const QAbstractItemModel* Model = ListBox()->model();
        for (int Row = 0; Row < Model->rowCount(); ++Row)
            Rows << Model->data(Model->index(Row, 0)).toString();
        return Rows;
    }
    static QStringList ReportLines() {
        const QString Text = Memo()->toPlainText();
        // Splitting an empty string would give one empty line, so an empty report is turned into
        // an empty list first.
        return Text.isEmpty() ? QStringList() : Text.split(QLatin1Char('\n'));
    }

    // Replaces a file that is there already, so a test can change the check list between two runs.
    // Returns the full path.
    QString Write(const QString& Relative, const QByteArray& Bytes) const {
        const QString Path = Work->filePath(Relative);
        QDir().mkpath(QFileInfo(Path).path());
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size())
            qFatal("cannot write %s", qPrintable(Path));
        return Path;
    }
    // A site folder of Folders folders with Files files each, and an index.htm of Page's bytes.
    QString MakeSite(const QString& Name, int Folders, int Files, const QByteArray& Page) const {
        for (int Folder = 0; Folder < Folders; ++Folder)
            for (int File = 0; File < Files; ++File)
                Write(QStringLiteral("%1/d%2/f%3.htm").arg(Name).arg(Folder).arg(File), "x");
        Write(Name + QStringLiteral("/index.htm"), Page);
        // Ends in a slash, so a test gets the path the report prints by adding the file's name.
        return Work->filePath(Name) + QLatin1Char('/');
    }
    // Lists the same folder directly, with a callback that does nothing. Tests compare with this
    // and not with lines written out by hand, so they do not depend on the order in which entries
    // are read.
    static QStringList ReferenceListing(const QString& Site) {
        LineRecorder Recorder;
        tamrisk::ListAllFiles(Site.toStdString(), Recorder, [] {});
        return Recorder.Lines;
    }

    // Runs Action from the N-th round of timer events, which during a listing falls between its
    // entries: the listing handles pending events before each one.
    void AtEventRound(int Round, std::function<void()> Action) {
        // An interval of 0 makes the timer fire whenever the event loop comes round, which is what
        // is counted as a round.
        auto* Timer = new QTimer(this);
        Timer->setInterval(0);
        // The lambda lives on in the connection after this function has returned, so the counter
        // is shared with it and not a local.
        auto Count = std::make_shared<int>(0);
        connect(Timer, &QTimer::timeout, this, [Timer, Count, Round, Action] {
            if (++*Count < Round)
                return;
            // Stopped before Action runs: Action may handle events itself, and a timer still going
            // would fire in there and start it a second time.
            Timer->stop();
            Timer->deleteLater();
            Action();
        });
        Timer->start();
    }

    // Answers the next message box with OK, from inside the loop that runs it.
    void AnswerMessageBox(SeenBox& Seen) {
        // Has to be called before the step that opens the box, as that step returns only after the
        // answer. Seen is held by reference and must live until then.
        auto* Poll = new QTimer(this);
        Poll->setInterval(5);
        connect(Poll, &QTimer::timeout, this, [Poll, &Seen] {
            // Stays null while no modal widget is up or the one that is up is no message box; the
            // timer then looks again 5 ms later.
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (Box == nullptr)
                return;
            Poll->stop();
            Poll->deleteLater();
            // Copied before the click below, which ends the box's loop: the box may be gone by the
            // time the test compares.
            Seen.Title = Box->windowTitle();
            Seen.Text = Box->text();
            Seen.Icon = Box->icon();
            Seen.Buttons = Box->standardButtons();
            Seen.Modality = Box->windowModality();
            Seen.Format = Box->textFormat();
            Seen.OkText = Box->button(QMessageBox::Ok)->text();
            Seen.MainWindowEnabledMeanwhile = !Box->isModal() || Form1->isEnabled();
            Box->button(QMessageBox::Ok)->click();
        });
        Poll->start();
    }

    void SendFrameClose(QWidget* Window) {
        // What the window manager's close button, the window menu and Alt+F4 deliver.
        QCloseEvent Close;
        // Goes to the window handle instead of calling close(), so it takes the way of a close
        // from the window system. The handle exists once the window has been created natively.
        QCoreApplication::sendEvent(Window->windowHandle(), &Close);
    }

    // A word other than "button" or "menu" means the frame's close.
    void RequestExit(const QString& How) {
        if (How == QLatin1String("button"))
            Button("Button3")->click();
        else if (How == QLatin1String("menu"))
            Item("N3")->trigger();
        else
            SendFrameClose(Form1);
    }

    void OpenAbout() { Item("N5")->trigger(); }

    // Runs Action on the next modal widget of type T, from inside the loop that runs it.
    template <class T> void WhenModal(std::function<void(T*)> Action) {
        // Works like AnswerMessageBox, but leaves the ending to Action: it has to close the
        // dialog, or the call that opened the dialog does not return.
        auto* Poll = new QTimer(this);
        Poll->setInterval(5);
        connect(Poll, &QTimer::timeout, this, [Poll, Action] {
            auto* Found = qobject_cast<T*>(QApplication::activeModalWidget());
            if (Found == nullptr)
                return;
            Poll->stop();
            Poll->deleteLater();
            const auto Run = Action; // the connection may go while it runs
            Run(Found);
        });
        Poll->start();
    }

    // The entries of the next popup menu, as "objectName=text" with "(off)" for a disabled one;
    // then Chosen, if it names one, is triggered, else the menu is closed.
    void WhenMenu(QStringList& Entries, const QString& Chosen = QString()) {
        auto* Poll = new QTimer(this);
        Poll->setInterval(5);
        connect(Poll, &QTimer::timeout, this, [Poll, &Entries, Chosen] {
            auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (Menu == nullptr)
                return;
            Poll->stop();
            Poll->deleteLater();
            QAction* Trigger = nullptr;
            for (QAction* Entry : Menu->actions()) {
                if (Entry->isSeparator())
                    continue;
                Entries << Entry->objectName() + QLatin1Char('=') + Entry->text() +
                               (Entry->isEnabled() ? QString() : QStringLiteral(" (off)"));
                if (Entry->objectName() == Chosen)
                    Trigger = Entry;
            }
            // Closed before the entry is triggered, so whatever the entry starts does not run
            // underneath an open popup.
            Menu->close();
            if (Trigger != nullptr)
                Trigger->trigger();
        });
        Poll->start();
    }

    static void SendContextMenu(QAbstractScrollArea* View, QPoint At) {
        // At is in viewport coordinates. The event carries the global position as well and goes to
        // the viewport, where a real right click in a scroll area arrives.
        QContextMenuEvent Event(QContextMenuEvent::Mouse, At, View->viewport()->mapToGlobal(At));
        QCoreApplication::sendEvent(View->viewport(), &Event);
    }

private Q_SLOTS:
    void init() {
        Work = std::make_unique<QTemporaryDir>();
        QVERIFY(Work->isValid());
        SavedFolder = QDir::currentPath();
        QDir::setCurrent(Work->path()); // where the window looks for filetest.txt
        // Sets Form1 and Form2, so the steps below that use Form1 cannot come earlier.
        Session = std::make_unique<tamrisk::Program>();
        auto OwnPicker = std::make_unique<ScriptedPicker>();
        // Taken before the move, which leaves OwnPicker empty.
        Picker = OwnPicker.get();
        Form1->SetFolderPicker(std::move(OwnPicker));
        EndCalls = 0;
        Form1->SetEndProgram([this] { ++EndCalls; });
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
    }

    // The order matters: the windows go first, then the process leaves the work folder, and then
    // the folder is removed, since some systems refuse to remove a current folder.
    void cleanup() {
        Session.reset();
        QDir::setCurrent(SavedFolder);
        Work.reset();
    }

    // The start-up: both windows published while it lives, the main one shown; what is
    // process-wide is set once, however many a process makes.
    void ProgramPublishesItsWindowsWhileItLives() {
        QCOMPARE(Form1, &Session->MainWindow());
        QCOMPARE(Form2, &Session->AboutWindow());
        QVERIFY(Form1->isVisible());
        QVERIFY(!Form2->isVisible());
        // With this on, closing the last visible window would end the event loop by itself; here
        // that is left to the Exit commands.
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
        // Ending the session has to take both pointers back to null, and the Program made next has
        // to set them again.
        Session.reset();
        QVERIFY(Form1 == nullptr);
        QVERIFY(Form2 == nullptr);
        Session = std::make_unique<tamrisk::Program>();
        QCOMPARE(Form1, &Session->MainWindow());
        // At least two Programs have been made in this process by now. A translator installed by
        // each would make the count 2.
        QCOMPARE(QCoreApplication::instance()->findChildren<QTranslator*>().size(),
                 1); // Qt's texts
    }

    void StartState() {
        QVERIFY(Memo()->toPlainText().isEmpty());
        QVERIFY(Memo()->isReadOnly());
        // Analyze starts disabled, as no directory has been entered yet.
        QVERIFY(!Button("Button1")->isEnabled());
        QCOMPARE(Control<QTabWidget>(Form1, "PageControl1")->currentIndex(), 0);
        QCOMPARE(ListBox()->model()->rowCount(), 0);
        QVERIFY(Edit1()->text().isEmpty());
        QVERIFY(!Form2->isVisible());
        // The report takes no typing, also before the first run.
        Memo()->setFocus();
        QTest::keyClicks(Memo(), QStringLiteral("abc"));
        QVERIFY(Memo()->toPlainText().isEmpty());
    }

    void ControlsStandWhereStored_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QRect>("Geometry");
        QTest::addColumn<QString>("Caption");
        QTest::newRow("Edit1") << "Edit1" << QRect(8, 24, 449, 21) << "";
        QTest::newRow("Button2") << "Button2" << QRect(456, 24, 25, 25) << "...";
        QTest::newRow("Button1") << "Button1" << QRect(488, 24, 75, 25) << "Анализ";
        QTest::newRow("Button3") << "Button3" << QRect(560, 24, 75, 25) << "Выход";
        QTest::newRow("PageControl1") << "PageControl1" << QRect(0, 48, 697, 305) << "";
        QTest::newRow("memo1") << "memo1" << QRect(0, 0, 689, 273) << "";
        QTest::newRow("ListBox1") << "ListBox1" << QRect(0, 0, 657, 269) << "";
    }
    void ControlsStandWhereStored() {
        QFETCH(QString, Name);
        QFETCH(QRect, Geometry);
        QFETCH(QString, Caption);
        // Looked up as a plain QWidget, since the rows name controls of several classes. The
        // caption is compared just for push buttons and left empty for the rest.
        auto* Widget = Form1->findChild<QWidget*>(Name);
        QVERIFY(Widget != nullptr);
        QCOMPARE(Widget->geometry(), Geometry);
        if (auto* Pressable = qobject_cast<QPushButton*>(Widget)) {
            QCOMPARE(Pressable->text(), Caption);
            QVERIFY(!Pressable->isDefault() && !Pressable->autoDefault());
        }
    }

    void WindowTextsAndMenus() {
        QCOMPARE(Form1->windowTitle(), QStringLiteral("tamrisk"));
        // The place is that of the frame, while the size below is that of the area inside it; that
        // is why one is read from frameGeometry and the other from the central widget.
        QCOMPARE(Form1->frameGeometry().topLeft(), QPoint(195, 110));
        QCOMPARE(Form1->centralWidget()->size(), QSize(702, 364));
        auto* Label = Control<QLabel>(Form1, "Label1");
        QCOMPARE(Label->text(), QStringLiteral("Введите дирректорию сайта"));
        QCOMPARE(Label->pos(), QPoint(8, 8));
        QVERIFY(Label->sizeHint().width() <= Label->width()); // no caption cut off
        auto* Pages = Control<QTabWidget>(Form1, "PageControl1");
        QCOMPARE(Pages->tabText(0), QStringLiteral("Вывод файлов"));
        QCOMPARE(Pages->tabText(1), QStringLiteral("Вывод всех файлов"));
        QCOMPARE(Pages->widget(0)->objectName(), QStringLiteral("TabSheet1"));
        QCOMPARE(Pages->widget(1)->objectName(), QStringLiteral("TabSheet2"));
        const std::vector<std::pair<const char*, QString>> Menus = {
            {"N1", QStringLiteral("Файл")}, {"N4", QStringLiteral("Помощь")}};
        for (const auto& [Name, Title] : Menus)
            QCOMPARE(Control<QMenu>(Form1, Name)->title(), Title);
        const std::vector<std::pair<const char*, QString>> Items = {
            {"N2", QStringLiteral("Открыть")},
            {"N3", QStringLiteral("Выход")},
            {"Help1", QStringLiteral("Help")},
            {"N5", QStringLiteral("О программе")}};
        for (const auto& [Name, Text] : Items) {
            QCOMPARE(Item(Name)->text(), Text);
            QVERIFY(Item(Name)->shortcut().isEmpty());
        }
        // The stored font is one this platform lacks; what stands in must draw the Russian texts.
        QCOMPARE(Form1->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(Form1->font().pointSize(), 8);
        // U+0414 is the Cyrillic capital De, a letter that a font with Latin characters alone
        // lacks.
        QVERIFY(QFontMetrics(Label->font()).inFont(QChar(0x0414)));
        // The largest int, so in effect no limit; a QLineEdit left alone stops at 32767
        // characters.
        QCOMPARE(Edit1()->maxLength(), 2147483647);
        QCOMPARE(ListBox()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(Memo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(Memo()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(Memo()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    }

    void TabOrder() {
        QCOMPARE(Edit1()->nextInFocusChain(), Button("Button1"));
        QCOMPARE(Button("Button1")->nextInFocusChain(), Button("Button2"));
        QCOMPARE(Button("Button2")->nextInFocusChain(), Button("Button3"));
        Button("Button3")->setFocus();
        // Keyboard focus moves as a user sees it only in an active window, so the key waits for
        // that.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QTest::keyClick(Button("Button3"), Qt::Key_Tab);
        QWidget* Next = QApplication::focusWidget();
        QVERIFY(Next != nullptr);
        // A tab widget can hand the focus to its tab bar, so a child of it is accepted as well.
        QVERIFY(Next == Control<QTabWidget>(Form1, "PageControl1") ||
                Control<QTabWidget>(Form1, "PageControl1")->isAncestorOf(Next));
    }

    // From the view of either page, Tab goes on to the directory box, as from the last control of
    // the window back to its first.
    void TabFromAViewReachesTheDirectoryBox() {
        auto* Pages = Control<QTabWidget>(Form1, "PageControl1");
        for (const int Page : {0, 1}) {
            // The page has to be in front first, because a view on a hidden page cannot take the
            // focus.
            Pages->setCurrentIndex(Page);
            QWidget* View = Page == 0 ? static_cast<QWidget*>(Memo()) : ListBox();
            View->setFocus();
            QVERIFY(QTest::qWaitForWindowActive(Form1));
            QTRY_COMPARE(QApplication::focusWidget(), View);
            // Text boxes and tables can use Tab for themselves; here it has to leave the view.
            QTest::keyClick(View, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), Edit1());
        }
    }

    void OneCharacterEnablesAnalyzeForGood() {
        Write(QStringLiteral("page.htm"), "plain");
        Write(QStringLiteral("filetest.txt"), "page.htm\n");
        Edit1()->setFocus();
        QTest::keyClicks(Edit1(), QStringLiteral("a"));
        QVERIFY(Button("Button1")->isEnabled());
        QTest::keyClick(Edit1(), Qt::Key_Backspace);
        QVERIFY(Edit1()->text().isEmpty());
        // The box is empty again, but the button stays enabled: the first character switched it on
        // and removing it does not switch it off.
        QVERIFY(Button("Button1")->isEnabled());
        // An empty site directory: the check list's lines as they stand, and no listing.
        QTest::mouseClick(Button("Button1"), Qt::LeftButton);
        // With no directory in front, page.htm is found in the current folder. It holds "plain",
        // hence 5 bytes.
        QCOMPARE(ReportLines(), QStringList({QStringLiteral("page.htm - 5байт")}));
        QCOMPARE(ListBox()->model()->rowCount(), 0);
    }

    void ListBoxIsAPlainListBox() {
        // More entries than the list shows at once.
        const QString Site = MakeSite(QStringLiteral("site"), 3, 10, "x");
        // An empty check list names no files, which leaves the listing as the thing under test.
        Write(QStringLiteral("filetest.txt"), "");
        Edit1()->setText(Site);
        Control<QTabWidget>(Form1, "PageControl1")->setCurrentIndex(1);
        Button("Button1")->click();
        QTableView* List = ListBox();
        QCOMPARE(ListingRows(), ReferenceListing(Site)); // in the order appended
        const auto Row = [List](int Number) {
            return List->visualRect(List->model()->index(Number, 0));
        };
        // One column of 13-pixel lines across the whole list, nothing around them.
        QCOMPARE(List->model()->columnCount(), 1);
        QCOMPARE(Row(0), QRect(0, 0, List->viewport()->width(), 13));
        QCOMPARE(Row(1).top(), 13);
        QVERIFY(!List->horizontalHeader()->isVisible());
        QVERIFY(!List->verticalHeader()->isVisible());
        QVERIFY(!List->showGrid());
        // 3 folders, 30 files and the page make 34 rows. At 13 pixels that is 442, more than the
        // list's 269, so the vertical bar has to come up.
        QTRY_VERIFY(List->verticalScrollBar()->isVisible()); // once the view has laid out the rows
        QVERIFY(!List->horizontalScrollBar()->isVisible());
        // A click picks a line, Shift+click the lines up to another, Ctrl+click one line more.
        const auto Click = [List, &Row](int Number, Qt::KeyboardModifiers Keys) {
            QTest::mouseClick(List->viewport(), Qt::LeftButton, Keys, Row(Number).center());
        };
        // Row 1, then Shift up to row 3, then Ctrl on row 6: 1, 2, 3 and 6 end up selected.
        Click(1, Qt::NoModifier);
        Click(3, Qt::ShiftModifier);
        Click(6, Qt::ControlModifier);
        QList<int> Selected;
        for (const QModelIndex& Index : List->selectionModel()->selectedRows())
            Selected << Index.row();
        // The order of selectedRows is not promised, so it is sorted before the comparison.
        std::sort(Selected.begin(), Selected.end());
        QCOMPARE(Selected, QList<int>({1, 2, 3, 6}));
        // Tab is no key for moving within the list, as it is in a table.
        List->setFocus();
        QTest::keyClick(List, Qt::Key_Tab);
        // Row 6 was clicked last and has to stay current; a table's own handling of Tab would move
        // on to another cell.
        QCOMPARE(List->currentIndex().row(), 6);
    }

    // A list emptied by Analyze shows its first line, also when it was scrolled to its end and
    // then hidden behind the other page while it was emptied and filled again.
    void ListingStartsAtItsFirstLineAfterEveryClear() {
        const QString Site = MakeSite(QStringLiteral("site"), 3, 20, "x");
        Write(QStringLiteral("filetest.txt"), "");
        Edit1()->setText(Site);
        auto* Pages = Control<QTabWidget>(Form1, "PageControl1");
        Pages->setCurrentIndex(1);
        Button("Button1")->click();
        QTableView* List = ListBox();
        List->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // Scrolls to the end of the 64 rows, so there is an old position that could wrongly
        // survive the second run.
        QTest::keyClick(List, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(List->verticalScrollBar()->value() > 0);
        Pages->setCurrentIndex(0);
        // This run empties and refills the list while its page is hidden, when the view is not
        // being laid out on screen.
        Button("Button1")->click();
        Pages->setCurrentIndex(1);
        // Waits until the new rows give the bar a range; before that, a position of 0 would prove
        // nothing.
        QTRY_VERIFY(List->verticalScrollBar()->maximum() > 0);
        QCOMPARE(List->verticalScrollBar()->value(), 0);
        QCOMPARE(List->rowAt(0), 0);
    }

    // Ctrl+C and the context menu's Copy take every selected line, in list order, one a line; the
    // menu is a text box's.
    void ListingCopiesEverySelectedLine() {
        const QString Site = MakeSite(QStringLiteral("site"), 3, 5, "x");
        Write(QStringLiteral("filetest.txt"), "");
        Edit1()->setText(Site);
        Control<QTabWidget>(Form1, "PageControl1")->setCurrentIndex(1);
        Button("Button1")->click();
        QTableView* List = ListBox();
        const QStringList Rows = ListingRows();
        QVERIFY(Rows.size() > 8);
        const auto Click = [List](int Number, Qt::KeyboardModifiers Keys) {
            QTest::mouseClick(List->viewport(), Qt::LeftButton, Keys,
                              List->visualRect(List->model()->index(Number, 0)).center());
        };
        // Picked from the bottom up.
        Click(7, Qt::NoModifier);
        // Ctrl+click adds row 4 and makes it the start of the next range. Shift+click on row 2
        // then takes in 2 to 4, and row 7 stays selected.
        Click(4, Qt::ControlModifier);
        Click(2, Qt::ShiftModifier);
        const QString Expected =
            QStringList({Rows[2], Rows[3], Rows[4], Rows[7]}).join(QLatin1Char('\n'));
        QClipboard* Clipboard = QGuiApplication::clipboard();
        // Emptied first, so text found afterwards can come from the key press alone.
        Clipboard->clear();
        QTest::keyClick(List, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(Clipboard->text(), Expected);

        // The menu has the entries of a text box's menu, the report's own among them.
        std::unique_ptr<QMenu> MemoMenu(Memo()->createStandardContextMenu());
        // Taken from the report's real menu rather than written out, so the list's menu is held to
        // the same names and texts.
        QStringList MemoEntries;
        for (QAction* Entry : MemoMenu->actions())
            if (Entry->objectName() == QLatin1String("edit-copy") ||
                Entry->objectName() == QLatin1String("select-all"))
                MemoEntries << Entry->objectName() + QLatin1Char('=') + Entry->text();
        QCOMPARE(MemoEntries.size(), 2);
        // Makes sure the texts are the Russian ones; two untranslated menus would agree with each
        // other too.
        QVERIFY(MemoEntries[0].contains(QStringLiteral("Копировать")));
        Clipboard->clear();
        QStringList Entries;
        // Armed before the event is sent. The list's menu is run to its end inside
        // SendContextMenu, so the entries can be compared on the next line.
        WhenMenu(Entries, QStringLiteral("edit-copy"));
        SendContextMenu(List, List->visualRect(List->model()->index(3, 0)).center());
        // WhenMenu marks a disabled entry with "(off)", so being equal also means that both
        // entries were enabled.
        QCOMPARE(Entries, MemoEntries);
        QCOMPARE(Clipboard->text(), Expected);
        Entries.clear();
        WhenMenu(Entries, QStringLiteral("select-all"));
        SendContextMenu(List, QPoint(5, 5));
        QCOMPARE(List->selectionModel()->selectedRows().size(), Rows.size());
        Clipboard->clear();
        QTest::keyClick(List, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(Clipboard->text(), Rows.join(QLatin1Char('\n')));
    }

    // The report's own menu: Copy once something is selected, and Select All; Ctrl+C copies it.
    void ReportMenuCopiesAsATextBox() {
        const QString Site = MakeSite(QStringLiteral("site"), 0, 0, "x");
        // One name that exists and one that does not give a report of two lines, hence the single
        // line end counted at the end of the test.
        Write(QStringLiteral("filetest.txt"), "index.htm\nmissing\n");
        Edit1()->setText(Site);
        Button("Button1")->click();
        QPlainTextEdit* Report = Memo();
        QStringList Entries;
        WhenMenu(Entries, QStringLiteral("select-all"));
        SendContextMenu(Report, QPoint(5, 5));
        QTRY_VERIFY(!Entries.isEmpty()); // a text box's menu pops up without a loop of its own
        QCOMPARE(Entries.size(), 2);
        // Just the start is compared, because nothing is selected when the menu opens and Copy may
        // carry "(off)".
        QVERIFY(Entries[0].startsWith(QLatin1String("edit-copy=")));
        QVERIFY(Entries[1].startsWith(QLatin1String("select-all=")));
        QClipboard* Clipboard = QGuiApplication::clipboard();
        Clipboard->clear();
        QTest::keyClick(Report, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(Clipboard->text(), Report->toPlainText());
        QCOMPARE(Clipboard->text().count(QLatin1Char('\n')), 1);
    }

    void AnalyzeFillsBothViews() {
        const QString Site = MakeSite(QStringLiteral("site"), 2, 3, "<frame>");
        Write(QStringLiteral("filetest.txt"), "index.htm\nmissing.htm\n");
        Edit1()->setText(Site);
        Button("Button1")->click();
        // The page is "<frame>", 7 bytes, and gets its size line and a second line for the tag.
        // The missing file gets one line and does not stop the run.
        QCOMPARE(ReportLines(),
                 QStringList({Site + QStringLiteral("index.htm - 7байт"),
                              QStringLiteral("Используется тэг <frame>"),
                              Site + QStringLiteral("missing.htm - Файл не найден")}));
        QCOMPARE(ListingRows(), ReferenceListing(Site));
        // 2 folders, 2 times 3 files and index.htm make 9 rows, so the site folder itself has no
        // row.
        QCOMPARE(ListingRows().size(), 2 + 2 * 3 + 1);
    }

    void ChooserAnswers_data() {
        QTest::addColumn<bool>("FromMenu");
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<QString>("Answer"); // null: Cancel
        QTest::addColumn<QString>("EditAfter");
        // How many times the directory box reports a change of text while the chooser is used.
        QTest::addColumn<int>("Changes");
        QTest::newRow("accept replaces typed text")
            << false << "typed" << QString("/srv/www") << "/srv/www" << 1;
        QTest::newRow("accept, from the menu")
            << true << "typed" << QString("/srv/www") << "/srv/www" << 1;
        QTest::newRow("root") << false << "" << QString("/") << "/" << 1;
        QTest::newRow("cancel") << false << "typed" << QString() << "typed" << 0;
        QTest::newRow("cancel, from the menu") << true << "typed" << QString() << "typed" << 0;
        // Accepted, but the path equals the text in the box, so no change is reported.
        QTest::newRow("same path") << false << "/srv/www" << QString("/srv/www") << "/srv/www" << 0;
        QTest::newRow("same path, from the menu")
            << true << "/srv/www" << QString("/srv/www") << "/srv/www" << 0;
    }
    void ChooserAnswers() {
        QFETCH(bool, FromMenu);
        QFETCH(QString, Typed);
        QFETCH(QString, Answer);
        QFETCH(QString, EditAfter);
        QFETCH(int, Changes);
        // Something in both views first: the chooser empties the report and leaves the listing.
        const QString Site = MakeSite(QStringLiteral("site"), 1, 2, "");
        Write(QStringLiteral("filetest.txt"), "index.htm\n");
        Edit1()->setText(Site);
        Button("Button1")->click();
        // Kept to show later that the chooser leaves the listing as it was, whatever the answer.
        const QStringList Listing = ListingRows();
        QVERIFY(!ReportLines().isEmpty());
        Edit1()->setText(Typed);
        // Made after the typed text is set, so it counts the changes the chooser causes and not
        // this test's own.
        QSignalSpy TextChanges(Edit1(), &QLineEdit::textChanged);
        Picker->Answers.push_back(Answer);
        if (FromMenu)
            Item("N2")->trigger();
        else
            Button("Button2")->click();
        QCOMPARE(Picker->Calls, 1);
        QCOMPARE(Picker->OwnerSeen, Form1);
        QCOMPARE(Edit1()->text(), EditAfter);
        QCOMPARE(TextChanges.count(), Changes);
        // Holds for the Cancel rows as well: the report is emptied even when no folder is chosen.
        QVERIFY(Memo()->toPlainText().isEmpty());
        QCOMPARE(ListingRows(), Listing);
    }

    void ChosenFolderEnablesAnalyze() {
        Picker->Answers.push_back(QStringLiteral("/srv/www"));
        Button("Button2")->click();
        QVERIFY(Button("Button1")->isEnabled());
    }

    void FolderDialog_data() {
        QTest::addColumn<bool>("Accept");
        QTest::newRow("accept") << true;
        QTest::newRow("cancel") << false;
    }
    void FolderDialog() {
        QFETCH(bool, Accept);
        // The canonical path has links resolved. A temporary folder can lie behind one, and the
        // comparison with the dialog's answer would then fail over the spelling alone.
        const QString Folder = QDir(Work->path()).canonicalPath() + QStringLiteral("/chosen");
        QDir().mkpath(Folder);
        QString Title;
        QFileDialog::FileMode Mode = QFileDialog::AnyFile;
        bool DirsOnly = false;
        bool ModalOverMain = false;
        bool ReadOnly = false;
        bool QtOwn = false;
        QStringList Texts;
        // The dialog exists only while Pick runs, so its settings are noted here and compared
        // after Pick has returned.
        WhenModal<QFileDialog>([&](QFileDialog* Dialog) {
            Title = Dialog->windowTitle();
            Mode = Dialog->fileMode();
            DirsOnly = Dialog->testOption(QFileDialog::ShowDirsOnly);
            ModalOverMain = Dialog->isModal() && Dialog->parentWidget() == Form1;
            ReadOnly = Dialog->testOption(QFileDialog::ReadOnly);
            QtOwn = Dialog->testOption(QFileDialog::DontUseNativeDialog);
            for (const auto Label : {QFileDialog::LookIn, QFileDialog::FileName,
                                     QFileDialog::Accept, QFileDialog::Reject})
                Texts << Dialog->labelText(Label);
            if (Accept) {
                // As the user does it: the folder opened, then the dialog's accept button.
                Dialog->setDirectory(Folder);
                auto* Buttons = Dialog->findChild<QDialogButtonBox*>();
                QVERIFY(Buttons != nullptr);
                Buttons->buttons().first()->click();
                QVERIFY(!Dialog->isVisible());
            } else {
                Dialog->reject();
            }
        });
        tamrisk::DialogFolderPicker RealPicker;
        // Returns once the action armed above has accepted or rejected the dialog.
        const std::optional<QString> Result = RealPicker.Pick(*Form1);
        QCOMPARE(Title, QStringLiteral("Please specify a directory"));
        QCOMPARE(Mode, QFileDialog::Directory);
        QVERIFY(DirsOnly);
        QVERIFY(ModalOverMain);
        QVERIFY(ReadOnly);
        QVERIFY(QtOwn);
        // Qt's own texts in Russian, as the window's.
        QCOMPARE(Texts, QStringList({QStringLiteral("Перейти к:"), QStringLiteral("Каталог:"),
                                     QStringLiteral("&Выбрать"), QStringLiteral("Отмена")}));
        if (Accept)
            QCOMPARE(Result, std::optional<QString>(Folder));
        else
            QVERIFY(!Result);
        // The dialog, now gone, stored no history or last folder anywhere.
        const QString Stored =
            QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
        // QtProject is the name under which Qt's file dialog keeps its history and last folder,
        // and QSettings is used here just to find the path of that file.
        QVERIFY2(!QFileInfo::exists(Stored), qPrintable(Stored));
        const QString Config = qEnvironmentVariable("XDG_CONFIG_HOME");
        // Where the variable is set, the whole folder has to be empty, so it must point to a fresh
        // one for the run and not to a user's real settings.
        if (!Config.isEmpty())
            QCOMPARE(QDir(Config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList());
    }

    // "..." with the real chooser: right-click a folder, Delete and F2 on it, the new-folder
    // button. None of them may change the disk, whatever is answered.
    void ChooserCannotChangeTheDisk() {
        // Takes the place of the scripted picker, so the Picker member must not be used in the
        // rest of this test.
        Form1->SetFolderPicker(std::make_unique<tamrisk::DialogFolderPicker>());
        const QString Here = QDir(Work->path()).canonicalPath();
        const QString Victim = Here + QStringLiteral("/victim");
        QDir().mkpath(Victim);
        QStringList Entries;
        int Questions = 0;
        bool Renaming = false;
        bool NewFolderUsable = true;
        bool Reached = false;
        WhenModal<QFileDialog>([&](QFileDialog* Dialog) {
            Dialog->setDirectory(Here);
            QAbstractItemView* View = nullptr;
            // The dialog has both a list and a tree. The visible one is what a user would click,
            // so the steps below go there.
            for (const char* Name : {"listView", "treeView"}) {
                auto* Candidate = Dialog->findChild<QAbstractItemView*>(QString::fromLatin1(Name));
                if (Candidate != nullptr && Candidate->isVisible())
                    View = Candidate;
            }
            auto* Model =
                View != nullptr ? qobject_cast<QFileSystemModel*>(View->model()) : nullptr;
            QModelIndex Folder;
            // QFileSystemModel reads folders in the background, so the row for victim turns up
            // after a while. Five seconds are allowed for it to exist and have a place on screen.
            const bool Loaded =
                Model != nullptr && QTest::qWaitFor(
                                        [&] {
                                            Folder = Model->index(Victim);
                                            return Folder.isValid() &&
                                                   View->visualRect(Folder).isValid();
                                        },
                                        5000);
            // Without the row the steps are skipped and the dialog is still rejected below, so the
            // test fails on Reached instead of hanging.
            if (Loaded) {
                Reached = true;
                View->setFocus();
                View->setCurrentIndex(Folder);
                WhenMenu(Entries);
                SendContextMenu(View, View->visualRect(Folder).center());
                // Any question the dialog asks is answered yes.
                auto* Answer = new QTimer(Dialog);
                // Needed because a question box would run its own loop inside a key press and
                // block the steps. As a child of the dialog, the timer cannot outlive it.
                Answer->setInterval(5);
                connect(Answer, &QTimer::timeout, Dialog, [&Questions] {
                    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                        ++Questions;
                        // A box without a Yes is rejected instead, so that its loop ends in either
                        // case.
                        if (QAbstractButton* Yes = Box->button(QMessageBox::Yes))
                            Yes->click();
                        else
                            Box->reject();
                    }
                });
                Answer->start();
                View->setCurrentIndex(Folder);
                QTest::keyClick(View, Qt::Key_Delete);
                // Looked up again, since Folder would be out of date if Delete had removed the
                // row.
                View->setCurrentIndex(Model->index(Victim));
                QTest::keyClick(View, Qt::Key_F2);
                // An editor in the view is a rename under way.
                Renaming = QApplication::focusWidget() != nullptr &&
                           View->isAncestorOf(QApplication::focusWidget());
                // A rename that has started is carried through, so that it would really reach the
                // disk and show in the folder's contents.
                if (Renaming) {
                    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("renamed"));
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                }
                auto* NewFolder =
                    Dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
                NewFolderUsable =
                    NewFolder != nullptr && NewFolder->isVisible() && NewFolder->isEnabled();
                if (NewFolderUsable)
                    NewFolder->click();
                // Gives a delayed question or change time to appear before the answering timer is
                // stopped.
                QTest::qWait(50);
                Answer->stop();
            }
            Dialog->reject();
        });
        Button("Button2")->click();
        QVERIFY(Reached);
        // This test writes no check list, so victim under its old name has to be the one entry in
        // the folder.
        QCOMPARE(QDir(Here).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({QStringLiteral("victim")}));
        QCOMPARE(Questions, 0);
        QVERIFY(!Renaming);
        QVERIFY(!NewFolderUsable);
        // The menu on a folder offers nothing that writes.
        QVERIFY(!Entries.isEmpty());
        // Disabled entries may be there under any name. An enabled one has to be
        // qt_show_hidden_action.
        for (const QString& Entry : Entries)
            if (!Entry.endsWith(QLatin1String(" (off)")))
                QVERIFY2(Entry.startsWith(QLatin1String("qt_show_hidden_action=")),
                         qPrintable(Entry));
    }

    void TrailingSeparators_data() {
        QTest::addColumn<QString>("Path");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("plain") << "/srv/www"
                               << "/srv/www";
        QTest::newRow("one /") << "/srv/www/"
                               << "/srv/www";
        QTest::newRow("two /") << "/srv/www//"
                               << "/srv/www";
        QTest::newRow("root") << "/"
                              << "/";
        // Trailing slashes go, but the last one of a root has to stay, or the path would become
        // empty.
        QTest::newRow("root, doubled") << "//"
                                       << "/";
    }
    void TrailingSeparators() {
        QFETCH(QString, Path);
        QFETCH(QString, Expected);
        QCOMPARE(tamrisk::WithoutTrailingSeparator(Path), Expected);
    }

    void HelpHelpDoesNothing() {
        Edit1()->setText(QStringLiteral("x"));
        Item("Help1")->trigger();
        // Gives anything the entry might have queued a chance to run before the checks.
        QCoreApplication::processEvents();
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(!Form2->isVisible());
        QVERIFY(Form1->isEnabled());
        QCOMPARE(Edit1()->text(), QStringLiteral("x"));
        QCOMPARE(Picker->Calls, 0);
        QCOMPARE(EndCalls, 0);
    }

    // These rows also serve ExitDuringTheListingEndsTheProgramAfterIt, so a way of leaving added
    // here is tested during a listing too.
    void ExitEndsTheProgramWithoutHidingTheWindow_data() {
        QTest::addColumn<QString>("How");
        QTest::newRow("Exit button") << "button";
        QTest::newRow("File > Exit") << "menu";
        QTest::newRow("frame") << "frame";
    }
    void ExitEndsTheProgramWithoutHidingTheWindow() {
        QFETCH(QString, How);
        RequestExit(How);
        QCOMPARE(EndCalls, 1);
        // The frame row is the telling one: a close event that was accepted would have hidden the
        // window.
        QVERIFY(Form1->isVisible());
    }

    void ErrorBoxTitles_data() {
        QTest::addColumn<QString>("Program");
        QTest::addColumn<QString>("Title");
        // The title is the file name up to its first dot, with the first letter kept and the rest
        // in lower case: TamRisk gives Tamrisk, while tamrisk keeps its small t.
        QTest::newRow("plain") << "/usr/bin/tamrisk"
                               << "tamrisk";
        QTest::newRow("capitals") << "/opt/TamRisk"
                                  << "Tamrisk";
        QTest::newRow("several dots") << "/opt/Site.Check.bin"
                                      << "Site";
        QTest::newRow("all capitals, extension") << "TAMRISK.EXE"
                                                 << "Tamrisk";
        QTest::newRow("cyrillic") << "/opt/ПРОВЕРКА.bin"
                                  << "Проверка";
        QTest::newRow("one character") << "T.x"
                                       << "T";
        // Nothing stands before the first dot, so the title is empty.
        QTest::newRow("leading dot") << "/opt/.hidden"
                                     << "";
        // The folders are cut off before the dot is looked for; otherwise v1.0 would end the name
        // early.
        QTest::newRow("dot in a folder only") << "/opt/v1.0/Tamrisk"
                                              << "Tamrisk";
    }
    void ErrorBoxTitles() {
        QFETCH(QString, Program);
        QFETCH(QString, Title);
        QCOMPARE(tamrisk::ErrorBoxTitle(Program), Title);
    }

    void ErrorEndsTheRunAndTheWindowGoesOn() {
        // A check-list line naming a folder: its found line, then the run ends as it opens it.
        const QString Site = MakeSite(QStringLiteral("site"), 1, 1, "plain");
        QDir().mkpath(Site + QStringLiteral("sub"));
        // The third line names a good file again. It must not appear in the report, because the
        // run ends at the folder before it.
        Write(QStringLiteral("filetest.txt"), "index.htm\nsub\nindex.htm\n");
        Edit1()->setText(Site);
        SeenBox Seen;
        AnswerMessageBox(Seen);
        Button("Button1")->click();
        QCOMPARE(Seen.Text, QStringLiteral("File access denied."));
        QCOMPARE(Seen.Title, tamrisk::ErrorBoxTitle(QCoreApplication::arguments().value(0)));
        // The title follows the running executable, here the test program, so renaming that target
        // means changing this text.
        QCOMPARE(Seen.Title, QStringLiteral("tamrisk_window_tests"));
        QCOMPARE(Seen.Icon, QMessageBox::Critical);
        QCOMPARE(Seen.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(Seen.Modality, Qt::ApplicationModal);
        QCOMPARE(Seen.OkText, QStringLiteral("OK")); // Qt's Russian catalogue keeps it Latin
        // What the run wrote before the error was on screen while the box was, and stays.
        const QStringList Before = {Site + QStringLiteral("index.htm - 5байт"),
                                    Site + QStringLiteral("sub - 0байт")};
        QCOMPARE(ReportLines(), Before);
        // The check list comes before the listing, so an error in it leaves the listing empty.
        QCOMPARE(ListingRows().size(), 0);
        QVERIFY(Button("Button1")->isEnabled());
        // And Analyze works again at once.
        Write(QStringLiteral("filetest.txt"), "index.htm\n");
        Button("Button1")->click();
        // Just the first line is left: the new run emptied the report and its check list no longer
        // names the folder.
        QCOMPARE(ReportLines(), Before.mid(0, 1));
        QCOMPARE(ListingRows(), ReferenceListing(Site));
    }

    void AnyErrorLeavingACommandIsShown_data() {
        QTest::addColumn<int>("Kind");
        QTest::addColumn<QString>("Text");
        // Thrown as "<b>bold</b>" without a full stop. The box adds one and shows the tags as
        // characters.
        QTest::newRow("markup stays text") << 0 << "<b>bold</b>.";
        // This message ends in a full stop already and must not get a second.
        QTest::newRow("ends in a full stop") << 1 << "Stopped.";
        // An int is thrown, which carries no message, so a fixed text stands in.
        QTest::newRow("not a std::exception") << 2 << "Unknown error.";
    }
    void AnyErrorLeavingACommandIsShown() {
        QFETCH(int, Kind);
        QFETCH(QString, Text);
        SeenBox Seen;
        AnswerMessageBox(Seen);
        bool After = false;
        tamrisk::RunGuarded([Kind, &After] {
            if (Kind == 0)
                throw std::runtime_error("<b>bold</b>");
            if (Kind == 1)
                throw std::logic_error("Stopped.");
            throw 42;
            After = true;
        });
        QVERIFY(!After);
        QCOMPARE(Seen.Text, Text);
        // Qt's automatic format would take the tags for markup and show bold text.
        QCOMPARE(Seen.Format, Qt::PlainText);
    }

    void MissingCheckList() {
        // The work folder of a new test has no filetest.txt. The text is there to enable the
        // button.
        Edit1()->setText(QStringLiteral("x"));
        SeenBox Seen;
        AnswerMessageBox(Seen);
        Button("Button1")->click();
        QCOMPARE(Seen.Text, QStringLiteral("File not found."));
        QVERIFY(ReportLines().isEmpty());
        QCOMPARE(ListingRows().size(), 0);
    }

    void AboutDisablesTheMainWindowUntilClosed_data() {
        QTest::addColumn<QString>("How");
        QTest::newRow("its Exit button") << "button";
        QTest::newRow("close()") << "close";
        QTest::newRow("frame") << "frame";
    }
    void AboutDisablesTheMainWindowUntilClosed() {
        QFETCH(QString, How);
        // Comes back at once, as the About window is not modal and runs no loop; the main window
        // is disabled instead. The steps below therefore run while it is open.
        OpenAbout();
        QVERIFY(Form2->isVisible());
        QVERIFY(!Form1->isEnabled());
        QVERIFY(Form1->isVisible());
        QCOMPARE(Form2->windowTitle(), QStringLiteral("О программе"));
        // The main window's frame close does nothing meanwhile.
        SendFrameClose(Form1);
        QCOMPARE(EndCalls, 0);
        QVERIFY(Form2->isVisible());
        if (How == QLatin1String("button"))
            Control<QPushButton>(Form2, "Button1")->click();
        else if (How == QLatin1String("close"))
            Form2->close();
        else
            SendFrameClose(Form2);
        QVERIFY(!Form2->isVisible());
        QVERIFY(Form1->isVisible());
        // Whichever way the About window closes, it has to enable the main window again, or the
        // program could no longer be used.
        QVERIFY(Form1->isEnabled());
        QCOMPARE(EndCalls, 0);
    }

    // While shown, the About window belongs to the main window for the window system (X11 writes
    // WM_TRANSIENT_FOR only for a dialog window with a transient parent), so that the disabled main
    // window cannot cover it; it keeps its own full frame and takes input.
    void AboutStaysAboveTheMainWindow() {
        // Opened twice, since the tie to the main window has to hold for a window that was hidden
        // and is shown again.
        for (int Opening = 0; Opening < 2; ++Opening) {
            OpenAbout();
            QVERIFY(Form2->isVisible());
            QVERIFY(Form2->isWindow());
            QVERIFY(Form2->parentWidget() == nullptr);
            QVERIFY(Form2->windowHandle() != nullptr);
            // There is no parent widget, so the tie exists just between the window handles and has
            // to be read from them.
            QCOMPARE(Form2->windowHandle()->transientParent(), Form1->windowHandle());
            QCOMPARE(Form2->windowHandle()->type(), Qt::Dialog);
            // Asked of the native window, whose flags the window system sees. A dialog type may
            // come with a smaller frame, so the five parts are checked one by one.
            const Qt::WindowFlags Frame = Form2->windowHandle()->flags();
            for (const Qt::WindowType Hint :
                 {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                  Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
                QVERIFY(Frame.testFlag(Hint));
            QVERIFY(!Frame.testFlag(Qt::WindowStaysOnTopHint)); // above its owner only
            QCOMPARE(Form2->windowModality(), Qt::NonModal);
            QVERIFY(!Form1->isEnabled());
            QVERIFY(Form2->isEnabled());
            QTest::mouseClick(Control<QPushButton>(Form2, "Button1"), Qt::LeftButton);
            QVERIFY(!Form2->isVisible());
            QVERIFY(Form1->isEnabled());
        }
    }

    void AboutKeepsItsPlaceAndSize() {
        QCOMPARE(Form2->frameGeometry().topLeft(), QPoint(375, 123));
        QCOMPARE(Form2->size(), QSize(417, 236));
        OpenAbout();
        const QRect Moved(420, 200, 500, 300);
        Form2->setGeometry(Moved);
        Control<QPushButton>(Form2, "Button1")->click();
        // A place and size the user gave the window have to survive closing and opening it again
        // in the same session.
        OpenAbout();
        QCOMPARE(Form2->geometry(), Moved);
        Form2->close();
    }

    void AboutTexts() {
        const std::vector<std::pair<const char*, QString>> Labels = {
            {"Label1", QStringLiteral("Tamrisk")},
            {"Label2", QStringLiteral("Версия v1.0b")},
            {"Label3", QStringLiteral("Разработчик: команда Tamrisk")},
            {"Label4", QStringLiteral("e-mail: tamrisk@example.org")}};
        for (const auto& [Name, Text] : Labels) {
            auto* Label = Control<QLabel>(Form2, Name);
            QCOMPARE(Label->text(), Text);
            QVERIFY(Label->sizeHint().width() <= Label->width());
        }
        QCOMPARE(Control<QPushButton>(Form2, "Button1")->text(), QStringLiteral("Выход"));
        QCOMPARE(Control<QPushButton>(Form2, "Button1")->geometry(), QRect(176, 192, 75, 25));
        QCOMPARE(Control<QLabel>(Form2, "Label1")->font().pointSize(), 24);
    }

    // Commands given during the listing run at once, nested in it.

    void SecondAnalyzeRunsWholeInsideTheListing() {
        const QString First = MakeSite(QStringLiteral("first"), 4, 40, "<b>");
        const QString Second = MakeSite(QStringLiteral("second"), 2, 5, "<i></i>");
        Write(QStringLiteral("filetest.txt"), "index.htm\n");
        Edit1()->setText(First);
        QStringList ListingAfterInner;
        // The first site has 4 + 160 + 1 = 165 entries, so round 30 falls inside its listing, with
        // entries already written and many still to come.
        AtEventRound(30, [&] {
            Edit1()->setText(Second);
            Button("Button1")->click();
            // The click has returned, so the inner run is complete and the outer one has not gone
            // on yet: the rows are the inner listing alone.
            ListingAfterInner = ListingRows();
        });
        Button("Button1")->click();
        const QStringList Inner = ReferenceListing(Second);
        const QStringList Outer = ReferenceListing(First);
        QCOMPARE(ListingAfterInner, Inner);
        QCOMPARE(ReportLines(), QStringList({Second + QStringLiteral("index.htm - 7байт")}));
        // The interrupted listing went on with its own folder, behind the new run's lines.
        const QStringList All = ListingRows();
        QCOMPARE(All.mid(0, Inner.size()), Inner);
        // The inner run cleared the rows the outer one had written so far. What follows the inner
        // rows is therefore the tail of the outer listing.
        const QStringList Rest = All.mid(Inner.size());
        QVERIFY(!Rest.isEmpty());
        QVERIFY(Rest.size() < Outer.size());
        // If 130 rows are left, for example, they have to equal the last 130 of the reference:
        // nothing skipped, repeated or taken from the other folder.
        QCOMPARE(Rest, Outer.mid(Outer.size() - Rest.size()));
    }

    void ErrorOfANestedRunLeavesTheListingGoing() {
        const QString First = MakeSite(QStringLiteral("first"), 4, 40, "");
        QDir().mkpath(
            Work->filePath(QStringLiteral("second/index.htm"))); // a folder: access denied
        Write(QStringLiteral("filetest.txt"), "index.htm\n");
        Edit1()->setText(First);
        SeenBox Seen;
        AtEventRound(30, [&] {
            Edit1()->setText(Work->filePath(QStringLiteral("second/")));
            // Armed inside the action and right before the click, as the box belongs to the inner
            // run.
            AnswerMessageBox(Seen);
            Button("Button1")->click();
        });
        Button("Button1")->click();
        QCOMPARE(Seen.Text, QStringLiteral("File access denied."));
        // The inner run emptied the report and then wrote its one line before failing; a folder is
        // reported with 0 bytes.
        QCOMPARE(ReportLines(),
                 QStringList({Work->filePath(QStringLiteral("second/index.htm - 0байт"))}));
        const QStringList Outer = ReferenceListing(First);
        // The inner run cleared the listing and ended before adding to it, so just the outer run's
        // remaining rows are here.
        const QStringList Rest = ListingRows();
        QVERIFY(!Rest.isEmpty());
        QVERIFY(Rest.size() < Outer.size());
        QCOMPARE(Rest, Outer.mid(Outer.size() - Rest.size()));
    }

    void ExitDuringTheListingEndsTheProgramAfterIt_data() {
        ExitEndsTheProgramWithoutHidingTheWindow_data();
    }
    void ExitDuringTheListingEndsTheProgramAfterIt() {
        QFETCH(QString, How);
        const QString Site = MakeSite(QStringLiteral("site"), 4, 40, "");
        Write(QStringLiteral("filetest.txt"), "index.htm\n");
        Edit1()->setText(Site);
        // -1 tells an action that did not run from one that ran and saw no calls.
        int EndCallsRightAfter = -1;
        bool VisibleRightAfter = false;
        AtEventRound(30, [&] {
            RequestExit(How);
            EndCallsRightAfter = EndCalls;
            VisibleRightAfter = Form1->isVisible() && Form1->isEnabled();
        });
        Button("Button1")->click();
        // The request is held back while the listing runs: no end yet, and the window still shown
        // and usable.
        QCOMPARE(EndCallsRightAfter, 0);
        QVERIFY(VisibleRightAfter);
        QCOMPARE(ListingRows(), ReferenceListing(Site)); // the listing ran to its end
        // One request gives one end, given after the listing has finished.
        QCOMPARE(EndCalls, 1);
    }

    void ExitEndsTheEventLoopOnceTheListingIsDone() {
        // The windows as the program makes them, ending the real event loop.
        Session.reset();
        // The Program from init has its end replaced by the counter. A new one keeps the real end,
        // which this test needs.
        Session = std::make_unique<tamrisk::Program>();
        const QString Site = MakeSite(QStringLiteral("site"), 4, 40, "");
        Write(QStringLiteral("filetest.txt"), "index.htm\n");
        Edit1()->setText(Site);
        bool StillShown = false;
        // Runs once exec has started, so the commands are given from inside the loop they are
        // meant to end.
        QTimer::singleShot(0, Form1, [&] {
            AtEventRound(30, [&] {
                Button("Button3")->click();
                StillShown = Form1->isVisible();
            });
            Button("Button1")->click();
        });
        // Returns when Exit takes effect. Were the request lost during the listing, this call
        // would not come back.
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(StillShown);
        QCOMPARE(ListingRows(), ReferenceListing(Site));
        // Ending the loop does not hide the window either; it stays until the session is
        // destroyed.
        QVERIFY(Form1->isVisible());
    }

    void ExitDuringANestedRunWaitsForTheOutermost() {
        const QString Site = MakeSite(QStringLiteral("site"), 4, 40, "");
        Write(QStringLiteral("filetest.txt"), "index.htm\n");
        Edit1()->setText(Site);
        int EndCallsAfterInner = -1;
        AtEventRound(30, [&] {
            // Armed before the click that starts the inner run, so its fifth round comes while
            // that run is listing and Exit is pressed two runs deep.
            AtEventRound(5, [&] { Button("Button3")->click(); });
            Button("Button1")->click();
            EndCallsAfterInner = EndCalls;
        });
        Button("Button1")->click();
        // The end of the inner run must not carry out the request, since the outer listing is
        // still under way.
        QCOMPARE(EndCallsAfterInner, 0);
        QCOMPARE(EndCalls, 1);
    }

    void AboutDuringTheListing() {
        const QString Site = MakeSite(QStringLiteral("site"), 4, 40, "");
        Write(QStringLiteral("filetest.txt"), "index.htm\n");
        Edit1()->setText(Site);
        int RowsWhenOpened = -1;
        AtEventRound(30, [&] {
            OpenAbout();
            // LineCount includes lines not flushed yet, so it tells how far the listing really
            // was, which the rows in the view would not.
            RowsWhenOpened = static_cast<int>(Form1->ListingItems().LineCount());
        });
        Button("Button1")->click();
        // The run has ended, but the About window is still open and still keeps the main window
        // disabled.
        QVERIFY(Form2->isVisible());
        QVERIFY(!Form1->isEnabled());
        QCOMPARE(ListingRows(), ReferenceListing(Site)); // the listing went on
        // Fewer lines at the opening than at the end shows that the listing went on behind the
        // open window.
        QVERIFY(RowsWhenOpened < ListingRows().size());
        Form2->close();
        QVERIFY(Form1->isEnabled());
    }

    void ChooserDuringTheListingHoldsIt() {
        const QString Site = MakeSite(QStringLiteral("site"), 4, 40, "");
        // The report is complete before the listing starts. These two names put lines in it, so
        // finding it empty at the end shows that the chooser cleared it.
        Write(QStringLiteral("filetest.txt"), "index.htm\nmissing\n");
        Edit1()->setText(Site);
        const QString Other = Work->filePath(QStringLiteral("other"));
        Picker->Answers.push_back(Other);
        std::size_t LinesAtOpen = 0;
        // Starts out different from LinesAtOpen, so the comparison below fails if WhileOpen did
        // not run.
        std::size_t LinesAtClose = 1;
        Picker->WhileOpen = [&] {
            LinesAtOpen = Form1->ListingItems().LineCount();
            // Events handled while the dialog is open do not move the listing on.
            for (int Round = 0; Round < 5; ++Round)
                QCoreApplication::processEvents();
            LinesAtClose = Form1->ListingItems().LineCount();
        };
        // The click is handled inside the listing's own event handling, so the listing cannot go
        // on until Pick has returned.
        AtEventRound(30, [&] { Button("Button2")->click(); });
        Button("Button1")->click();
        QCOMPARE(Picker->Calls, 1);
        QVERIFY(LinesAtOpen > 0);
        QCOMPARE(LinesAtClose, LinesAtOpen);
        QCOMPARE(Edit1()->text(), Other);
        QVERIFY(ReportLines().isEmpty());
        // The directory box names another folder by now; the running listing has to keep the one
        // it was started with.
        QCOMPARE(ListingRows(), ReferenceListing(Site)); // the folder it started with
    }
};

// One QApplication serves the whole run, so what is set on it stays from test to test, such as the
// translator and the clipboard.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
