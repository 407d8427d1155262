// Drives the real main window offscreen for bench/run and prints what it measured as key=value
// lines. The check list is "filetest.txt" in the current folder, as for the window itself.
//
//   tamrisk_window_bench analyze SITE   Analyze on SITE: seconds, listing lines, paints, ticks
//   tamrisk_window_bench hold SITE      memory held after listing SITE
//   tamrisk_window_bench memo SITE      Analyze whose report fills memo1, and the time to show it

#include "app/Program.h"
#include "tests/support/PaintCounter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKib(const char* Field) {
    std::ifstream Status("/proc/self/status");
    std::string Line;
    const std::size_t Length = std::strlen(Field);
    while (std::getline(Status, Line))
        if (Line.compare(0, Length, Field) == 0 && Line.size() > Length && Line[Length] == ':')
            return std::stol(Line.substr(Length + 1));
    return -1;
}

template <typename T> T& Child(QWidget& Parent, const char* Name) {
    T* Found = Parent.findChild<T*>(QString::fromLatin1(Name));
    if (Found == nullptr) {
        std::fprintf(stderr, "tamrisk_window_bench: no %s in the window\n", Name);
        std::exit(1);
    }
    return *Found;
}

void Settle() {
    for (int I = 0; I < 5; ++I)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tamrisk_window_bench analyze|hold|memo SITE\n");
        return 64;
    }
    const std::string Mode = argv[1];
    QApplication Application(argc, argv);
    tamrisk::Program Program;
    TForm1& Window = Program.MainWindow();
    Child<QLineEdit>(Window, "Edit1").setText(QString::fromLocal8Bit(argv[2]));
    // The listing's page in front, so the list repaints as it grows; memo mode shows the report.
    if (Mode != "memo")
        Child<QTabWidget>(Window, "PageControl1").setCurrentIndex(1);
    Settle();

    QTableView& List = Child<QTableView>(Window, "ListBox1");
    tamrisk::test::PaintCounter Counter;
    List.viewport()->installEventFilter(&Counter);
    // A timer that must keep firing while the listing runs: the window answers its queue.
    int Ticks = 0;
    QTimer Tick;
    QObject::connect(&Tick, &QTimer::timeout, &Window, [&Ticks] { ++Ticks; });
    Tick.start(10);

    const long RssBefore = StatusKib("VmRSS");
    QElapsedTimer Clock;
    Clock.start();
    Window.Button1Click();
    const double RunSeconds = static_cast<double>(Clock.nsecsElapsed()) / 1e9;
    // What the run appended is shown once the window has painted it.
    Settle();
    List.viewport()->repaint();
    Child<QPlainTextEdit>(Window, "memo1").viewport()->repaint();
    const double ShownSeconds = static_cast<double>(Clock.nsecsElapsed()) / 1e9;
    Tick.stop();

    tamrisk::ListingModel& Items = Window.ListingItems();
    std::size_t TextBytes = 0;
    for (std::size_t Row = 0; Row < Items.LineCount(); ++Row)
        TextBytes += Items.Line(Row).size();

    std::printf("seconds=%.6f\n", Mode == "memo" ? ShownSeconds : RunSeconds);
    std::printf("run_seconds=%.6f\nshown_seconds=%.6f\n", RunSeconds, ShownSeconds);
    std::printf("lines=%zu\ntext_bytes=%zu\n", Items.LineCount(), TextBytes);
    std::printf("report_lines=%d\n", Child<QPlainTextEdit>(Window, "memo1").blockCount());
    std::printf("paints=%d\nticks=%d\n", Counter.Count, Ticks);
    std::printf("rss_before_kb=%ld\nrss_after_kb=%ld\nrss_grown_kb=%ld\npeak_rss_kb=%ld\n",
                RssBefore, StatusKib("VmRSS"), StatusKib("VmRSS") - RssBefore, StatusKib("VmHWM"));
    return 0;
}
