#include "app/Unit1.h"

#include "analysis/RunAnalysis.h"
#include "app/Application.h"
#include "app/ErrorDisplay.h"
#include "app/Unit2.h"
#include "rtl/WorkerPool.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWindow>

#include <string>
#include <utility>

TForm1* Form1 = nullptr;

namespace {

// Where the frame is placed, and the height of the area below the menu bar for its 410 px.
constexpr int FrameLeft = 195;
constexpr int FrameTop = 110;
constexpr int ClientHeight = 364;

} // namespace

TForm1::TForm1(QWidget* Parent)
    : QMainWindow(Parent), Report(BuildWidgets()), Events({&Report, &Listing}),
      Chooser(std::make_unique<tamrisk::DialogFolderPicker>()),
      EndProgram([] { QCoreApplication::exit(0); }) {
    ListBox1->setModel(&Listing);
    // A fixed layout: the frame goes where stored and the area below the menu bar keeps its size
    // whatever the menu bar's height in the font at hand.
    resize(width(), MainMenu1->sizeHint().height() + ClientHeight);
    move(FrameLeft, FrameTop); // uic keeps only the size of a window
    tamrisk::FitLabelToText(*Label1);

    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::Edit1Change);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(N2, &QAction::triggered, this, &TForm1::N2Click);
    connect(N3, &QAction::triggered, this, &TForm1::N3Click);
    connect(N5, &QAction::triggered, this, &TForm1::N5Click);
    FormCreate();
}

TForm1::~TForm1() = default;

QPlainTextEdit& TForm1::BuildWidgets() {
    // The report view is a member and needs its edit box when it is made, so the widgets are
    // built from the stored definition before any member.
    setObjectName(QStringLiteral("Form1"));
    setupUi(this);
    return *memo1;
}

void TForm1::SetFolderPicker(std::unique_ptr<tamrisk::FolderPicker> Picker) {
    Chooser = std::move(Picker);
}

void TForm1::SetEndProgram(std::function<void()> End) {
    EndProgram = std::move(End);
}

void TForm1::ProcessPendingEvents() {
    Events.Process();
}

void TForm1::FormCreate() {
    tamrisk::RunGuarded([this] {
        Report.Clear(); // the stored line "memo1" is only a placeholder
        Report.MakeReadOnly();
        if (Edit1->text().isEmpty())
            Button1->setEnabled(false);
    });
}

void TForm1::Edit1Change() {
    // Nothing disables Analyze again once the text has been non-empty.
    tamrisk::RunGuarded([this] {
        if (!Edit1->text().isEmpty())
            Button1->setEnabled(true);
    });
}

void TForm1::Button1Click() {
    ++RunningAnalyses;
    tamrisk::RunGuarded([this] {
        // Whatever ends the run, what it wrote is on screen before an error box is.
        try {
            // The pages and the folders are read on every processor; the lines, their order and
            // the pending events before each entry are those of one thread, on this one.
            tamrisk::RunAnalysis(
                Edit1->text().toStdString(), Report, Listing, [this] { ProcessPendingEvents(); },
                "filetest.txt", tamrisk::WorkerPool::ProcessorCount());
        } catch (...) {
            Events.FlushAll();
            throw;
        }
        Events.FlushAll();
    });
    --RunningAnalyses;
    // An Exit given during the listing takes effect once the outermost Analyze has returned.
    if (RunningAnalyses == 0 && EndRequested)
        EndProgram();
}

void TForm1::Button2Click() {
    tamrisk::RunGuarded([this] {
        // The dialog holds a running listing: what it has appended so far is shown meanwhile.
        Events.FlushAll();
        const std::optional<QString> Path = Chooser->Pick(*this);
        // setText raises textChanged, and so Edit1Change, only for a text that differs.
        if (Path && *Path != Edit1->text())
            Edit1->setText(*Path);
        Report.Clear();
    });
}

void TForm1::Button3Click() {
    tamrisk::RunGuarded([this] { close(); });
}

void TForm1::N2Click() {
    Button2->click();
}

void TForm1::N3Click() {
    Button3->click();
}

void TForm1::N5Click() {
    tamrisk::RunGuarded([this] {
        setEnabled(false);
        // The About window belongs to this one, so the window system keeps it above this disabled
        // window while it is shown. Not its child: a disabled parent disables its children.
        Form2->winId();
        Form2->windowHandle()->setTransientParent(windowHandle());
        Form2->show();
        Form2->raise();
        Form2->activateWindow();
    });
}

void TForm1::closeEvent(QCloseEvent* Event) {
    // The window is never hidden by a close: during a listing it stays on screen and working
    // until the run is over, and then the whole program ends with it.
    Event->ignore();
    // While the About window is open the main window takes no input, its frame's close included.
    if (!isEnabled())
        return;
    RequestEnd();
}

void TForm1::RequestEnd() {
    if (RunningAnalyses > 0)
        EndRequested = true;
    else
        EndProgram();
}
