// Drives the real tamrisk from inside the process, for ProgramTest: a Qt plugin that the test has
// Qt load into the program (QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS), so the program itself
// carries no hook for tests. It clicks through the windows as a user would and says what it saw on
// stderr, one "driver: " line a step. TAMRISK_DRIVER says what to do:
//   state   the window as it starts (layout direction, style, where its parts stand), then Exit
//   all     Analyze, the chooser cancelled, the chooser accepted, About, an error box, then Exit;
//           the current folder holds filetest.txt ("index.htm"), site/ and denied/ (whose
//           index.htm is a folder)

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

void Say(const QString& Line) {
    std::fprintf(stderr, "driver: %s\n", Line.toUtf8().constData());
    std::fflush(stderr);
}

[[noreturn]] void Fail(const QString& Why) {
    Say(QStringLiteral("FAILED ") + Why);
    ::_exit(3);
}

QWidget* Window(const char* Name) {
    for (QWidget* Top : QApplication::topLevelWidgets())
        if (Top->objectName() == QLatin1String(Name))
            return Top;
    Fail(QStringLiteral("no window ") + QLatin1String(Name));
}

template <class T> T* Part(const char* WindowName, const char* Name) {
    T* Found = Window(WindowName)->findChild<T*>(QString::fromLatin1(Name));
    if (Found == nullptr)
        Fail(QStringLiteral("no ") + QLatin1String(Name));
    return Found;
}

QString Rect(const QRect& R) {
    return QStringLiteral("%1,%2 %3x%4").arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height());
}

// Runs Action on the next modal widget of type T, from inside the loop that runs it.
template <class T> void WhenModal(QObject* Context, std::function<void(T*)> Action) {
    auto* Poll = new QTimer(Context);
    Poll->setInterval(5);
    QObject::connect(Poll, &QTimer::timeout, Context, [Poll, Action] {
        auto* Found = qobject_cast<T*>(QApplication::activeModalWidget());
        if (Found == nullptr)
            return;
        Poll->stop();
        Poll->deleteLater();
        const auto Run = Action;
        Run(Found);
    });
    Poll->start();
}

void SayState() {
    QWidget* Form1 = Window("Form1");
    auto* Pages = Part<QTabWidget>("Form1", "PageControl1");
    auto* Menu = Part<QMenuBar>("Form1", "MainMenu1");
    const auto Where = [Form1](QWidget* Widget, QRect R) {
        return Rect(QRect(Widget->mapTo(Form1, R.topLeft()), R.size()));
    };
    Say(QStringLiteral("state direction=%1 style=%2 sheet=[%3]")
            .arg(QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                       : QStringLiteral("ltr"))
            .arg(QApplication::style()->name())
            .arg(qApp->styleSheet()));
    Say(QStringLiteral("state frame=%1 edit=%2 tab=%3 menu=%4")
            .arg(Rect(Form1->frameGeometry()))
            .arg(Where(Part<QWidget>("Form1", "Edit1"), Part<QWidget>("Form1", "Edit1")->rect()))
            .arg(Where(Pages->tabBar(), Pages->tabBar()->tabRect(0)))
            .arg(Where(Menu, Menu->actionGeometry(Menu->actions().value(0)))));
}

void RunAll(QObject* Context) {
    auto* Edit1 = Part<QLineEdit>("Form1", "Edit1");
    auto* Analyze = Part<QPushButton>("Form1", "Button1");
    auto* Report = Part<QPlainTextEdit>("Form1", "memo1");
    auto* Listing = Part<QTableView>("Form1", "ListBox1");

    Edit1->setText(QStringLiteral("site/"));
    Analyze->click();
    Say(QStringLiteral("analyze report=%1 listing=%2")
            .arg(Report->document()->blockCount())
            .arg(Listing->model()->rowCount()));

    WhenModal<QFileDialog>(Context, [](QFileDialog* Dialog) {
        Say(QStringLiteral("chooser open: %1 | %2")
                .arg(Dialog->labelText(QFileDialog::Accept),
                     Dialog->labelText(QFileDialog::Reject)));
        Dialog->reject();
    });
    Part<QPushButton>("Form1", "Button2")->click();
    Say(QStringLiteral("chooser cancelled, folder [%1]").arg(Edit1->text()));

    const QString Site = QDir::current().canonicalPath() + QStringLiteral("/site");
    WhenModal<QFileDialog>(Context, [Site](QFileDialog* Dialog) {
        Dialog->setDirectory(Site);
        auto* Buttons = Dialog->findChild<QDialogButtonBox*>();
        if (Buttons == nullptr || Buttons->buttons().isEmpty())
            Fail(QStringLiteral("no buttons in the chooser"));
        Buttons->buttons().first()->click();
    });
    Part<QPushButton>("Form1", "Button2")->click();
    Say(QStringLiteral("chooser accepted, folder is the site: %1")
            .arg(Edit1->text() == Site ? 1 : 0));

    Part<QAction>("Form1", "N5")->trigger();
    Say(QStringLiteral("about shown=%1 main enabled=%2")
            .arg(Window("Form2")->isVisible() ? 1 : 0)
            .arg(Window("Form1")->isEnabled() ? 1 : 0));
    Part<QPushButton>("Form2", "Button1")->click();
    Say(QStringLiteral("about closed, main enabled=%1").arg(Window("Form1")->isEnabled() ? 1 : 0));

    WhenModal<QMessageBox>(Context, [](QMessageBox* Box) {
        Say(QStringLiteral("error box [%1]: %2").arg(Box->windowTitle(), Box->text()));
        Box->button(QMessageBox::Ok)->click();
    });
    Edit1->setText(QStringLiteral("denied/"));
    Analyze->click();

    Say(QStringLiteral("exit"));
    Part<QPushButton>("Form1", "Button3")->click();
}

// Waits for the main window, then runs the script once.
class Driver final : public QObject {
public:
    explicit Driver(QString Mode) {
        auto* Watchdog = new QTimer(this);
        connect(Watchdog, &QTimer::timeout, this, [] { Fail(QStringLiteral("stuck")); });
        Watchdog->start(60000);
        auto* Poll = new QTimer(this);
        Poll->setInterval(10);
        connect(Poll, &QTimer::timeout, this, [this, Poll, Mode] {
            bool Shown = false;
            for (QWidget* Top : QApplication::topLevelWidgets())
                Shown = Shown || (Top->objectName() == QLatin1String("Form1") && Top->isVisible());
            if (!Shown)
                return;
            Poll->stop();
            if (Mode == QLatin1String("state")) {
                SayState();
                Part<QPushButton>("Form1", "Button3")->click();
            } else if (Mode == QLatin1String("all")) {
                RunAll(this);
            } else {
                Fail(QStringLiteral("unknown TAMRISK_DRIVER ") + Mode);
            }
        });
        Poll->start();
    }
};

} // namespace

class ProgramDriverPlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ProgramDriver.json")
public:
    QObject* create(const QString&, const QString&) override {
        return new Driver(qEnvironmentVariable("TAMRISK_DRIVER"));
    }
};

#include "ProgramDriver.moc"
