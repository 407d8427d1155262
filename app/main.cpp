#include "app/Application.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "rtl/ProcessLimits.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    tamrisk::RaiseOpenFileLimit();
    // Qt takes options of its own from the command line (-reverse, -style, -stylesheet FILE and
    // more); the program reads none, so Qt is given the name it was started under alone.
    int QtArgumentCount = argc > 0 ? 1 : 0;
    char* QtArguments[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication Application(QtArgumentCount, QtArguments);
    tamrisk::PrepareApplication();
    // The installed theme icon, or the copy built in when run from the build folder.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("tamrisk"), QIcon(QStringLiteral(":/icons/tamrisk.png"))));
    // Closing the main window ends the program by itself, with the About window still open or not.
    QApplication::setQuitOnLastWindowClosed(false);
    TForm1 MainWindow;
    Form1 = &MainWindow;
    TForm2 AboutWindow;
    Form2 = &AboutWindow;
    MainWindow.show();
    QApplication::exec();
    Form2 = nullptr;
    Form1 = nullptr;
    return 0;
}
