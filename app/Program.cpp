#include "app/Program.h"

#include "app/Application.h"
#include "rtl/ProcessLimits.h"

#include <QApplication>
#include <QIcon>

namespace tamrisk {

namespace {

void SetProcessWide() {
    RaiseOpenFileLimit();
    PrepareApplication();
    // The installed theme icon, or the copy built into the program when run from the build folder.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("tamrisk"), QIcon(QStringLiteral(":/icons/tamrisk.png"))));
    // Closing the main window ends the program by itself, with the About window still open or not.
    QApplication::setQuitOnLastWindowClosed(false);
}

} // namespace

Program::ProcessSettings::ProcessSettings() {
    // A process has one application object, and Qt's texts are installed into it once.
    static bool Done = false;
    if (Done)
        return;
    Done = true;
    SetProcessWide();
}

Program::Program() {
    Form1 = &Main;
    Form2 = &About;
    Main.show();
}

Program::~Program() {
    Form2 = nullptr;
    Form1 = nullptr;
}

} // namespace tamrisk
