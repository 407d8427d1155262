#include "app/Application.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "rtl/ProcessLimits.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    tamrisk::RaiseOpenFileLimit();
    QApplication Application(argc, argv);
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
