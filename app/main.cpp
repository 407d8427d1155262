#include "app/Program.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Qt takes options of its own from the command line (-reverse, -style, -stylesheet FILE and
    // more); the program reads none, so Qt is given the name it was started under alone.
    int QtArgumentCount = argc > 0 ? 1 : 0;
    char* QtArguments[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication Application(QtArgumentCount, QtArguments);
    tamrisk::Program Program;
    QApplication::exec();
    return 0;
}
