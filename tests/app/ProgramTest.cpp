// The real tamrisk as a whole process, started as a user starts it, driven from inside by
// ProgramDriver (a plugin Qt loads into it; the program has no hook of its own).

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one run of the program left behind. The defaults stand for a run that gave no result, so
// they read as a failure until Start has filled them.
struct Finished {
    bool Normal = false;
    int Code = -1;
    QStringList Said; // the driver's lines, without "driver: "
    QString Errors;   // all of stderr
};

// Everything below Root with its size and time of change: what a write would alter.
QStringList Contents(const QString& Root) {
    QStringList Found;
    // Hidden and system entries are taken in as well, because settings and cache files often start
    // with a dot; without these flags a new one would go unseen.
    QDirIterator It(Root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (It.hasNext()) {
        It.next();
        const QFileInfo Info = It.fileInfo();
        // One string per entry, so that two snapshots can be compared as plain lists. A folder
        // gets -1, as its size depends on the file system; its time of change still counts.
        Found << QStringLiteral("%1 %2 %3")
                     .arg(Info.filePath())
                     .arg(Info.isDir() ? -1 : Info.size())
                     .arg(Info.lastModified().toMSecsSinceEpoch());
    }
    // QDirIterator promises no order, so the list is sorted before it is compared with another.
    Found.sort();
    return Found;
}

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> Root;

    QString Folder(const QString& Name) const { return Root->filePath(Name); }

    // Makes the parent folders as needed and replaces a file of that name. A failure ends the test
    // process, since the tests mean nothing without their input.
    void Write(const QString& Relative, const QByteArray& Bytes) const {
        const QString Path = Folder(Relative);
        QDir().mkpath(QFileInfo(Path).path());
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size())
            qFatal("cannot write %s", qPrintable(Path));
    }

    // Starts tamrisk with Arguments in work/, its home and XDG folders the empty ones under Root.
    Finished Start(const QStringList& Arguments, const QString& Mode) const {
        // The caller's environment is copied and then overridden, so library paths and the like
        // still reach the program.
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("HOME"), Folder(QStringLiteral("home")));
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Folder(QStringLiteral("config")));
        Environment.insert(QStringLiteral("XDG_CACHE_HOME"), Folder(QStringLiteral("cache")));
        Environment.insert(QStringLiteral("XDG_DATA_HOME"), Folder(QStringLiteral("data")));
        // Lets the program make its windows on a machine without a display.
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Environment.insert(QStringLiteral("QT_PLUGIN_PATH"),
                           QStringLiteral(TAMRISK_DRIVER_PLUGINS));
        Environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
                           QStringLiteral("tamriskdriver"));
        Environment.insert(QStringLiteral("TAMRISK_DRIVER"), Mode);
        QProcess Program;
        Program.setProcessEnvironment(Environment);
        Program.setWorkingDirectory(Folder(QStringLiteral("work")));
        Program.start(QStringLiteral(TAMRISK_PROGRAM), Arguments);
        Finished Result;
        // Ten seconds to start, two minutes to finish. A run that hangs past that is killed and
        // waited for, so it is reported as a failure and does not block the suite.
        if (!Program.waitForStarted(10000) || !Program.waitForFinished(120000)) {
            Program.kill();
            Program.waitForFinished();
        }
        Result.Normal = Program.exitStatus() == QProcess::NormalExit;
        Result.Code = Program.exitCode();
        Result.Errors = QString::fromUtf8(Program.readAllStandardError());
        // Qt's own warnings land on stderr too and are skipped here. The prefix is eight
        // characters long, so "driver: exit" is kept as "exit".
        for (const QString& Line : Result.Errors.split(QLatin1Char('\n')))
            if (Line.startsWith(QLatin1String("driver: ")))
                Result.Said << Line.mid(8);
        return Result;
    }

    // Runs the driver in its "state" mode. A bad run is just printed as a warning here; the caller
    // has to notice it from the lines returned.
    QStringList State(const QStringList& Arguments) const {
        const Finished Run = Start(Arguments, QStringLiteral("state"));
        if (!Run.Normal || Run.Code != 0 || Run.Said.size() != 2)
            qWarning("%s", qPrintable(Run.Errors));
        return Run.Said;
    }

private Q_SLOTS:
    void init() {
        Root = std::make_unique<QTemporaryDir>();
        QVERIFY(Root->isValid());
        for (const char* Name : {"home", "config", "cache", "data", "work"})
            QVERIFY(QDir().mkpath(Folder(QString::fromLatin1(Name))));
        Write(QStringLiteral("work/filetest.txt"), "index.htm\n");
        Write(QStringLiteral("work/site/index.htm"), "<p><frame>");
        Write(QStringLiteral("work/site/Sub/a.htm"), "x");
        // A folder where a page is expected: opening it as a file fails, which gives a run its
        // access error.
        QVERIFY(QDir().mkpath(Folder(QStringLiteral("work/denied/index.htm"))));
    }

    void cleanup() { Root.reset(); }

    // A whole session leaves the home and XDG folders empty and the site as it was.
    void AWholeSessionWritesNothing() {
        // The times of change are in the snapshot too, so a file rewritten with the same bytes
        // still shows up as a difference.
        const QStringList Before = Contents(Folder(QStringLiteral("work")));
        const Finished Run = Start({}, QStringLiteral("all"));
        QVERIFY2(Run.Normal && Run.Code == 0, qPrintable(Run.Errors));
        // The driver's lines are compared as one list, so the order of the steps is checked along
        // with their results.
        QCOMPARE(
            Run.Said,
            QStringList({
                QStringLiteral("analyze report=4 listing=3"),
                QStringLiteral("chooser open: &Выбрать | Отмена"),
                QStringLiteral("chooser cancelled, folder [site/]"),
                QStringLiteral("chooser accepted, folder is the site: 1"),
                QStringLiteral("about shown=1 main enabled=0"),
                QStringLiteral("about closed, main enabled=1"),
                QStringLiteral(
                    "error box [tamrisk]: File access denied."), // titled by the program's name
                QStringLiteral("exit"),
            }));
        for (const char* Name : {"home", "config", "cache", "data"})
            QCOMPARE(Contents(Folder(QString::fromLatin1(Name))), QStringList());
        QCOMPARE(Contents(Folder(QStringLiteral("work"))), Before);
    }

    // Qt's own options on the command line change nothing: the program reads no command line.
    void QtOptionsChangeNothing_data() {
        QTest::addColumn<QStringList>("Arguments");
        QTest::newRow("-reverse") << QStringList({QStringLiteral("-reverse")});
        QTest::newRow("-style") << QStringList(
            {QStringLiteral("-style"), QStringLiteral("windows")});
        QTest::newRow("-stylesheet")
            << QStringList({QStringLiteral("-stylesheet"), QStringLiteral("red.qss")});
        QTest::newRow("several") << QStringList({QStringLiteral("-reverse"),
                                                 QStringLiteral("-style=windows"),
                                                 QStringLiteral("-stylesheet=red.qss")});
        QTest::newRow("a folder") << QStringList({QStringLiteral("site/")});
    }
    void QtOptionsChangeNothing() {
        QFETCH(QStringList, Arguments);
        // The style sheet really exists in the working folder. If Qt were given the option, it
        // would load the file and the colours and padding would differ.
        Write(QStringLiteral("work/red.qss"), "* { background: red; padding: 9px; }");
        // The run without arguments is the reference. Its two lines and the left-to-right
        // direction are checked first, because two runs that failed alike would compare equal as
        // well.
        const QStringList Plain = State({});
        QCOMPARE(Plain.size(), 2);
        QVERIFY2(Plain[0].startsWith(QLatin1String("state direction=ltr ")), qPrintable(Plain[0]));
        QCOMPARE(State(Arguments), Plain);
    }
};

// The windows live in the child process, so this one needs no GUI application object and no
// display.
QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
