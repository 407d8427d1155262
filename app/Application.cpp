#include "app/Application.h"

#include "rtl/IoError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTranslator>

#include <exception>
#include <new>
#include <string>

namespace tamrisk {

void PrepareApplication() {
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    // Qt's file dialog stores its history and last folder in the user's settings when it closes,
    // and has no switch for that. Under a device no folder can be made in, so there is no file to
    // write, even for root, and none of another program's is read.
    for (const QSettings::Format Format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(Format, QSettings::UserScope, QStringLiteral("/dev/null"));
    // Qt's own texts (the chooser's labels, buttons and questions, the standard buttons of a box)
    // in the window's language. Without the catalogue they stay English.
    auto* QtTexts = new QTranslator(QCoreApplication::instance());
    if (QtTexts->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(QtTexts);
    else
        delete QtTexts;
}

void FitLabelToText(QLabel& Label) {
    const int Needed = Label.sizeHint().width();
    if (Needed > Label.width())
        Label.resize(Needed, Label.height());
}

QString ErrorBoxTitle(const QString& ProgramFile) {
    QString Name = QFileInfo(ProgramFile).fileName();
    const auto Dot = Name.indexOf(QLatin1Char('.'));
    if (Dot >= 0)
        Name.truncate(Dot);
    if (Name.size() > 1)
        Name = Name.left(1) + Name.mid(1).toLower();
    return Name;
}

QString ApplicationTitle() {
    // The name it was started under, as a copy or a link of another name shows that name.
    QString Program = QCoreApplication::arguments().value(0);
    if (Program.isEmpty())
        Program = QCoreApplication::applicationFilePath();
    return ErrorBoxTitle(Program);
}

void ShowErrorMessage(std::string_view Message) {
    const std::string Text = ErrorDisplayText(Message);
    QMessageBox Box(QMessageBox::Critical, ApplicationTitle(),
                    QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())),
                    QMessageBox::Ok);
    Box.setTextFormat(Qt::PlainText); // a message is never markup, whatever it holds
    Box.setWindowModality(Qt::ApplicationModal);
    Box.exec();
}

void RunGuarded(const std::function<void()>& Command) noexcept {
    // The box is shown after the handler's stack has unwound, so the files and folders the command
    // held are closed while the user reads it.
    std::string Message;
    try {
        Command();
        return;
    } catch (...) {
        Message = CurrentErrorMessage();
    }
    try {
        ShowErrorMessage(Message);
    } catch (...) {
        // Nothing is left to show it with; the loop goes on.
    }
}

} // namespace tamrisk
